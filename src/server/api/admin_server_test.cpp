// The server over real HTTP: started in-process on 127.0.0.1 with a free
// port, in both modes, and spoken to by a real client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kv/db.h"
#include "logging/manager.h"
#include "server/http/http_session.h"
#include "server/http/request_reader.h"
#include "server/server.h"
#include "settings/settings.h"
#include "testing/http_test_client.h"
#include "users/user_manager.h"

namespace tarnwick::server {
namespace {

using testing::Fetch;
using testing::FetchRaw;
namespace fs = std::filesystem;

// Finds the source tree's web folder at run time. The environment variable wins over the path
// compiled in, so a test binary run away from its build tree can still find the pages.
std::string SourceWebFolder() {
  const char* source = std::getenv("TARNWICK_SOURCE_DIR");
  return std::string(source != nullptr ? source : TARNWICK_SOURCE_DIR_DEFAULT) + "/web";
}

// Returns the whole file as bytes. A file that cannot be opened gives an empty string instead of
// an error, so a missing log shows up as a failed search in the test that reads it.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the server is given besides its logs: nothing (tests of the server
// alone), or a data file with the settings and the user store.
enum class Stores { kNone, kDataFile };

// A temporary data folder, a developer web folder with the pages copied
// from the source tree, the two logs, and a started server.
class ServerFixture {
 public:
  // Builds everything in the order the server needs it: web folder, logs, optional stores, the
  // server, then the setup session. The parameters take raw pointers, so the fixture itself has to
  // own the logs and stores for as long as the server lives.
  explicit ServerFixture(bool devMode, Stores stores = Stores::kNone) {
    // mkdtemp overwrites the X's in this buffer with a unique suffix, so the pattern must be a
    // writable array and not a string literal. Two fixtures alive in one test therefore get
    // separate folders.
    char pattern[] = "/tmp/tarnwick-server-XXXXXX";
    base_ = mkdtemp(pattern);
    web_ = base_ + "/web";
    for (const char* name :
         {"dashboard.html", "login.html", "error.html", "help.html", "internal/tarnwick.res.js",
          "css/tarnwick.css", "js/tarnwick.js", "images/favicon.ico"}) {
      // Some names carry a subfolder, and copy_file does not create one. For "css/tarnwick.css"
      // this makes web/css first.
      fs::create_directories(fs::path(web_ + "/" + name).parent_path());
      fs::copy_file(SourceWebFolder() + "/" + name, web_ + "/" + name);
    }
    // Both categories are required: NewAdmin reports an error when the service log lacks
    // "tarnwick" or "admin". Debug level lets the tests search for messages of any severity.
    auto manager = logging::Manager::NewFile(
        base_ + "/tarnwick.log",
        {{"tarnwick", "Tarnwick", logging::kDebug}, {"admin", "Admin", logging::kDebug}});
    serviceLog_ = std::move(*manager);
    auto user = logging::Manager::NewFile(base_ + "/user.log", {{"user", "User", logging::kDebug}});
    userLog_ = std::move(*user);

    AdminParams params;
    params.devMode = devMode;
    params.dataPath = base_;
    params.version = "2.0.66";
    params.webStaticPath = web_;
    // Port 0 makes the system pick a free port, so fixtures can run side by side. The real number
    // is read back from Port() after Start.
    params.port = 0;
    params.bindAddress = "127.0.0.1";
    params.logManager = serviceLog_.get();
    params.userLogger = userLog_->ForCategory("user");
    if (stores == Stores::kDataFile) {
      auto db = kv::DB::Open(base_ + "/tarnwick.dat");
      EXPECT_TRUE(db);
      db_ = std::move(*db);
      auto settings = settings::NewSettings(*db_, *serviceLog_->ForCategory("tarnwick"));
      EXPECT_TRUE(settings);
      settings_ = std::move(*settings);
      // With a settings store the "admin.port" setting decides and params.port is ignored, so the
      // zero has to be stored here as well. Otherwise the server would try the default port 1714.
      settings_->SetInt(settings::kAdminPort, 0);
      auto users = users::NewUserManager(*db_, nullptr);
      EXPECT_TRUE(users);
      users_ = std::move(*users);
      params.settings = settings_.get();
      params.userManager = users_.get();
    }
    auto admin = NewServer(std::move(params));
    // The fatal ASSERT macros return from the function and cannot be used in a constructor, so the
    // failure is recorded and the constructor left by hand. admin_ then stays null and port_ stays
    // 0, which a test has to check before it uses them.
    if (!admin) {
      ADD_FAILURE() << admin.error().Message();
      return;
    }
    admin_ = std::move(*admin);
    auto started = admin_->Start();
    EXPECT_TRUE(started) << started.error().Message();
    port_ = admin_->Port();
    std::string why;
    // No password is set in these tests, so AccessGuard sends pages to the setup page and answers
    // REST calls with 401 until the caller holds the setup session. Opening it here, for this port
    // and data folder, is what lets the tests expect the pages themselves.
    EXPECT_TRUE(testing::OpenSetupSession(port_, base_, &why)) << why;
  }

