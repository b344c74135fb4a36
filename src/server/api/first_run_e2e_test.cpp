// The first run end to end: until the account has a password, the real
// service answers only this machine by a loopback name; clients on the
// network come from a network namespace the test makes itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "testing/service_process.h"
#include "testing/subprocess.h"
#include "testing/test_browser.h"

namespace tarnwick::server {
namespace {

using testing::Exchange;
using testing::ServiceProcess;
using testing::TestBrowser;
namespace http = boost::beast::http;
using Headers = std::vector<std::pair<std::string, std::string>>;

using testing::Status;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string IpCommand() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// A network namespace with a veth pair of addresses of its own: the host
// end in this namespace (HostAddress), the peer end inside. Requests made
// through Fetch leave from inside, so the service sees them arrive from
// the network. Everything is deleted by the destructor; leftovers of a
// killed run under the same names are deleted first.
class NetworkNamespace {
 public:
  NetworkNamespace() {
    ip_ = IpCommand();
    if (ip_.empty()) {
      failure_ = "no ip command";
      return;
    }
    const int id = static_cast<int>(getpid());
    name_ = "tw-test-" + std::to_string(id);
    hostLink_ = "tw" + std::to_string(id % 100000) + "h";
    // A /30 of 10.213.0.0/16 chosen by the process id, so that runs side by
    // side do not meet.
    const int block = id % 16384;
    const std::string prefix = "10.213." + std::to_string(block / 64) + ".";
    hostAddress_ = prefix + std::to_string((block % 64) * 4 + 1);
    const std::string peerAddress = prefix + std::to_string((block % 64) * 4 + 2);
    const std::string peerLink = "tw" + std::to_string(id % 100000) + "p";
    cleanUp();
    const std::vector<std::vector<std::string>> steps = {
        {"netns", "add", name_},
        {"link", "add", hostLink_, "type", "veth", "peer", "name", peerLink},
        {"link", "set", peerLink, "netns", name_},
        {"addr", "add", hostAddress_ + "/30", "dev", hostLink_},
        {"link", "set", hostLink_, "up"},
        {"netns", "exec", name_, ip_, "addr", "add", peerAddress + "/30", "dev", peerLink},
        {"netns", "exec", name_, ip_, "link", "set", peerLink, "up"},
        {"netns", "exec", name_, ip_, "link", "set", "lo", "up"},
    };
    for (const auto& step : steps) {
      std::vector<std::string> args = {ip_};
      args.insert(args.end(), step.begin(), step.end());
      auto run = tarnwick::testing::RunToEnd(args);
      if (run.status != 0) {
        failure_ = "ip " + step[0] + " " + step[1] + ": " + run.err;
        return;
      }
    }
    ready_ = true;
  }
  ~NetworkNamespace() { cleanUp(); }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Failure() const { return failure_; }
  const std::string& HostAddress() const { return hostAddress_; }

  // One request from inside the namespace to the host end, on a thread of
  // its own that joins the namespace (a thread's namespace is its own).
  Exchange Fetch(int port, http::verb method, const std::string& target,
                 const Headers& headers = {}) {
    std::string path = "/run/netns/" + name_;
    std::string address = hostAddress_;
    std::packaged_task<Exchange()> task([path, address, port, method, target, headers] {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) close(fd);
        return Exchange{false, "cannot join " + path, {}};
      }
      close(fd);
      return testing::FetchAt(address, port, method, target, headers);
    });
    std::future<Exchange> result = task.get_future();
    std::thread thread(std::move(task));
    thread.join();
    return result.get();
  }

 private:
  void cleanUp() {
    if (ip_.empty() || name_.empty()) return;
    // Deleting the host end deletes its peer; deleting the namespace would
    // too, but only once nothing holds it.
    (void)tarnwick::testing::RunToEnd({ip_, "link", "del", hostLink_});
    (void)tarnwick::testing::RunToEnd({ip_, "netns", "del", name_});
  }

  std::string ip_;
  std::string name_;
  std::string hostLink_;
  std::string hostAddress_;
  std::string failure_;
  bool ready_ = false;
};

