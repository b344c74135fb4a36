// Login, sessions and the access wrappers end to end: the real service,
// real HTTP, a user put into the data file before start.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/test_browser.h"
#include "users/user_manager.h"

namespace tarnwick::server {
namespace {

using testing::JsonOf;
using testing::ServiceProcess;
using testing::TestBrowser;
namespace http = boost::beast::http;

std::optional<users::User> StoredUser(ServiceProcess& service) {
  std::optional<users::User> out;
  service.Prepare([&](kv::DB& db) {
    auto users = users::NewUserManager(db, nullptr);
    if (!users) return;
    auto user = (*users)->GetUser();
    if (user) out = *user;
  });
  return out;
}

std::string Location(const testing::Exchange& exchange) {
  return std::string(exchange.response[http::field::location]);
}

using testing::Status;

TEST(LoginE2E, WithoutAUserEverythingIsOpen) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  EXPECT_EQ(Status(browser.Get("/tarnwick")), 200);
  EXPECT_EQ(Status(browser.Get("/tarnwick/js/res.js?p=dashb")), 200);
  auto settings = browser.Get("/tarnwick/rest/settings");
  ASSERT_EQ(Status(settings), 200);
  EXPECT_EQ(JsonOf(settings).at("login"), (boost::json::object{{"username", ""}, {"pwd", false}}));
  EXPECT_TRUE(browser.sid.empty());
  EXPECT_EQ(service.Stop(), 0);
}

TEST(LoginE2E, APasswordGuardsPagesAndCalls) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());

  // Not logged in: pages go to the login page, calls get an empty 401.
  auto help = browser.Get("/tarnwick/help");
  EXPECT_EQ(Status(help), 302);
  EXPECT_EQ(Location(help), "/tarnwick/login?r=%2Ftarnwick%2Fhelp");
  auto dashboard = browser.Get("/tarnwick");
  EXPECT_EQ(Status(dashboard), 302);
  EXPECT_EQ(Location(dashboard), "/tarnwick/login");
  auto rest = browser.Get("/tarnwick/rest/settings");
  EXPECT_EQ(Status(rest), 401);
  EXPECT_EQ(rest.response.body(), "");
  EXPECT_EQ(Status(browser.Get("/tarnwick/login")), 200);

  // Wrong passwords: the login page again and the cookie cleared.
  for (const char* wrong : {"s3cret ", "S3CRET", "", "nope"}) {
    browser.sid = "stale";
    auto failed = browser.Login("admin", wrong);
    EXPECT_EQ(Status(failed), 200) << wrong;
    EXPECT_TRUE(browser.sid.empty()) << wrong;
    ASSERT_FALSE(browser.setCookies.empty()) << wrong;
    EXPECT_NE(browser.setCookies[0].find("tarnwick_sid=;"), std::string::npos)
        << browser.setCookies[0];
  }
  EXPECT_EQ(Status(browser.Login("root", "s3cret")), 200);
  EXPECT_TRUE(browser.sid.empty());

  // Another letter case and blanks around the name are the same account.
  auto login = browser.Login("  ADMIN ", "s3cret");
  EXPECT_EQ(Status(login), 302);
  EXPECT_EQ(Location(login), "/tarnwick");
  ASSERT_FALSE(browser.sid.empty());
  ASSERT_EQ(browser.setCookies.size(), 1u);
  EXPECT_EQ(browser.setCookies[0],
            "tarnwick_sid=" + browser.sid + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
  EXPECT_GE(browser.sid.size(), 40u);
  EXPECT_EQ(Status(browser.Get("/tarnwick")), 200);
  auto settings = browser.Get("/tarnwick/rest/settings");
  ASSERT_EQ(Status(settings), 200);
  EXPECT_EQ(JsonOf(settings).at("login"),
            (boost::json::object{{"username", "admin"}, {"pwd", true}}));

  // A browser's form writes blanks as "+".
  auto form = testing::Fetch(service.Port(), http::verb::post, "/tarnwick/login",
                             {{"Content-Type", "application/x-www-form-urlencoded"}},
                             "usr=+admin+&pwd=s3cret");
  EXPECT_EQ(Status(form), 302);

  // Logout deletes the record: the old cookie no longer passes.
  std::string old = browser.sid;
  auto logout = browser.Get("/tarnwick/logout");
  EXPECT_EQ(Status(logout), 302);
  EXPECT_EQ(Location(logout), "/tarnwick/login");
  EXPECT_TRUE(browser.sid.empty());
  browser.sid = old;
  EXPECT_EQ(Status(browser.Get("/tarnwick/rest/settings")), 401);
  EXPECT_EQ(service.Stop(), 0);
}