  // The order matters: the server goes first because it borrows the logs and stores and works in
  // the data folder, and the folder is deleted once nothing serves from it. A test that wants log
  // text after this point must have copied it before.
  ~ServerFixture() {
    testing::ForgetSetupSession(port_);
    admin_.reset();
    fs::remove_all(base_);
  }

  testing::Exchange Get(const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Fetch(port_, http::verb::get, target, headers);
  }
  // Reads the file afresh at each call, so the result holds what was logged up to that moment.
  std::string ServiceLog() const { return ReadAll(base_ + "/tarnwick.log"); }
  std::string UserLog() const { return ReadAll(base_ + "/user.log"); }

  std::string base_;
  std::string web_;
  // Members are destroyed in reverse order of declaration. The logs and the database therefore
  // stand before the settings and users built over them, and admin_, which borrows from them,
  // comes after them all.
  std::unique_ptr<logging::Manager> serviceLog_;
  std::unique_ptr<logging::Manager> userLog_;
  std::unique_ptr<kv::DB> db_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<users::UserManager> users_;
  std::unique_ptr<Server> admin_;
  int port_ = 0;
};

// The parameter is devMode: true serves pages and static files from the fixture's web folder,
// false serves them from the embedded bundle. Tests in this suite must hold for both.
class BothModesTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, BothModesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Developer" : "Embedded"; });

// Sends one request per row through the real listener and checks status, redirect target and empty
// body. The 405 rows use a method that no route for that path lists, while "/test" matches no
// route and gets 404.
TEST_P(BothModesTest, RouteTableAnswers) {
  ServerFixture server(GetParam());
  ASSERT_NE(server.port_, 0);
  struct Case {
    http::verb method;
    const char* target;
    int status;
    const char* location;  // null: not checked
    bool emptyBody;
  };
  // The two 301 rows show path cleaning before routing. Doubled slashes and dot segments are
  // folded and the query is kept; escaped dots count as dots, so
  // "/tarnwick/css/%2e%2e/%2e%2e/etc/passwd" climbs two levels and becomes "/etc/passwd", a mere
  // redirect target.
  const Case cases[] = {
      {http::verb::get, "/", 302, "/tarnwick", false},
      {http::verb::get, "/tarnwick/", 302, "/tarnwick", false},
      {http::verb::post, "/tarnwick/rest/openLog", 405, nullptr, true},
      {http::verb::head, "/tarnwick", 405, nullptr, true},
      {http::verb::put, "/tarnwick/rest/settings", 405, nullptr, true},
      {http::verb::get, "/tarnwick/rest/settings", 200, nullptr, false},
      {http::verb::get, "/test", 404, nullptr, false},
      {http::verb::get, "//tarnwick/./css/../css/tarnwick.css?v=1", 301,
       "/tarnwick/css/tarnwick.css?v=1", true},
      {http::verb::get, "/tarnwick/css/%2e%2e/%2e%2e/etc/passwd", 301, "/etc/passwd", true},
      {http::verb::get, "/tarnwick/css/tarnwick.css", 200, nullptr, false},
  };
  for (const Case& c : cases) {
    auto exchange = Fetch(server.port_, c.method, c.target);
    ASSERT_TRUE(exchange.ok) << c.target << ": " << exchange.error;
    EXPECT_EQ(exchange.response.result_int(), c.status)
        << http::to_string(c.method) << " " << c.target;
    if (c.location != nullptr) {
      EXPECT_EQ(exchange.response[http::field::location], c.location) << c.target;
    }
    if (c.emptyBody) {
      EXPECT_EQ(exchange.response.body(), "") << c.target;
    }
  }
}

// The error page must find its style sheet from whatever depth the failed address has, so its
// links are relative. A browser at "/tarnwick/rest/x/y" resolves against "/tarnwick/rest/x/" and
// needs three "../" to reach the root, while "/nothing" needs none.
TEST_P(BothModesTest, UnknownPathsGetTheErrorPage) {
  ServerFixture server(GetParam());
  struct Case {
    const char* target;
    int status;
    const char* statusText;
    const char* relPath;
  };
  const Case cases[] = {
      {"/nothing", 404, "Error 404: Not Found", "\"tarnwick/css/tarnwick.css\""},
      {"/tarnwick/rest/x/y", 404, "Error 404: Not Found", "\"../../../tarnwick/css/tarnwick.css\""},
      {"/tarnwick/css/missing.css", 404, "Error 404: Not Found",
       "\"../../tarnwick/css/tarnwick.css\""},
      {"/tarnwick/images/", 404, "Error 404: Not Found", nullptr},
  };
  // Unknown addresses below "/tarnwick/rest/" get the HTML page too: they match no route, so no
  // REST rule applies to them.
  for (const Case& c : cases) {
    auto exchange = server.Get(c.target);
    ASSERT_TRUE(exchange.ok) << c.target << ": " << exchange.error;
    EXPECT_EQ(exchange.response.result_int(), c.status) << c.target;
    EXPECT_EQ(exchange.response[http::field::content_type], "text/html; charset=utf-8") << c.target;
    const std::string& body = exchange.response.body();
    EXPECT_NE(body.find("Something Failed"), std::string::npos) << c.target;
    EXPECT_NE(body.find(c.statusText), std::string::npos) << c.target;
    EXPECT_NE(body.find("Tarnwick version 2.0.66, 64-bit"), std::string::npos) << c.target;
    if (c.relPath != nullptr) {
      EXPECT_NE(body.find(c.relPath), std::string::npos) << c.target << "\n" << body;
    }
  }
}

// The help page names the data folder by its absolute path along with the user log, so the
// expected text is taken from this fixture's own temporary folder.
TEST_P(BothModesTest, HelpPageTellsKeysSourcesAndFolders) {
  ServerFixture server(GetParam());
  auto exchange = server.Get("/tarnwick/help");
  ASSERT_TRUE(exchange.ok) << exchange.error;
  EXPECT_EQ(exchange.response.result_int(), 200);
  EXPECT_EQ(exchange.response[http::field::content_type], "text/html; charset=utf-8");
  const std::string& body = exchange.response.body();
  for (const std::string& part : {std::string("<kbd>Page Down</kbd>"), std::string("Add Files"),
                                  fs::absolute(server.base_).string(), std::string("user.log"),
                                  std::string("Tarnwick version 2.0.66, 64-bit")}) {
    EXPECT_NE(body.find(part), std::string::npos) << part;
  }
}

// Tries to reach a file next to the web folder by backslashes, a NUL byte, a malformed escape, dot
// segments and a symbolic link. Each form has its own expected status, and none may return the
// file's text.
TEST_P(BothModesTest, TraversalNeverLeavesTheWebFolder) {
  ServerFixture server(GetParam());
  std::ofstream(server.base_ + "/secret.txt") << "top secret";
  fs::create_directories(server.web_ + "/css");
  // The link sits inside the served folder but points out of it. In developer mode the name exists
  // on disk and must still give 404; in embedded mode the disk is not consulted and the bundle has
  // no such name.
  fs::create_symlink(server.base_ + "/secret.txt", server.web_ + "/css/secret.css");
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/tarnwick/css/..\\..\\secret.txt", 400},
      {"/tarnwick/css/%5c..%5c..%5csecret.txt", 400},
      {"/tarnwick/css/a%00b.css", 400},
      {"/tarnwick/css/%zz", 400},
      {"/tarnwick/css/../../secret.txt", 301},
      {"/tarnwick/css/secret.css", 404},  // a link out of the folder
      {"/tarnwick/css/", 404},            // no listings
  };
  for (const Case& c : cases) {
    // The request line is written by hand so that the target arrives byte for byte, with no client
    // code in between to normalize or reject it. It carries no setup session, which static routes
    // do not ask for.
    auto exchange = FetchRaw(
        server.port_, "GET " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(exchange.ok) << c.target << ": " << exchange.error;
    EXPECT_EQ(exchange.response.result_int(), c.status) << c.target;
    EXPECT_EQ(exchange.response.body().find("top secret"), std::string::npos) << c.target;
  }
}

// Fetches the file once in full and uses that answer as the yardstick for the conditional, range
// and HEAD requests. HEAD works here although "/tarnwick" refuses it, because the static routes
// list no methods.
TEST_P(BothModesTest, StaticFilesHonourConditionsRangesAndHead) {
  ServerFixture server(GetParam());
  const std::string target = "/tarnwick/css/tarnwick.css";
  auto full = server.Get(target);
  ASSERT_TRUE(full.ok);
  ASSERT_EQ(full.response.result_int(), 200);
  EXPECT_EQ(full.response[http::field::content_type], "text/css; charset=utf-8");
  std::string lastModified(full.response[http::field::last_modified]);
  ASSERT_FALSE(lastModified.empty());
  // A reference into full, not a copy, so full has to stay unchanged to the end of the test.
  const std::string& css = full.response.body();

  // Sends back the server's own time stamp. An unchanged file then counts as not modified, and the
  // 304 must carry no body.
  auto notModified = server.Get(target, {{"If-Modified-Since", lastModified}});
  ASSERT_TRUE(notModified.ok);
  EXPECT_EQ(notModified.response.result_int(), 304);
  EXPECT_EQ(notModified.response.body(), "");

  auto part = server.Get(target, {{"Range", "bytes=2-9"}});
  ASSERT_TRUE(part.ok);
  EXPECT_EQ(part.response.result_int(), 206);
  // Both ends of an HTTP byte range are included, so "bytes=2-9" is 9 - 2 + 1 = 8 bytes starting
  // at offset 2.
  EXPECT_EQ(part.response.body(), css.substr(2, 8));

  auto beyond = server.Get(target, {{"Range", "bytes=99999999-"}});
  ASSERT_TRUE(beyond.ok);
  EXPECT_EQ(beyond.response.result_int(), 416);
  EXPECT_EQ(beyond.response[http::field::content_range], "bytes */" + std::to_string(css.size()));

  auto head = Fetch(server.port_, http::verb::head, target);
  ASSERT_TRUE(head.ok);
  EXPECT_EQ(head.response.result_int(), 200);
  // HEAD announces the length that GET would send, even though no body follows.
  EXPECT_EQ(head.response[http::field::content_length], std::to_string(css.size()));
  EXPECT_EQ(head.response.body(), "");
}

// The generated script is compared as text and not parsed as JSON, since key order and escaping
// are what is being tested. It needs the data file because the preferences, page size and recent
// files come from the stores.
TEST_P(BothModesTest, ResourcesScriptKeepsKeyOrderAndEscapes) {
  ServerFixture server(GetParam(), Stores::kDataFile);
  ASSERT_TRUE(server.users_);
  server.settings_->SetInt(settings::kPageSize, 25);
  ASSERT_TRUE(server.users_->SetColorLines(false));
  ASSERT_TRUE(server.users_->SetViewMode(users::ViewMode::kClassic));
  ASSERT_TRUE(server.users_->SetRecentFiles(
      {users::RecentFile{"/var/log/<x>&y.log", 0, sources::LogProtocol::kLocal,
                         encoding::Time::FromUnix(1700000000)}}));
  struct Case {
    const char* p;
    const char* wantPrefix;
  };
  // The page name in "p" decides what the object holds: "dashb" gets the recent files after the
  // preferences, "reqs" gets the page size of 25 set above, placed before them. The second text
  // stops at "pref" because only a prefix is compared.
  const Case cases[] = {
      {"dashb",
       "{\"hostname\":\"%s\",\"p\":\"dashb\",\"pref\":{\"colorLines\":false,\"viewMode\":"
       "\"classic\"},"
       "\"recentFiles\":[{\"id\":\"\",\"path\":\"/var/log/"
       "\\u003cx\\u003e\\u0026y.log\",\"time\":1700000000}]}"},
      {"reqs", "{\"hostname\":\"%s\",\"p\":\"reqs\",\"pageSize\":25,\"pref\":"},
  };
  for (const Case& c : cases) {
    auto exchange = server.Get(std::string("/tarnwick/js/res.js?p=") + c.p);
    ASSERT_TRUE(exchange.ok) << exchange.error;
    EXPECT_EQ(exchange.response.result_int(), 200);
    EXPECT_EQ(exchange.response[http::field::content_type], "application/javascript");
    const std::string& body = exchange.response.body();
    // The %s stands for the host name, which differs from machine to machine and is therefore
    // taken from the running server.
    std::string want = FormatRuntime(c.wantPrefix, server.admin_->Context().hostname);
    size_t at = body.find("Tarnwick.Curr = ");
    ASSERT_NE(at, std::string::npos) << body;
    // "Tarnwick.Curr = " is 16 characters long, so at + 16 is the opening brace of the object.
    // Changing the searched text means changing this number too.
    EXPECT_EQ(body.substr(at + 16, want.size()), want) << c.p;
    EXPECT_NE(
        body.find("Tarnwick.Client = {\"maxRecentFiles\":7,\"protocols\":[{\"name\":\"local\""),
        std::string::npos)
        << body;
    // Covers the whole script, not just the object compared above.
    EXPECT_EQ(body.find('<'), std::string::npos) << "no raw '<' in the script";
  }

  // Without preferences the object has only the host name and "p".
  ServerFixture plain(GetParam());
  auto exchange = plain.Get("/tarnwick/js/res.js");
  ASSERT_TRUE(exchange.ok);
  EXPECT_NE(
      exchange.response.body().find(FormatRuntime(
          "Tarnwick.Curr = {\"hostname\":\"%s\",\"p\":\"\"};", plain.admin_->Context().hostname)),
      std::string::npos)
      << exchange.response.body();
}

// This fixture has no user store, so no account can exist and the account menu must be rendered
// with the class that hides it. The version in the style sheet's address changes with a release,
// so browsers fetch the new file.
TEST_P(BothModesTest, DashboardShowsTheHostAndHidesTheAccountMenu) {
  ServerFixture server(GetParam());
  auto exchange = server.Get("/tarnwick");
  ASSERT_TRUE(exchange.ok);
  ASSERT_EQ(exchange.response.result_int(), 200);
  EXPECT_EQ(exchange.response[http::field::content_type], "text/html; charset=utf-8");
  const std::string& body = exchange.response.body();
  for (std::string want : {std::string("href=\"tarnwick/css/tarnwick.css?v=2.0.66\""),
                           std::string("src=\"tarnwick/js/res.js?p=dashb\""),
                           std::string("dropdown d-none\" id=\"accountMenu\""),
                           "http://" + server.admin_->Context().ipAddressPort + "/tarnwick",
                           EscapeHtml(server.admin_->Context().hostname)}) {
    EXPECT_NE(body.find(want), std::string::npos) << want;
  }
}

TEST(AdminServerTest, DeveloperModeRereadsPagesFromDisk) {
  ServerFixture server(true);
  auto before = server.Get("/tarnwick");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.response.body().find("Edited page"), std::string::npos);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next request reads it.
  std::ofstream(server.web_ + "/dashboard.html") << "<p>Edited page for {{.Hostname}}</p>";
  auto after = server.Get("/tarnwick");
  ASSERT_TRUE(after.ok);
  // Comparing the whole body shows both that the new text was read without a restart and that the
  // placeholder was filled in.
  EXPECT_EQ(after.response.body(),
            "<p>Edited page for " + EscapeHtml(server.admin_->Context().hostname) + "</p>");