TEST(FirstRunE2E, OnLoopbackOnlyALoopbackHostNameGetsIn) {
  // A user without a password does not close anything: it logs in by
  // merely asking.
  ServiceProcess service;
  service.AddUser("admin", "");
  ASSERT_TRUE(service.Start()) << service.Failure();
  const std::string port = std::to_string(service.Port());
  struct Case {
    std::string target;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"/tarnwick/login", {{"Host", "localhost:" + port}}, 302},
      {"/tarnwick/login", {{"Host", "127.0.0.1:" + port}}, 302},
      {"/tarnwick/login", {{"Host", "[::1]:" + port}}, 302},
      {"/tarnwick/login", {{"Host", "evil.example:" + port}}, 403},
      {"/tarnwick", {{"Host", "evil.example"}}, 403},
      {"/", {{"Host", "evil.example"}}, 403},
      {"/tarnwick/rest/settings", {{"Host", "evil.example"}}, 403},
      {"/tarnwick/rest/settings",
       {{"Host", "localhost:" + port}, {"X-Forwarded-For", "10.0.0.7"}},
       403},
      {"/tarnwick/login", {{"Host", "localhost:" + port}, {"Forwarded", "for=10.0.0.7"}}, 403},
      {"/tarnwick/login", {{"Host", "localhost:" + port}, {"X-Real-IP", "10.0.0.7"}}, 403},
      {"/tarnwick/login",
       {{"Host", "localhost:" + port}, {"X-Forwarded-Host", "logs.example"}},
       403},
      {"/tarnwick/rest/settings",
       {{"Host", "localhost:" + port}, {"X-Forwarded-Proto", "https"}},
       403},
      {"/tarnwick", {{"Host", "localhost:" + port}, {"Via", "1.1 proxy.example"}}, 403},
      // The error page's style sheets stay reachable.
      {"/tarnwick/css/tarnwick.css", {{"Host", "evil.example"}}, 200},
  };
  for (const Case& c : cases) {
    Exchange exchange = testing::Fetch(service.Port(), http::verb::get, c.target, c.headers);
    ASSERT_TRUE(exchange.ok) << c.target << ": " << exchange.error;
    EXPECT_EQ(Status(exchange), c.status) << c.target << " " << c.headers[0].second;
    if (c.status != 403) continue;
    const std::string& body = exchange.response.body();
    if (c.target.starts_with("/tarnwick/rest/")) {
      EXPECT_EQ(body, "") << c.target;
    } else {
      EXPECT_TRUE(Contains(body, "Something Failed")) << body;
      EXPECT_TRUE(Contains(
          body, "Error 403: Forbidden. Set a password first: open http://localhost:" + port +
                    "/tarnwick on this machine, or through an SSH tunnel (ssh -L " + port +
                    ":localhost:" + port + " host)."))
          << body;
    }
  }
  EXPECT_EQ(service.Stop(), 0);
}

// A request names one host: with two Host headers, one check could read
// one and a proxy or the browser mean the other. Refused with or without a
// password.
TEST(FirstRunE2E, TwoHostHeadersAreRefused) {
  for (const char* password : {"", "s3cret"}) {
    ServiceProcess service;
    if (*password != 0) service.AddUser("admin", password);
    ASSERT_TRUE(service.Start()) << service.Failure();
    const std::string port = std::to_string(service.Port());
    // The setup session a browser of this machine would carry.
    const std::string setup = testing::WithSetupCookie(service.Port(), "");
    const std::string cookie = setup.empty() ? "" : "Cookie: " + setup + "\r\n";
    const std::string requests[] = {
        "GET /tarnwick/login HTTP/1.1\r\nHost: localhost:" + port + "\r\nHost: evil.example\r\n" +
            cookie + "\r\n",
        "GET /tarnwick/login HTTP/1.1\r\nHost: evil.example\r\nhost: localhost:" + port + "\r\n" +
            cookie + "\r\n",
        "GET /tarnwick/login HTTP/1.1\r\nHost: localhost:" + port + "\r\nHost: localhost:" + port +
            "\r\n" + cookie + "\r\n",
    };
    for (const std::string& request : requests) {
      auto answer = testing::FetchRaw(service.Port(), request);
      ASSERT_TRUE(answer.ok) << answer.error;
      EXPECT_EQ(Status(answer), 400) << "password '" << password << "': " << request;
    }
    // One Host header is answered as before.
    auto one = testing::FetchRaw(
        service.Port(),
        "GET /tarnwick/login HTTP/1.1\r\nHost: localhost:" + port + "\r\n" + cookie + "\r\n");
    EXPECT_EQ(Status(one), 200) << password;
    EXPECT_EQ(service.Stop(), 0);
  }
}