TEST(LoginE2E, ReturnTargetsStayOnThisServer) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::pair<std::string, std::string> cases[] = {
      {"%2Ftarnwick%2Fhelp", "/tarnwick/help"},
      {"/tarnwick/js/res.js%3Fp%3Dlics", "/tarnwick/js/res.js?p=lics"},
      {"", "/tarnwick"},
      {"http%3A%2F%2Fevil.example%2F", "/tarnwick"},
      {"%2F%2Fevil.example", "/tarnwick"},
      {"%2F%5Cevil.example", "/tarnwick"},
      {"%2F%09%2Fevil.example", "/tarnwick"},
      {"%2F%0A%2Fevil.example", "/tarnwick"},
      {"tarnwick", "/tarnwick"},
  };
  for (const auto& [r, want] : cases) {
    TestBrowser browser(service.Port());
    auto login = browser.Login("admin", "s3cret", "?r=" + r);
    EXPECT_EQ(Status(login), 302) << r;
    EXPECT_EQ(Location(login), want) << r;
  }
  EXPECT_EQ(service.Stop(), 0);
}

TEST(LoginE2E, ALoginNeverKeepsACookieIdItWasGiven) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  browser.sid = "4Jx9ForgedSessionIdThatTheServerNeverIssued";
  EXPECT_EQ(Status(browser.Get("/tarnwick/rest/settings")), 401);
  browser.sid = "4Jx9ForgedSessionIdThatTheServerNeverIssued";
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  EXPECT_NE(browser.sid, "4Jx9ForgedSessionIdThatTheServerNeverIssued");
  EXPECT_FALSE(browser.sid.empty());
  EXPECT_EQ(Status(browser.Get("/tarnwick/rest/settings")), 200);

  // A second login from a logged-in browser gets yet another id.
  std::string first = browser.sid;
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  EXPECT_NE(browser.sid, first);
  EXPECT_EQ(service.Stop(), 0);
}

TEST(LoginE2E, AUserWithoutPasswordIsLoggedInByThePage) {
  ServiceProcess service;
  service.AddUser("admin", "");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  EXPECT_EQ(Status(browser.Get("/tarnwick/rest/settings")), 401);
  auto page = browser.Get("/tarnwick/login?r=%2Ftarnwick%2Fhelp");
  EXPECT_EQ(Status(page), 302);
  EXPECT_EQ(Location(page), "/tarnwick/help");
  EXPECT_FALSE(browser.sid.empty());
  auto settings = browser.Get("/tarnwick/rest/settings");
  ASSERT_EQ(Status(settings), 200);
  // No password: shown as no account.
  EXPECT_EQ(JsonOf(settings).at("login"), (boost::json::object{{"username", ""}, {"pwd", false}}));
  EXPECT_EQ(service.Stop(), 0);
}

TEST(LoginE2E, ADamagedSessionsFileIsRecreated) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  tarnwick::testing::WriteFile(service.DataPath() + "/sessions.dat", std::string(8192, 'x'));
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  EXPECT_EQ(Status(browser.Get("/tarnwick/rest/settings")), 200);
  EXPECT_EQ(service.Stop(), 0);
  std::string log = service.ServiceLog();
  std::string path = service.DataPath() + "/sessions.dat";
  EXPECT_NE(log.find("Could not open sessions file " + path + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("Attempt to recreate sessions file " + path), std::string::npos) << log;
  EXPECT_NE(log.find("Sessions file recreated: " + path), std::string::npos) << log;
}

TEST(LoginE2E, WithoutASessionStoreEveryProtectedRequestIsRefused) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  // A folder where the sessions file should be: it can be neither opened
  // nor deleted and made anew.
  std::filesystem::create_directories(service.DataPath() + "/sessions.dat/keep");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  // The right password, but no session can be kept: the login page says so.
  auto login = browser.Login("admin", "s3cret");
  EXPECT_EQ(Status(login), 503);
  EXPECT_NE(
      login.response.body().find("Could not store the session: the sessions file is not open"),
      std::string::npos)
      << login.response.body();
  EXPECT_TRUE(browser.sid.empty());
  EXPECT_EQ(Status(browser.Get("/tarnwick/rest/settings")), 401);
  EXPECT_EQ(Status(browser.Get("/tarnwick")), 302);
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_NE(service.ServiceLog().find("Error saving session: "), std::string::npos);
}