  // A broken template answers the 500 error page and says why in the log.
  std::ofstream(server.web_ + "/dashboard.html") << "<p>{{.Hostname</p>";
  auto broken = server.Get("/tarnwick");
  ASSERT_TRUE(broken.ok);
  EXPECT_EQ(broken.response.result_int(), 500);
  EXPECT_NE(server.ServiceLog().find("Error reading template dashboard.html: "), std::string::npos);

  // A broken error page fails bare, without looping.
  std::ofstream(server.web_ + "/error.html") << "{{if .X}}";
  auto bare = server.Get("/nothing");
  ASSERT_TRUE(bare.ok);
  EXPECT_EQ(bare.response.result_int(), 500);
  EXPECT_EQ(bare.response.body(), "");
}

TEST(AdminServerTest, RefusesLargeBodiesAndBadRequests) {
  ServerFixture server(false);
  // Announces one byte more than the limit but sends just three. The answer therefore has to come
  // from the announced length alone; a server that waited for the body would not answer.
  auto large =
      FetchRaw(server.port_,
               "POST /tarnwick/rest/getLines HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
               "Content-Length: " +
                   std::to_string(kMaxFormBodyBytes + 1) + "\r\n\r\nabc");
  ASSERT_TRUE(large.ok) << large.error;
  EXPECT_EQ(large.response.result_int(), 413);

  auto garbage = FetchRaw(server.port_, "NOT HTTP AT ALL\r\n\r\n");
  ASSERT_TRUE(garbage.ok) << garbage.error;
  EXPECT_EQ(garbage.response.result_int(), 400);
}

TEST(AdminServerTest, KeepsConnectionsAliveForSeveralRequests) {
  ServerFixture server(false);
  // Both requests go out in one write. The first has no Connection header, which in HTTP/1.1 keeps
  // the connection open; the second asks to close it. The test looks at the closing, not at the
  // content of the answers.
  std::string two =
      "GET /tarnwick/css/tarnwick.css HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  testing::RawConnection connection(server.port_);
  ASSERT_TRUE(connection.Send(two));
  EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(10)))
      << "closes after the second answer";
}

