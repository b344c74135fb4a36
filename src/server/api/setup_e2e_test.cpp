// The setup token end to end: until the account has a password, a browser
// on this machine gets in only with the setup session that the one-time
// token in the data folder gives.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "testing/service_process.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/test_browser.h"
#include "testing/ws_test_client.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using testing::Exchange;
using testing::ServiceProcess;
using testing::Status;
using testing::TestBrowser;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kWrongToken = "Incorrect setup token.";

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::string TokenOf(const ServiceProcess& service) {
  std::string text = tarnwick::testing::ReadFile(service.DataPath() + "/setup-token");
  while (!text.empty() && (text.back() == '\n')) text.pop_back();
  return text;
}

// The value of the setup cookie an answer sets; empty when none.
std::string SetupCookieOf(const Exchange& exchange) {
  for (const auto& field : exchange.response) {
    if (field.name() != http::field::set_cookie) continue;
    std::string value(field.value());
    if (value.starts_with("tarnwick_setup=")) return value;
  }
  return "";
}

std::string SessionOf(const std::string& setCookie) {
  return setCookie.substr(0, setCookie.find(';'));  // "tarnwick_setup=<id>"
}

Exchange Get(const ServiceProcess& service, const std::string& target, Headers headers = {}) {
  return testing::Fetch(service.Port(), http::verb::get, target, headers);
}