// Every state-changing call must come from our own pages: as JSON, and
// without an Origin (or Referer) of another site.
TEST(LoginE2E, CrossSiteCallsAreRefused) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  const std::string deleteAccount =
      R"({"logs":{"descriptors":[]},"login":{"username":"","pwd":""}})";
  const std::string evil = "http://evil.example";
  const std::string port = std::to_string(service.Port());
  struct Case {
    std::string name;
    http::verb method;
    std::string target;
    testing::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"form post from another site",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Origin", evil}, {"Content-Type", "text/plain"}},
       403},
      {"JSON post from another site",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Origin", evil}, {"Content-Type", "application/json"}},
       403},
      {"another port",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Origin", "http://127.0.0.1:1"}, {"Content-Type", "application/json"}},
       403},
      {"another scheme on our host and port",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Origin", "https://127.0.0.1:" + port}, {"Content-Type", "application/json"}},
       403},
      {"https on its default port, Host without one",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Origin", "https://127.0.0.1"},
        {"Host", "127.0.0.1"},
        {"Content-Type", "application/json"}},
       403},
      {"a proxy says https, the page was http",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Origin", browser.Origin()},
        {"X-Forwarded-Proto", "https"},
        {"Content-Type", "application/json"}},
       403},
      {"opaque origin",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Origin", "null"}, {"Content-Type", "application/json"}},
       403},
      {"referer of another site",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Referer", evil + "/page"}, {"Content-Type", "application/json"}},
       403},
      {"text/plain from our page",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Origin", browser.Origin()}, {"Content-Type", "text/plain"}},
       415},
      {"form type",
       http::verb::post,
       "/tarnwick/rest/settings",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       415},
      {"no type", http::verb::post, "/tarnwick/rest/settings", {}, 415},
      {"preferences as text",
       http::verb::post,
       "/tarnwick/rest/preferences",
       {{"Content-Type", "text/plain"}},
       415},
      {"files as text",
       http::verb::post,
       "/tarnwick/rest/files",
       {{"Content-Type", "text/plain"}},
       415},
      {"clear recent files from another site",
       http::verb::post,
       "/tarnwick/rest/clearRecentFiles",
       {{"Origin", evil}},
       403},
      {"open a log from another site",
       http::verb::get,
       "/tarnwick/rest/openLog?id=log",
       {{"Referer", evil + "/"}},
       403},
  };
  for (const Case& c : cases) {
    testing::Headers headers = c.headers;
    headers.emplace_back("Cookie", "tarnwick_sid=" + browser.sid);
    auto answer = testing::Fetch(service.Port(), c.method, c.target, headers, deleteAccount);
    EXPECT_EQ(Status(answer), c.status) << c.name;
    EXPECT_EQ(answer.response.body(), "") << c.name;
  }
  // Reading stays open to any origin (the browser keeps the answer from
  // the other site's page).
  EXPECT_EQ(Status(browser.Get("/tarnwick/rest/settings", {{"Origin", evil}})), 200);
  // Our own page, and a client that sends neither header, may save.
  auto own =
      browser.PostJson("/tarnwick/rest/settings",
                       R"({"logs":{"descriptors":[]},"login":{"username":"admin","pwd":""}})");
  EXPECT_EQ(Status(own), 200);
  auto noOrigin =
      testing::Fetch(service.Port(), http::verb::post, "/tarnwick/rest/clearRecentFiles",
                     {{"Cookie", "tarnwick_sid=" + browser.sid}});
  EXPECT_EQ(Status(noOrigin), 200);
  // Behind a proxy that ended TLS and says so, the page's https origin is
  // ours.
  auto proxied = testing::Fetch(service.Port(), http::verb::post, "/tarnwick/rest/clearRecentFiles",
                                {{"Cookie", "tarnwick_sid=" + browser.sid},
                                 {"Origin", "https://logs.example"},
                                 {"Host", "logs.example"},
                                 {"X-Forwarded-Proto", "https"}});
  EXPECT_EQ(Status(proxied), 200);
  EXPECT_EQ(service.Stop(), 0);
  auto user = StoredUser(service);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->name, "admin");
  EXPECT_TRUE(user->HasPassword());
}