TEST(FirstRunE2E, WithAPasswordTheLoginDecidesAsBefore) {
  ServiceProcess service;
  service.AddUser("admin", "s3cret");
  ASSERT_TRUE(service.Start()) << service.Failure();
  Headers foreign = {{"Host", "evil.example"}};
  auto page = testing::Fetch(service.Port(), http::verb::get, "/tarnwick", foreign);
  EXPECT_EQ(Status(page), 302);
  EXPECT_EQ(page.response[http::field::location], "/tarnwick/login");
  EXPECT_EQ(
      Status(testing::Fetch(service.Port(), http::verb::get, "/tarnwick/rest/settings", foreign)),
      401);
  EXPECT_EQ(Status(testing::Fetch(service.Port(), http::verb::get, "/tarnwick/login", foreign)),
            200);
  EXPECT_EQ(service.Stop(), 0);
}

TEST(FirstRunE2E, TheNetworkWaitsUntilAPasswordIsSet) {
  if (geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
  NetworkNamespace ns;
  if (!ns.Ready()) GTEST_SKIP() << "no network namespace: " << ns.Failure();
  ServiceProcess service;
  ASSERT_TRUE(service.Start()) << service.Failure();
  const int port = service.Port();
  const std::string hint =
      "Set a password first: open http://localhost:" + std::to_string(port) + "/tarnwick";

  // From the network, whatever the Host header says.
  for (const std::string& host :
       {ns.HostAddress() + ":" + std::to_string(port), "localhost:" + std::to_string(port)}) {
    auto page = ns.Fetch(port, http::verb::get, "/tarnwick", {{"Host", host}});
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(Status(page), 403) << host;
    EXPECT_TRUE(Contains(page.response.body(), hint)) << page.response.body();
    auto rest = ns.Fetch(port, http::verb::get, "/tarnwick/rest/settings", {{"Host", host}});
    EXPECT_EQ(Status(rest), 403) << host;
    EXPECT_EQ(rest.response.body(), "");
  }
  EXPECT_EQ(Status(ns.Fetch(port, http::verb::get, "/tarnwick/images/favicon.ico")), 200);

  // This machine sets the password ...
  TestBrowser local(port);
  auto saved =
      local.PostJson("/tarnwick/rest/settings",
                     R"({"logs":{"descriptors":[]},"login":{"username":"admin","pwd":"s3cret"}})");
  ASSERT_EQ(Status(saved), 200);
  // ... and from then on the login decides, for the network too.
  auto page = ns.Fetch(port, http::verb::get, "/tarnwick");
  EXPECT_EQ(Status(page), 302);
  EXPECT_EQ(page.response[http::field::location], "/tarnwick/login");
  EXPECT_EQ(Status(ns.Fetch(port, http::verb::get, "/tarnwick/rest/settings")), 401);
  EXPECT_EQ(Status(ns.Fetch(port, http::verb::get, "/tarnwick/login")), 200);

  // Deleting the account (which takes its password) closes the network
  // again.
  TestBrowser admin(port);
  ASSERT_EQ(Status(admin.Login("admin", "s3cret")), 302);
  auto deleted = admin.PostJson(
      "/tarnwick/rest/settings",
      R"({"logs":{"descriptors":[]},"login":{"username":"","pwd":"","currentPwd":"s3cret"}})");
  ASSERT_EQ(Status(deleted), 200);
  ASSERT_EQ(testing::JsonOf(deleted).at("ok"), true);
  EXPECT_EQ(Status(ns.Fetch(port, http::verb::get, "/tarnwick")), 403);
  EXPECT_EQ(service.Stop(), 0);
}

}  // namespace
}  // namespace tarnwick::server
