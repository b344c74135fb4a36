// What keeps the service closed and bounded, end to end: the real service,
// real HTTP and WebSocket, a user and sources put into the data file before
// start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "testing/service_process.h"
#include "testing/temp_dir.h"
#include "testing/test_browser.h"
#include "testing/ws_test_client.h"
#include "users/user_dao.h"

namespace tarnwick::server {
namespace {

using testing::Fetch;
using testing::Headers;
using testing::ServiceProcess;
using testing::TestBrowser;
using testing::WsClient;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

using testing::Status;

std::string Location(const testing::Exchange& exchange) {
  return std::string(exchange.response[http::field::location]);
}

constexpr std::string_view kLoginError = "Incorrect password or username";

using testing::Query;

// A log of numbered lines in the service's folder, stored as a source.
struct SourceFile {
  std::string path;
  std::string id;
};

SourceFile AddLog(ServiceProcess& service, int lines) {
  SourceFile file{service.Folder() + "/app.log", ""};
  std::string text;
  for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " INFO\n";
  tarnwick::testing::WriteFile(file.path, text);
  file.id = service.AddSources({testing::LocalSource(file.path)})[0];
  return file;
}

std::string TailTarget(const SourceFile& file) {
  return "/tarnwick/rest/tail" + Query({{"id", file.id}, {"file", file.path}, {"lineCount", "2"}});
}

// Reads until the server closes the socket or timeout passes; the close
// code, or -1 when it stayed open.
int CloseCodeWithin(WsClient& client, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    (void)client.ReadText(left);
    if (client.Closed()) return client.CloseCode();
    if (!client.Open()) break;
  }
  return -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double MillisecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The account record is there but cannot be read: nobody gets in, not even
// with a session from before, until it is mended.
TEST(SecurityE2E, ADamagedAccountLetsNobodyIn) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser before(service.Port());
  ASSERT_EQ(Status(before.Login("admin", "s3cret")), 302);
  ASSERT_EQ(service.Stop(), 0);

  service.Prepare([](kv::DB& db) {
    auto damaged = db.Update([](kv::Tx& tx) -> Result<void> {
      kv::Bucket* bucket = tx.GetBucket(users::kUserBucket);
      if (bucket == nullptr) return Fail("no user bucket");
      return bucket->Put(users::kUserKey, "junk");
    });
    ASSERT_TRUE(damaged) << damaged.error().Message();
  });
  ASSERT_TRUE(service.Start()) << service.Failure();
  for (TestBrowser browser : {TestBrowser(service.Port()), before}) {
    const bool hadSession = !browser.sid.empty();
    EXPECT_EQ(Status(browser.Get("/tarnwick/rest/settings")), 401) << hadSession;
    auto dashboard = browser.Get("/tarnwick");
    EXPECT_EQ(Status(dashboard), 302) << hadSession;
    EXPECT_EQ(Location(dashboard), "/tarnwick/login") << hadSession;
    EXPECT_EQ(Status(browser.Get("/tarnwick/js/res.js?p=dashb")), 302) << hadSession;
    auto login = browser.Login("admin", "s3cret");
    EXPECT_EQ(Status(login), 200) << hadSession;
    EXPECT_NE(login.response.body().find(kLoginError), std::string::npos) << hadSession;
    EXPECT_TRUE(browser.sid.empty()) << hadSession;
  }
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_NE(
      service.ServiceLog().find("Could not read the user; login is refused until it is mended: "),
      std::string::npos)
      << service.ServiceLog();
}

// A browser sends Sec-Fetch-Site with every request, also with a top-level
// navigation from another site that carries neither Origin nor Referer
// (and does carry the Lax session cookie).
TEST(SecurityE2E, StateChangingRequestsFromAnotherSiteAreRefused) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  const std::string cookie = "tarnwick_sid=" + browser.sid;
  struct Case {
    std::string name;
    http::verb method;
    std::string target;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"navigation from another site",
       http::verb::get,
       "/tarnwick/rest/openLog?id=log",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}},
       403},
      {"navigation from a sibling host",
       http::verb::get,
       "/tarnwick/rest/openLog?id=log",
       {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "navigate"}},
       403},
      {"post from another site",
       http::verb::post,
       "/tarnwick/rest/clearRecentFiles",
       {{"Sec-Fetch-Site", "cross-site"}},
       403},
      {"our own page",
       http::verb::get,
       "/tarnwick/rest/openLog?id=log",
       {{"Sec-Fetch-Site", "same-origin"}},
       200},
      {"typed into the address bar",
       http::verb::get,
       "/tarnwick/rest/openLog?id=log",
       {{"Sec-Fetch-Site", "none"}},
       200},
      {"a client without any of the headers",
       http::verb::get,
       "/tarnwick/rest/openLog?id=log",
       {},
       200},
      {"our own page posts",
       http::verb::post,
       "/tarnwick/rest/clearRecentFiles",
       {{"Sec-Fetch-Site", "same-origin"}, {"Origin", browser.Origin()}},
       200},
  };
  for (const Case& c : cases) {
    Headers headers = c.headers;
    headers.emplace_back("Cookie", cookie);
    auto answer = Fetch(service.Port(), c.method, c.target, headers);
    EXPECT_EQ(Status(answer), c.status) << c.name;
  }
  // Nor can another site's page post the login form.
  auto login = Fetch(
      service.Port(), http::verb::post, "/tarnwick/login",
      {{"Content-Type", "application/x-www-form-urlencoded"}, {"Sec-Fetch-Site", "cross-site"}},
      "usr=admin&pwd=s3cret");
  EXPECT_EQ(Status(login), 403);
  EXPECT_EQ(login.response[http::field::set_cookie], "");
  EXPECT_EQ(service.Stop(), 0);
}