// Calls the logging helper directly with hand-made requests, so a header value with raw line
// breaks can be tried, which could not arrive as one header over HTTP.
TEST(AdminServerTest, UserLogWarningsCarryTheClientAndCannotForgeLines) {
  ServerFixture server(false);
  struct Case {
    const char* forwardedFor;
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {nullptr, "a.log", "[127.0.0.1] Unable to open file: 'a.log'"},
      {"10.0.0.7, 10.0.0.1", "b.log", "[10.0.0.7] Unable to open file: 'b.log'"},
      {nullptr, "c.log\n2026/01/01 00:00:00 [ERROR] forged",
       "[127.0.0.1] Unable to open file: 'c.log\\n2026/01/01"},
      {"1.2.3.4\r\nforged", "d.log", "[1.2.3.4\\r\\nforged] Unable to open file: 'd.log'"},
  };
  for (const Case& c : cases) {
    Request request(http::verb::get, "/", 11);
    if (c.forwardedFor != nullptr) request.set("X-Forwarded-For", c.forwardedFor);
    RequestContext context(request, "/",
                           asio::ip::tcp::endpoint(asio::ip::make_address("::1"), 5000), {});
    server.admin_->Context().UserLogWarn(context, "Unable to open file: '%s'",
                                         std::string(c.value));
  }
  std::string log = server.UserLog();
  for (const Case& c : cases)
    EXPECT_NE(log.find(c.want), std::string::npos) << c.want << "\n" << log;
  // One line per warning: a line break that got through unescaped would raise the count above
  // four.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

// Every route with the access rules it is wrapped in, in matching order: a
// route added, moved or loosened shows here.
TEST(AdminServerTest, RouteTableNamesEveryRoutesAccessRules) {
  ServerFixture server(false);
  ASSERT_TRUE(server.admin_);
  using enum RouteAccess;
  // Both RouteOrigin and RouteBody have a kAny, so these two are given short names of their own
  // instead of being imported like RouteAccess.
  const RouteOrigin anyOrigin = RouteOrigin::kAny, sameOrigin = RouteOrigin::kSameOrigin,
                    notIncluded = RouteOrigin::kNotIncludedElsewhere;
  const RouteBody anyBody = RouteBody::kAny, json = RouteBody::kJson;
  const http::verb get = http::verb::get, post = http::verb::post;
  struct Row {
    const char* path;
    Match match;
    std::vector<http::verb> methods;
    RouteAccess access;
    RouteOrigin origin;
    RouteBody body;
  };
  // The position of a row matters: the exact "/tarnwick/js/res.js" stands before the prefix
  // "/tarnwick/js/", which would otherwise take it and serve it without the page rules. A path
  // with two methods has two rows, so that its POST can be stricter than its GET.
  const Row want[] = {
      {"/", Match::kExact, {get}, kOpen, anyOrigin, anyBody},
      {"/tarnwick/js/res.js", Match::kExact, {get}, kPage, notIncluded, anyBody},
      {"/tarnwick/css/", Match::kPrefix, {}, kStatic, anyOrigin, anyBody},
      {"/tarnwick/webfonts/", Match::kPrefix, {}, kStatic, anyOrigin, anyBody},
      {"/tarnwick/images/", Match::kPrefix, {}, kStatic, anyOrigin, anyBody},
      {"/tarnwick/js/", Match::kPrefix, {}, kStatic, anyOrigin, anyBody},
      {"/tarnwick/login", Match::kExact, {get}, kOpen, anyOrigin, anyBody},
      {"/tarnwick/login", Match::kExact, {post}, kOpen, sameOrigin, anyBody},
      {"/tarnwick/setup", Match::kExact, {get}, kSetup, anyOrigin, anyBody},
      {"/tarnwick/setup", Match::kExact, {post}, kSetup, sameOrigin, anyBody},
      {"/tarnwick/logout", Match::kExact, {get}, kOpen, sameOrigin, anyBody},
      {"/tarnwick/help", Match::kExact, {get}, kPage, anyOrigin, anyBody},
      {"/tarnwick", Match::kExact, {get}, kPage, anyOrigin, anyBody},
      {"/tarnwick/", Match::kExact, {get}, kPage, anyOrigin, anyBody},
      {"/tarnwick/rest/openLog", Match::kExact, {get}, kRest, sameOrigin, anyBody},
      {"/tarnwick/rest/getLines", Match::kExact, {post}, kRest, sameOrigin, anyBody},
      {"/tarnwick/rest/tail", Match::kExact, {get}, kRest, anyOrigin, anyBody},
      {"/tarnwick/rest/fetchStatus", Match::kExact, {get}, kRest, anyOrigin, anyBody},
      {"/tarnwick/rest/refetchLog", Match::kExact, {post}, kRest, sameOrigin, anyBody},
      {"/tarnwick/rest/cancelFetch", Match::kExact, {post}, kRest, sameOrigin, anyBody},
      {"/tarnwick/rest/listFiles", Match::kExact, {post}, kRest, sameOrigin, anyBody},
      {"/tarnwick/rest/exportLog", Match::kExact, {get}, kRest, anyOrigin, anyBody},
      {"/tarnwick/rest/settings", Match::kExact, {get}, kRest, anyOrigin, anyBody},
      {"/tarnwick/rest/settings", Match::kExact, {post}, kRest, sameOrigin, json},
      {"/tarnwick/rest/preferences", Match::kExact, {post}, kRest, sameOrigin, json},
      {"/tarnwick/rest/clearRecentFiles", Match::kExact, {post}, kRest, sameOrigin, anyBody},
      {"/tarnwick/rest/logError", Match::kExact, {post}, kRest, sameOrigin, anyBody},
      {"/tarnwick/rest/files", Match::kExact, {post}, kRest, sameOrigin, json},
  };
  const std::vector<Route>& routes = server.admin_->Routes().Routes();
  // Must be fatal: the loop indexes want by the number of routes, and an extra route would read
  // past the end of the table.
  ASSERT_EQ(routes.size(), std::size(want));
  for (size_t i = 0; i < routes.size(); ++i) {
    const Route& got = routes[i];
    const Row& row = want[i];
    EXPECT_EQ(got.path, row.path) << i;
    EXPECT_EQ(got.match, row.match) << row.path;
    EXPECT_EQ(got.methods, row.methods) << row.path;
    EXPECT_EQ(got.rules.access, row.access) << row.path;
    EXPECT_EQ(got.rules.origin, row.origin) << row.path;
    EXPECT_EQ(got.rules.body, row.body) << row.path;
  }
}

TEST(AdminServerTest, LogsItsLifecycle) {
  // Lives outside the inner block because the fixture deletes its folder, log file included, when
  // the block ends.
  std::string log;
  {
    ServerFixture server(false);
    int port = server.port_;
    EXPECT_TRUE(server.admin_->Stop(std::chrono::seconds(5)));
    // Read after Stop has returned, so the shutdown messages are already in the file.
    log = server.ServiceLog();
    EXPECT_NE(log.find("Listening on 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
  }
  for (const char* want :
       {"Admin server initialized", "Shutting down HTTP server", "HTTP server stopped"}) {
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
  }
  // With no request in progress the stop must finish in time, so the wording used for a cut-off
  // stop must be absent.
  EXPECT_EQ(log.find("deadline expired"), std::string::npos);
}

// Starts a second server on the port the first one holds. The failure must be returned and logged,
// Port() must report 0, and Stop must still succeed, since the rest of the server keeps running
// without a listener.
TEST(AdminServerTest, PortInUseIsReportedAndTheServerStillStops) {
  ServerFixture first(false);
  auto manager = logging::Manager::NewFile(
      first.base_ + "/second.log",
      {{"tarnwick", "Tarnwick", logging::kDebug}, {"admin", "Admin", logging::kDebug}});
  ASSERT_TRUE(manager);
  AdminParams params;
  // A data folder of its own.
  params.dataPath = first.base_ + "/second";
  std::filesystem::create_directory(params.dataPath);
  params.version = "2.0.66";
  // No settings store is given here, so this value decides the port.
  params.port = first.port_;
  params.bindAddress = "127.0.0.1";
  params.logManager = manager->get();
  auto second = NewAdmin(std::move(params));
  ASSERT_TRUE(second);
  auto started = (*second)->Start();
  EXPECT_FALSE(started);
  EXPECT_EQ((*second)->Port(), 0);
  EXPECT_TRUE((*second)->Stop(std::chrono::seconds(1)));
  std::string log = ReadAll(first.base_ + "/second.log");
  EXPECT_NE(log.find("Could not start Admin for address 127.0.0.1:" + std::to_string(first.port_)),
            std::string::npos)
      << log;
}

// Gives Stop 300 milliseconds while one connection is idle and another is in the middle of a
// request. Stop must return kTimeout because of the second, and both connections must be closed
// afterwards.
TEST(AdminServerTest, StopIsBoundedByItsDeadline) {
  ServerFixture server(false);
  // An idle kept-alive connection does not hold the stop up ...
  testing::RawConnection idle(server.port_);
  // ... but a request whose body is still arriving does, until the deadline.
  testing::RawConnection busy(server.port_);
  // Promises 100 bytes and sends the 6 of "from=0". The other 94 do not come, so the request stays
  // in progress until the server cuts it off.
  ASSERT_TRUE(busy.Send(
      "POST /tarnwick/rest/getLines HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nfrom=0"));
  // Leaves the server time to accept the connection and read the headers. If Stop came earlier,
  // the request might not yet count as in progress and the stop could end without a timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto stopped = server.admin_->Stop(std::chrono::milliseconds(300));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Kind(), ErrorKind::kTimeout);
  EXPECT_NE(server.ServiceLog().find("HTTP server stopped, deadline expired"), std::string::npos);
  EXPECT_TRUE(idle.ClosedWithin(std::chrono::seconds(5)));
  EXPECT_TRUE(busy.ClosedWithin(std::chrono::seconds(5)));
  EXPECT_FALSE(Fetch(server.port_, http::verb::get, "/").ok) << "nothing listens any more";
}

// Checks the source of the files from both sides: a file added to the web folder must not be
// found, and library files that the fixture did not copy there must be, so they can come from the
// bundle alone.
TEST(AdminServerTest, EmbeddedModeUsesTheBundleNotTheDisk) {
  ServerFixture server(false);
  std::ofstream(server.web_ + "/css/only-on-disk.css") << "x";
  auto exchange = server.Get("/tarnwick/css/only-on-disk.css");
  ASSERT_TRUE(exchange.ok);
  EXPECT_EQ(exchange.response.result_int(), 404);
  for (const char* library :
       {"/tarnwick/js/jquery-3.2.1.min.js", "/tarnwick/js/bootstrap.min.js",
        "/tarnwick/css/bootstrap.css", "/tarnwick/js/all.js", "/tarnwick/js/tarnwick.min.js",
        "/tarnwick/webfonts/OFL.txt", "/tarnwick/images/loading1.gif"}) {
    auto file = server.Get(library);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.response.result_int(), 200) << library;
  }
}

}  // namespace
}  // namespace tarnwick::server