TEST(LoginE2E, AccountChangesEndOtherSessions) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  // Each change gives the password the account has at that point.
  std::string current = "s3cret";
  auto save = [&current](TestBrowser& browser, const std::string& name,
                         const std::string& password) {
    return browser.PostJson("/tarnwick/rest/settings",
                            R"({"logs":{"descriptors":[]},"login":{"username":")" + name +
                                R"(","pwd":")" + password + R"(","currentPwd":")" + current +
                                R"("}})");
  };
  TestBrowser mine(service.Port());
  TestBrowser other(service.Port());
  ASSERT_EQ(Status(mine.Login("admin", "s3cret")), 302);
  ASSERT_EQ(Status(other.Login("admin", "s3cret")), 302);

  // Saving without touching the account (the name in another case too)
  // changes nothing.
  ASSERT_EQ(Status(save(mine, "Admin", "")), 200);
  EXPECT_EQ(Status(other.Get("/tarnwick/rest/settings")), 200);

  // A new password: the other browser is signed out, this one stays.
  ASSERT_EQ(Status(save(mine, "admin", "n3w")), 200);
  current = "n3w";
  EXPECT_EQ(Status(other.Get("/tarnwick/rest/settings")), 401);
  EXPECT_EQ(Status(mine.Get("/tarnwick/rest/settings")), 200);
  EXPECT_EQ(Status(other.Login("admin", "s3cret")), 200);
  ASSERT_EQ(Status(other.Login("admin", "n3w")), 302);

  // A new name keeps the password and signs the other browser out.
  auto renamed = save(mine, "root", "");
  ASSERT_EQ(Status(renamed), 200);
  EXPECT_EQ(JsonOf(renamed).at("login"),
            (boost::json::object{{"username", "root"}, {"pwd", true}}));
  EXPECT_EQ(Status(other.Get("/tarnwick/rest/settings")), 401);
  EXPECT_EQ(Status(mine.Get("/tarnwick/rest/settings")), 200);
  ASSERT_EQ(Status(other.Login("root", "n3w")), 302);

  // A password bcrypt would cut is refused whole: nothing changes.
  ASSERT_EQ(Status(save(mine, "root", std::string(73, 'p'))), 200);
  EXPECT_EQ(Status(other.Get("/tarnwick/rest/settings")), 200);

  // Deleting the account signs this browser out too and turns login off.
  std::string mineBefore = mine.sid;
  std::string otherBefore = other.sid;
  auto deleted = save(mine, " ", "");
  ASSERT_EQ(Status(deleted), 200);
  EXPECT_EQ(JsonOf(deleted).at("login"), (boost::json::object{{"username", ""}, {"pwd", false}}));
  EXPECT_TRUE(mine.sid.empty());
  // Open to this machine again, behind a new setup token.
  EXPECT_EQ(Status(other.Get("/tarnwick/rest/settings")), 401);
  ASSERT_TRUE(service.OpenSetup());
  EXPECT_EQ(Status(other.Get("/tarnwick/rest/settings")), 200);
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_FALSE(StoredUser(service).has_value());

  // Made again, the account starts without any of the old sessions.
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  for (const std::string& sid : {mineBefore, otherBefore}) {
    TestBrowser stale(service.Port());
    stale.sid = sid;
    EXPECT_EQ(Status(stale.Get("/tarnwick/rest/settings")), 401);
  }
  EXPECT_EQ(service.Stop(), 0);
}

// A page of another site cannot sign the user out: a logout must come from
// our own pages (or be typed in the address bar, where the browser names
// no site).
TEST(LoginE2E, LogoutOnlyFromOurPages) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  const std::string sid = browser.sid;
  struct Case {
    std::string name;
    testing::Headers headers;
  };
  const Case foreign[] = {
      {"a link on another site",
       {{"Sec-Fetch-Site", "cross-site"}, {"Referer", "http://evil.example/"}}},
      {"another host of the same site", {{"Sec-Fetch-Site", "same-site"}}},
      {"a referer of another site", {{"Referer", "http://evil.example/page"}}},
      {"an https page on our host and port",
       {{"Referer", "https://127.0.0.1:" + std::to_string(service.Port()) + "/"}}},
  };
  for (const Case& c : foreign) {
    auto refused = browser.Get("/tarnwick/logout", c.headers);
    EXPECT_EQ(Status(refused), 403) << c.name;
    EXPECT_NE(refused.response.body().find("Error 403: Forbidden"), std::string::npos) << c.name;
    EXPECT_EQ(browser.sid, sid) << c.name;
    EXPECT_EQ(Status(browser.Get("/tarnwick/rest/settings")), 200)
        << c.name << ": the session ended";
  }
  // The dashboard's own link, and the address typed by hand.
  auto own = browser.Get("/tarnwick/logout", {{"Sec-Fetch-Site", "same-origin"},
                                              {"Referer", browser.Origin() + "/tarnwick"}});
  EXPECT_EQ(Status(own), 302);
  EXPECT_TRUE(browser.sid.empty());
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  EXPECT_EQ(Status(browser.Get("/tarnwick/logout", {{"Sec-Fetch-Site", "none"}})), 302);
  EXPECT_TRUE(browser.sid.empty());
  EXPECT_EQ(service.Stop(), 0);
}