// One bcrypt per attempt whatever is wrong with it: a wrong name costs what
// a wrong password does. The bound is loose on purpose (without the dummy
// check a wrong name answers some fifty times faster); the figures go to
// the test's output.
TEST(SecurityE2E, AWrongNameTakesAsLongAsAWrongPassword) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  std::vector<double> wrongName;
  std::vector<double> wrongPassword;
  constexpr int kSamples = 9;
  for (int i = 0; i < kSamples; ++i) {
    wrongName.push_back(
        MillisecondsOf([&] { EXPECT_EQ(Status(browser.Login("nobody", "s3cret")), 200); }));
    wrongPassword.push_back(
        MillisecondsOf([&] { EXPECT_EQ(Status(browser.Login("admin", "wrong")), 200); }));
    // A success clears the failures, so that no back-off sets in.
    ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  }
  const double name = Median(wrongName);
  const double password = Median(wrongPassword);
  std::cout << "login answer, median of " << kSamples << ": wrong name " << name
            << " ms, wrong password " << password << " ms\n";
  EXPECT_GT(name, password / 3) << "a wrong name is answered without a password check";
  EXPECT_GT(password, name / 3);
  EXPECT_EQ(service.Stop(), 0);
}

// An attempt refused in the back-off is answered no sooner than a checked
// one: its time does not tell that it was never checked. The bound is loose
// on purpose (refused unchecked at once, it answers in a fraction of a
// millisecond); the figures go to the test's output.
TEST(SecurityE2E, ARefusedLoginTakesAsLongAsACheckedOne) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  std::vector<double> checked;
  for (int i = 0; i < 10; ++i) {
    checked.push_back(
        MillisecondsOf([&] { EXPECT_EQ(Status(browser.Login("admin", "wrong")), 200); }));
  }
  std::vector<double> refused;
  for (int i = 0; i < 5; ++i) {
    refused.push_back(
        MillisecondsOf([&] { EXPECT_EQ(Status(browser.Login("admin", "s3cret")), 200); }));
  }
  EXPECT_TRUE(browser.sid.empty());
  const double check = Median(checked);
  const double refusal = Median(refused);
  std::cout << "login answer, median: checked " << check << " ms, refused in the back-off "
            << refusal << " ms\n";
  EXPECT_GT(refusal, check / 3) << "a refused login is answered without waiting";
  EXPECT_EQ(service.Stop(), 0);
}

// After ten failures in a row an address waits; meanwhile even the right password
// gets the answer of a wrong one, with nothing that tells why.
TEST(SecurityE2E, FailedLoginsBackOffPerAddress) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  testing::Exchange failure;
  for (int i = 0; i < 10; ++i) failure = browser.Login("admin", "wrong" + std::to_string(i));
  auto refused = browser.Login("admin", "s3cret");
  EXPECT_EQ(Status(refused), Status(failure));
  EXPECT_TRUE(browser.sid.empty());
  EXPECT_NE(refused.response.body().find(kLoginError), std::string::npos);
  EXPECT_EQ(refused.response[http::field::set_cookie], failure.response[http::field::set_cookie]);
  EXPECT_EQ(service.Stop(), 0);
}