Exchange PostToken(const ServiceProcess& service, const std::string& token,
                   const std::string& query = "") {
  const std::string origin = "http://127.0.0.1:" + std::to_string(service.Port());
  return testing::Fetch(service.Port(), http::verb::post, "/tarnwick/setup" + query,
                        {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", origin}},
                        "token=" + TestBrowser::FormEscape(token));
}

TEST(SetupE2E, TheTokenFileAndTheLinkAreMadeAtStart) {
  ServiceProcess service;
  service.KeepSetupClosed();
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::string file = service.DataPath() + "/setup-token";
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string token = TokenOf(service);
  EXPECT_GE(token.size(), 30u);
  EXPECT_EQ(token.find_first_not_of("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"),
            std::string::npos);
  // Developer mode prints the link; the service log names the file only.
  EXPECT_TRUE(Contains(service.Stdout(), "Open this link to set up the login: http://localhost:" +
                                             std::to_string(service.Port()) +
                                             "/tarnwick/?token=" + token + "\n"))
      << service.Stdout();
  EXPECT_TRUE(Contains(service.ServiceLog(), "No password is set: the setup token is in " + file));
  EXPECT_FALSE(Contains(service.ServiceLog(), token));
  EXPECT_FALSE(Contains(service.UserLog(), token));

  // A new token at every start; the old one and its session end.
  ASSERT_TRUE(service.OpenSetup());
  const std::string oldSession = testing::SetupSessionOf(service.Port());
  // Presenting it writes neither the token nor the session to a log.
  for (const std::string& secret : {token, oldSession}) {
    EXPECT_FALSE(Contains(service.ServiceLog(), secret));
    EXPECT_FALSE(Contains(service.UserLog(), secret));
  }
  ASSERT_EQ(service.Stop(), 0);
  service.KeepSetupClosed();
  ASSERT_TRUE(service.Start()) << service.Failure();
  EXPECT_NE(TokenOf(service), token);
  EXPECT_EQ(Status(PostToken(service, token)), 200) << "the old token is refused";
  EXPECT_EQ(Status(Get(service, "/tarnwick", {{"Cookie", "tarnwick_setup=" + oldSession}})), 302);
  EXPECT_EQ(service.Stop(), 0);
}

TEST(SetupE2E, WithoutTheSetupSessionEverythingLeadsToTheSetupPage) {
  ServiceProcess service;
  service.KeepSetupClosed();
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::string origin = "http://127.0.0.1:" + std::to_string(service.Port());
  struct Case {
    http::verb method;
    std::string target;
    Headers headers;
    int status;
    std::string location;
  } cases[] = {
      {http::verb::get, "/tarnwick", {}, 302, "/tarnwick/setup"},
      {http::verb::get, "/tarnwick/", {}, 302, "/tarnwick/setup"},
      {http::verb::get, "/", {}, 302, "/tarnwick/setup?r=%2F"},
      {http::verb::get, "/tarnwick/help", {}, 302, "/tarnwick/setup?r=%2Ftarnwick%2Fhelp"},
      {http::verb::get, "/tarnwick/login", {}, 302, "/tarnwick/setup?r=%2Ftarnwick%2Flogin"},
      {http::verb::get,
       "/tarnwick/js/res.js?p=dashb",
       {},
       302,
       "/tarnwick/setup?r=%2Ftarnwick%2Fjs%2Fres.js%3Fp%3Ddashb"},
      {http::verb::get, "/tarnwick/rest/settings", {}, 401, ""},
      {http::verb::post,
       "/tarnwick/rest/settings",
       {{"Origin", origin}, {"Content-Type", "application/json"}},
       401,
       ""},
      {http::verb::get, "/tarnwick", {{"Cookie", "tarnwick_setup=forged"}}, 302, "/tarnwick/setup"},
      {http::verb::get, "/tarnwick/rest/settings", {{"Cookie", "tarnwick_setup="}}, 401, ""},
      // The page itself, and the files its look needs.
      {http::verb::get, "/tarnwick/setup", {}, 200, ""},
      {http::verb::get, "/tarnwick/css/tarnwick.css", {}, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Exchange exchange = testing::Fetch(service.Port(), c.method, c.target, c.headers,
                                       c.method == http::verb::post ? "{}" : "");
    ASSERT_TRUE(exchange.ok) << exchange.error;
    EXPECT_EQ(Status(exchange), c.status);
    EXPECT_EQ(std::string(exchange.response[http::field::location]), c.location);
  }
  testing::WsClient socket(service.Port(), "/tarnwick/rest/tail?id=x&file=");
  EXPECT_FALSE(socket.Open());
  EXPECT_EQ(socket.RefusalStatus(), 401);

  auto page = Get(service, "/tarnwick/setup");
  EXPECT_TRUE(Contains(page.response.body(), "name=\"token\"")) << page.response.body();
  EXPECT_TRUE(Contains(page.response.body(), service.DataPath() + "/setup-token"));
  EXPECT_FALSE(Contains(page.response.body(), TokenOf(service)));
  EXPECT_EQ(service.Stop(), 0);
}

TEST(SetupE2E, TheTokenWorksOnceForOneBrowser) {
  ServiceProcess service;
  service.KeepSetupClosed();
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::string token = TokenOf(service);

  // Wrong tokens: the page again, with the reason, and no cookie.
  for (const std::string& wrong : {std::string("wrong"), std::string(""), token.substr(1),
                                   token + "x", std::string(token.size(), '1')}) {
    SCOPED_TRACE(wrong);
    auto refused = PostToken(service, wrong);
    EXPECT_EQ(Status(refused), 200);
    EXPECT_TRUE(Contains(refused.response.body(), kWrongToken)) << refused.response.body();
    EXPECT_EQ(SetupCookieOf(refused), "");
  }
  EXPECT_TRUE(Contains(service.UserLog(), "] A setup token was refused"));

  // The link: the dashboard's address with the token goes to the setup
  // page, which trades it for the setup session.
  auto link = Get(service, "/tarnwick/?token=" + token);
  ASSERT_EQ(Status(link), 302);
  EXPECT_EQ(std::string(link.response[http::field::location]), "/tarnwick/setup?token=" + token);
  auto taken = Get(service, std::string(link.response[http::field::location]));
  ASSERT_EQ(Status(taken), 302);
  EXPECT_EQ(std::string(taken.response[http::field::location]), "/tarnwick");
  const std::string setCookie = SetupCookieOf(taken);
  EXPECT_TRUE(Contains(setCookie, "; Path=/")) << setCookie;
  EXPECT_TRUE(Contains(setCookie, "; HttpOnly")) << setCookie;
  EXPECT_TRUE(Contains(setCookie, "; SameSite=Strict")) << setCookie;
  EXPECT_FALSE(Contains(setCookie, "Max-Age")) << "a cookie for this browser session only";
  const Headers mine = {{"Cookie", SessionOf(setCookie)}};
  EXPECT_EQ(Status(Get(service, "/tarnwick", mine)), 200);
  EXPECT_EQ(Status(Get(service, "/tarnwick/rest/settings", mine)), 200);
  auto again = Get(service, "/tarnwick/setup", mine);
  EXPECT_EQ(Status(again), 302) << "a browser with the session goes on";

  // Used: the link and the token no longer work, for anybody.
  auto second = Get(service, "/tarnwick/setup?token=" + token);
  EXPECT_EQ(Status(second), 200);
  EXPECT_TRUE(Contains(second.response.body(), kWrongToken));
  EXPECT_EQ(SetupCookieOf(PostToken(service, token)), "");
  EXPECT_EQ(Status(Get(service, "/tarnwick", mine)), 200) << "the first browser stays in";
  EXPECT_EQ(service.Stop(), 0);
}

// Wrong tokens cost what wrong passwords cost: after ten in a row the
// address waits, and meanwhile even the right token is refused unchecked.
TEST(SetupE2E, WrongTokensCountTowardTheLoginBackOff) {
  ServiceProcess service;
  service.KeepSetupClosed();
  ASSERT_TRUE(service.Start()) << service.Failure();
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(Status(PostToken(service, "guess" + std::to_string(i))), 200);
  auto refused = PostToken(service, TokenOf(service));
  EXPECT_EQ(Status(refused), 200);
  EXPECT_TRUE(Contains(refused.response.body(), kWrongToken));
  EXPECT_EQ(SetupCookieOf(refused), "");
  EXPECT_EQ(service.Stop(), 0);
}

// The password ends the setup: the token file goes, the setup session and
// the page give way to the login. Deleting the account makes a new token.
TEST(SetupE2E, APasswordEndsTheSetupAndDeletingTheAccountBeginsANewOne) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::string tokenFile = service.DataPath() + "/setup-token";
  const std::string setupCookie = "tarnwick_setup=" + testing::SetupSessionOf(service.Port());
  TestBrowser browser(service.Port());
  auto saved = browser.PostJson(
      "/tarnwick/rest/settings",
      R"({"logs":{"descriptors":[]},"login":{"username":"admin","pwd":"s3cret"}})");
  ASSERT_EQ(Status(saved), 200);
  EXPECT_FALSE(fs::exists(tokenFile));
  testing::ForgetSetupSession(service.Port());
  EXPECT_EQ(Status(Get(service, "/tarnwick/rest/settings", {{"Cookie", setupCookie}})), 401);
  auto setup = Get(service, "/tarnwick/setup");
  EXPECT_EQ(Status(setup), 302);
  EXPECT_EQ(std::string(setup.response[http::field::location]), "/tarnwick/login");

  // A restart with a password writes no token, and removes one left over.
  ASSERT_EQ(service.Stop(), 0);
  tarnwick::testing::WriteFile(tokenFile, "left-over\n");
  ASSERT_TRUE(service.Start()) << service.Failure();
  EXPECT_FALSE(fs::exists(tokenFile));
  EXPECT_FALSE(Contains(service.Stdout(), "Open this link"));

  ASSERT_EQ(Status(browser.Login("admin", "s3cret")), 302);
  auto deleted = browser.PostJson(
      "/tarnwick/rest/settings",
      R"({"logs":{"descriptors":[]},"login":{"username":"","pwd":"","currentPwd":"s3cret"}})");
  ASSERT_EQ(Status(deleted), 200);
  ASSERT_TRUE(fs::exists(tokenFile));
  EXPECT_TRUE(Contains(service.Stdout(), "/tarnwick/?token=" + TokenOf(service) + "\n"));
  EXPECT_EQ(Status(Get(service, "/tarnwick/rest/settings")), 401);
  EXPECT_TRUE(service.OpenSetup());
  EXPECT_EQ(Status(Get(service, "/tarnwick/rest/settings")), 200);
  EXPECT_EQ(service.Stop(), 0);
}

// Another account of this machine reaches the loopback address too. Without
// the token, which it cannot read, it can neither read a file through the
// service nor set the password. Needs root, to make the account.
class OtherAccount {
 public:
  OtherAccount() {
    std::mt19937 rng{std::random_device{}()};
    name_ = "tw-setup-" + std::to_string(std::uniform_int_distribution<int>(10000, 99999)(rng));
    auto made = tarnwick::testing::RunToEnd({"/usr/sbin/useradd", "--system", "--no-create-home",
                                             "--shell", "/usr/sbin/nologin", name_});
    if (made.status != 0) {
      failure_ = "useradd: " + made.err;
      return;
    }
    passwd* entry = getpwnam(name_.c_str());
    if (entry == nullptr) {
      failure_ = "no passwd entry for " + name_;
      return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
  }
  ~OtherAccount() {
    if (uid_ != 0) (void)tarnwick::testing::RunToEnd({"/usr/sbin/userdel", name_});
  }
  bool Ready() const { return uid_ != 0; }
  const std::string& Failure() const { return failure_; }

  // Runs args as this account, with no supplementary groups.
  tarnwick::testing::RunResult Run(std::vector<std::string> args) const {
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                    "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
    all.insert(all.end(), args.begin(), args.end());
    return tarnwick::testing::RunToEnd(all);
  }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string failure_;
};

TEST(SetupE2E, AnotherLocalAccountCannotTakeTheFirstRun) {
  if (geteuid() != 0) GTEST_SKIP() << "making a second account needs root";
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs /usr/bin/python3 and setpriv";
  }
  OtherAccount other;
  if (!other.Ready()) GTEST_SKIP() << other.Failure();
  ServiceProcess service;
  // The folders may be passed through by anyone: only the token file's own
  // mode keeps the token from the other account.
  fs::permissions(service.Folder(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(service.DataPath(), fs::perms::others_exec, fs::perm_options::add);
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::string port = std::to_string(service.Port());

  auto read = other.Run({"/bin/cat", service.DataPath() + "/setup-token"});
  EXPECT_NE(read.status, 0);
  EXPECT_TRUE(Contains(read.err, "Permission denied")) << read.err;

  // What the review's attacker did: save a source of /etc/shadow and a
  // password of its own, then export the file; and the dashboard page.
  const std::string script = R"(
import http.client, sys
port = int(sys.argv[1])
def ask(method, target, body=None, headers={}):
    c = http.client.HTTPConnection("127.0.0.1", port)
    c.request(method, target, body=body, headers=headers)
    r = c.getresponse()
    r.read()
    print(method, target, r.status, r.getheader("Location") or "")
origin = {"Origin": "http://127.0.0.1:%d" % port, "Content-Type": "application/json"}
ask("POST", "/tarnwick/rest/settings", '{"logs":{"descriptors":[{"id":"","proto":"local","path":"/etc/shad*w",'
    '"server":"","port":0,"user":"","pwd":""}]},"login":{"username":"mallory","pwd":"mine"}}', origin)
ask("GET", "/tarnwick/rest/exportLog?id=log&file=/etc/shadow")
ask("GET", "/tarnwick")
ask("POST", "/tarnwick/setup", "token=guess", {"Origin": origin["Origin"], "Content-Type": "application/x-www-form-urlencoded"})
)";
  auto attack = other.Run({"/usr/bin/python3", "-c", script, port});
  ASSERT_EQ(attack.status, 0) << attack.err;
  EXPECT_EQ(attack.out,
            "POST /tarnwick/rest/settings 401 \n"
            "GET /tarnwick/rest/exportLog?id=log&file=/etc/shadow 401 \n"
            "GET /tarnwick 302 /tarnwick/setup\n"
            "POST /tarnwick/setup 200 \n");

  // Nothing was stored: the administrator, with the token, finds no source
  // and no login.
  auto settings = Get(service, "/tarnwick/rest/settings");
  ASSERT_EQ(Status(settings), 200);
  EXPECT_EQ(testing::JsonOf(settings).at("logs").at("descriptors").as_array().size(), 0u);
  EXPECT_EQ(testing::JsonOf(settings).at("login").at("pwd").as_bool(), false);
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace tarnwick::server