// While the account has a password, changing it, renaming the account or
// deleting it needs the current password, exactly as typed: a session
// alone is not the account. A refused save stores nothing, its sources
// neither. Passwords are never trimmed.
TEST(LoginE2E, AccountChangesNeedTheCurrentPassword) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  const std::string oneSource =
      R"([{"id":"","proto":"local","path":"/var/log/app.log","server":"","port":0,"user":"","pwd":""}])";
  auto save = [&](const std::string& login) {
    return browser.PostJson("/tarnwick/rest/settings", R"({"logs":{"descriptors":)" + oneSource +
                                                           R"(},"login":)" + login + "}");
  };
  auto sourceCount = [&] {
    return JsonOf(browser.Get("/tarnwick/rest/settings"))
        .at("logs")
        .at("descriptors")
        .as_array()
        .size();
  };
  const boost::json::object refusal{
      {"ok", false}, {"reason", "wrongPassword"}, {"msg", "The current password is not correct."}};
  struct Case {
    std::string name;
    std::string login;
  };
  const Case refused[] = {
      {"a new name without it", R"({"username":"root","pwd":""})"},
      {"a new password with a wrong one",
       R"({"username":"admin","pwd":"n3w","currentPwd":"wrong"})"},
      {"a new password, the current one trimmed",
       R"({"username":"admin","pwd":"n3w","currentPwd":"s3cret "})"},
      {"deleting the account", R"({"username":"","pwd":"","currentPwd":""})"},
      {"a new name in another case of the current",
       R"({"username":"root","pwd":"","currentPwd":"S3CRET"})"},
  };
  for (const Case& c : refused) {
    auto answer = save(c.login);
    ASSERT_EQ(Status(answer), 200) << c.name;
    EXPECT_EQ(JsonOf(answer), refusal) << c.name;
    EXPECT_EQ(sourceCount(), 0u) << c.name << ": the sources were saved";
  }
  auto settings = JsonOf(browser.Get("/tarnwick/rest/settings"));
  EXPECT_EQ(settings.at("login"), (boost::json::object{{"username", "admin"}, {"pwd", true}}));

  // Saving the sources alone, or the name in another case, needs nothing.
  auto unchanged = save(R"({"username":"ADMIN","pwd":""})");
  EXPECT_EQ(JsonOf(unchanged).at("ok"), true);
  EXPECT_EQ(sourceCount(), 1u);

  // With the current password the change is made: a new password with
  // blanks in it, kept as typed.
  auto changed = save(R"({"username":"admin","pwd":"  two words  ","currentPwd":"s3cret"})");
  EXPECT_EQ(JsonOf(changed).at("ok"), true);
  TestBrowser other(service.Port());
  EXPECT_EQ(Status(other.Login("admin", "two words")), 200);
  EXPECT_EQ(Status(other.Login("admin", "  two words  ")), 302);
  EXPECT_EQ(service.Stop(), 0);
}

// A wrong current password counts toward the same back-off as a wrong
// login: after ten, even the right password of a login is refused.
TEST(LoginE2E, WrongCurrentPasswordsCountTowardTheBackOff) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  for (int i = 0; i < 10; ++i) {
    auto answer = browser.PostJson(
        "/tarnwick/rest/settings",
        R"({"logs":{"descriptors":[]},"login":{"username":"root","pwd":"","currentPwd":"guess)" +
            std::to_string(i) + R"("}})");
    EXPECT_EQ(JsonOf(answer).at("reason"), "wrongPassword") << i;
  }
  // In its back-off, the right current password is refused too.
  auto held = browser.PostJson(
      "/tarnwick/rest/settings",
      R"({"logs":{"descriptors":[]},"login":{"username":"root","pwd":"","currentPwd":"s3cret"}})");
  EXPECT_EQ(JsonOf(held).at("reason"), "wrongPassword");
  TestBrowser other(service.Port());
  EXPECT_EQ(Status(other.Login("admin", "s3cret")), 200);
  EXPECT_TRUE(other.sid.empty());
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace tarnwick::server