// A logged-in client keeps paging while others flood the login form: the
// back-off absorbs one address, bcrypt runs on a pool of its own, and the
// session checks never queue behind it. Page times go to the output.
TEST(SecurityE2E, ALoginFloodDoesNotHoldUpPages) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  SourceFile log = AddLog(service, 1000);
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser reader(service.Port());
  ASSERT_EQ(Status(reader.Login("admin", "s3cret")), 302);
  const std::string page = "/tarnwick/rest/getLines" + Query({{"id", log.id},
                                                              {"file", log.path},
                                                              {"lineCount", "50"},
                                                              {"from", "0"},
                                                              {"action", "forward"}});
  auto pages = [&](int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      times.push_back(MillisecondsOf([&] {
        auto answer = Fetch(service.Port(), http::verb::post, page,
                            {{"Cookie", "tarnwick_sid=" + reader.sid}});
        EXPECT_EQ(Status(answer), 200);
        EXPECT_NE(answer.response.body().find("line 49 INFO"), std::string::npos);
      }));
    }
    return times;
  };
  const std::vector<double> quiet = pages(20);

  std::atomic<bool> stop{false};
  std::atomic<int> attempts{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 8; ++t) {
    flood.emplace_back([&] {
      TestBrowser attacker(service.Port());
      while (!stop.load()) {
        auto answer = attacker.Login("admin", "guess");
        EXPECT_EQ(Status(answer), 200);
        ++attempts;
      }
    });
  }
  // The flood is under way before the pages are timed.
  while (attempts.load() < 16) std::this_thread::yield();
  const std::vector<double> busy = pages(20);
  stop = true;
  for (std::thread& thread : flood) thread.join();
  std::cout << "getLines median: " << Median(quiet) << " ms quiet, " << Median(busy)
            << " ms during " << attempts.load() << " login attempts\n";
  EXPECT_GT(attempts.load(), 0);
  EXPECT_EQ(service.Stop(), 0);
}

// Follow sockets check their session: a logout, a new password elsewhere
// or a new login ends it, and the socket closes with 1008.
TEST(SecurityE2E, SocketsCloseWhenTheirSessionEnds) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  SourceFile log = AddLog(service, 5);
  ASSERT_TRUE(service.Start()) << service.Failure();
  auto follow = [&](const TestBrowser& browser) {
    auto client = std::make_unique<WsClient>(service.Port(), TailTarget(log),
                                             Headers{{"Cookie", "tarnwick_sid=" + browser.sid}});
    EXPECT_TRUE(client->Open()) << client->RefusalStatus();
    EXPECT_TRUE(client->ReadText(std::chrono::seconds(10)));  // the last page
    return client;
  };

  TestBrowser leaving(service.Port());
  TestBrowser changing(service.Port());
  TestBrowser other(service.Port());
  TestBrowser again(service.Port());
  for (TestBrowser* browser : {&leaving, &changing, &other, &again}) {
    ASSERT_EQ(Status(browser->Login("admin", "s3cret")), 302);
  }

  auto leavingSocket = follow(leaving);
  ASSERT_EQ(Status(leaving.Get("/tarnwick/logout")), 302);
  EXPECT_EQ(CloseCodeWithin(*leavingSocket, std::chrono::seconds(20)), 1008) << "after logout";

  auto againSocket = follow(again);
  const std::string before = again.sid;
  ASSERT_EQ(Status(again.Login("admin", "s3cret")), 302);
  EXPECT_NE(again.sid, before);
  EXPECT_EQ(CloseCodeWithin(*againSocket, std::chrono::seconds(20)), 1008) << "after a new login";
  TestBrowser stale(service.Port());
  stale.sid = before;
  EXPECT_EQ(Status(stale.Get("/tarnwick/rest/settings")), 401)
      << "a new login ends the session it replaces";

  auto otherSocket = follow(other);
  auto changingSocket = follow(changing);
  auto saved = changing.PostJson(
      "/tarnwick/rest/settings",
      R"({"logs":{"descriptors":[{"id":")" + log.id + R"(","proto":"local","path":")" + log.path +
          R"(","server":"","port":0,"user":"","pwd":""}]},)"
          R"("login":{"username":"admin","pwd":"n3w","currentPwd":"s3cret"}})");
  ASSERT_EQ(Status(saved), 200);
  EXPECT_EQ(CloseCodeWithin(*otherSocket, std::chrono::seconds(20)), 1008)
      << "after a new password";
  // The session that changed the password keeps its socket: it still
  // delivers what is appended.
  {
    std::ofstream out(log.path, std::ios::app);
    out << "appended INFO\n";
  }
  auto appended = changingSocket->ReadText(std::chrono::seconds(10));
  ASSERT_TRUE(appended);
  EXPECT_NE(appended->find("appended INFO"), std::string::npos);
  EXPECT_EQ(service.Stop(), 0);
}

TEST(SecurityE2E, SocketsPerSessionAreCapped) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  SourceFile log = AddLog(service, 5);
  ASSERT_TRUE(service.Start()) << service.Failure();
  TestBrowser browser(service.Port());
  TestBrowser second(service.Port());
  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  ASSERT_EQ(Status(second.Login("admin", "s3cret")), 302);
  const Headers cookie = {{"Cookie", "tarnwick_sid=" + browser.sid}};
  std::vector<std::unique_ptr<WsClient>> open;
  for (int i = 0; i < 32; ++i) {
    open.push_back(std::make_unique<WsClient>(service.Port(), TailTarget(log), cookie));
    ASSERT_TRUE(open.back()->Open()) << i << ": " << open.back()->RefusalStatus();
  }
  WsClient refused(service.Port(), TailTarget(log), cookie);
  EXPECT_FALSE(refused.Open());
  EXPECT_EQ(refused.RefusalStatus(), 429);
  WsClient otherSession(service.Port(), TailTarget(log),
                        {{"Cookie", "tarnwick_sid=" + second.sid}});
  EXPECT_TRUE(otherSession.Open()) << otherSession.RefusalStatus();
  EXPECT_EQ(service.Stop(), 0);
}

// X-Frame-Options, the content policy, nosniff and the referrer policy on
// every kind of answer: pages, the start-up script, static files, JSON,
// redirects and error pages.
TEST(SecurityE2E, EveryAnswerCarriesTheSecurityHeaders) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::pair<http::verb, std::string> targets[] = {
      {http::verb::get, "/"},
      {http::verb::get, "/tarnwick"},
      {http::verb::get, "/tarnwick/login"},
      {http::verb::get, "/tarnwick/js/res.js?p=dashb"},
      {http::verb::get, "/tarnwick/js/tarnwick.js"},
      {http::verb::get, "/tarnwick/css/tarnwick.css"},
      {http::verb::get, "/tarnwick/css/missing.css"},
      {http::verb::get, "/tarnwick/rest/settings"},
      {http::verb::get, "/no/such/page"},
  };
  for (const auto& [method, target] : targets) {
    auto answer = Fetch(service.Port(), method, target);
    ASSERT_TRUE(answer.ok) << target << ": " << answer.error;
    EXPECT_EQ(answer.response[http::field::x_frame_options], "DENY") << target;
    EXPECT_EQ(answer.response["Content-Security-Policy"],
              "script-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'")
        << target;
    EXPECT_EQ(answer.response["X-Content-Type-Options"], "nosniff") << target;
    EXPECT_EQ(answer.response["Referrer-Policy"], "same-origin") << target;
  }
  EXPECT_EQ(service.Stop(), 0);
}

// The start-up script shows the host name and the recent files: while no
// account exists, only our own pages may include it.
TEST(SecurityE2E, TheStartupScriptIsRefusedToOtherSites) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::pair<const char*, int> cases[] = {
      {"cross-site", 403}, {"same-site", 403}, {"same-origin", 200}, {"none", 200}, {nullptr, 200},
  };
  for (const auto& [site, status] : cases) {
    Headers headers;
    if (site != nullptr) headers.emplace_back("Sec-Fetch-Site", site);
    auto answer = Fetch(service.Port(), http::verb::get, "/tarnwick/js/res.js?p=dashb", headers);
    EXPECT_EQ(Status(answer), status) << (site ? site : "no header");
    if (status == 403) {
      EXPECT_EQ(answer.response.body().find("hostname"), std::string::npos);
    }
  }
  EXPECT_EQ(service.Stop(), 0);
}

// Session ids are bearer secrets: no log line shows one, at any level
// (developer mode logs at debug level), and the logs are the service's
// account's alone.
TEST(SecurityE2E, LogsHoldNoSessionIdsAndOnlyTheOwnerReadsThem) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  std::vector<std::string> ids;
  TestBrowser first(service.Port());
  TestBrowser second(service.Port());
  ASSERT_EQ(Status(first.Login("admin", "s3cret")), 302);
  ids.push_back(first.sid);
  ASSERT_EQ(Status(first.Login("admin", "s3cret")), 302);  // ends the first session
  ids.push_back(first.sid);
  ASSERT_EQ(Status(second.Login("admin", "s3cret")), 302);
  ids.push_back(second.sid);
  // A new password purges the other sessions.
  auto saved = first.PostJson(
      "/tarnwick/rest/settings",
      R"({"logs":{"descriptors":[]},"login":{"username":"admin","pwd":"n3w","currentPwd":"s3cret"}})");
  ASSERT_EQ(Status(saved), 200);
  EXPECT_EQ(Status(second.Get("/tarnwick/rest/settings")), 401);
  ASSERT_EQ(Status(first.Get("/tarnwick/logout")), 302);
  EXPECT_EQ(service.Stop(), 0);

  const std::string serviceLog = service.ServiceLog();
  const std::string userLog = service.UserLog();
  ASSERT_NE(serviceLog.find("Purging session: "), std::string::npos) << serviceLog;
  ASSERT_NE(serviceLog.find("DEBUG"), std::string::npos);
  for (const std::string& id : ids) {
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(serviceLog.find(id), std::string::npos) << id;
    EXPECT_EQ(userLog.find(id), std::string::npos) << id;
  }
  for (const char* name : {"tarnwick.log", "user.log"}) {
    struct stat info {};
    ASSERT_EQ(stat((service.DataPath() + "/" + name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

}  // namespace
}  // namespace tarnwick::server
