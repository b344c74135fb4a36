// How a search ends, over real HTTP against a server started in-process on
// 127.0.0.1: found nothing, cancelled by a client that hung up, out of
// time, and a file whose reads fail. The searched file is the user-log
// source ("log"), whose path in the data folder each case points where it
// needs: a text file; a sparse file of 256 GiB without a line end (a search
// that does not end by itself); /proc/self/mem, a regular file whose read
// at offset 0 fails (EIO).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "logging/manager.h"
#include "server/admin_server.h"
#include "server/http/http_types.h"
#include "testing/http_test_client.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SearchServer {
 public:
  explicit SearchServer(std::chrono::milliseconds searchDeadline) {
    char pattern[] = "/tmp/tarnwick-search-XXXXXX";
    base_ = mkdtemp(pattern);
    fs::create_directories(base_ + "/data");
    auto service = logging::Manager::NewFile(
        base_ + "/tarnwick.log",
        {{"tarnwick", "Tarnwick", logging::kDebug}, {"admin", "Admin", logging::kDebug}});
    serviceLog_ = std::move(*service);
    auto user =
        logging::Manager::NewFile(base_ + "/user-log.txt", {{"user", "User", logging::kDebug}});
    userLog_ = std::move(*user);
    AdminParams params;
    params.devMode = true;
    params.dataPath = base_ + "/data";
    params.version = "2.0.66";
    params.webStaticPath = base_;
    params.port = 0;
    params.bindAddress = "127.0.0.1";
    params.logManager = serviceLog_.get();
    params.userLogger = userLog_->ForCategory("user");
    params.searchDeadline = searchDeadline;
    auto admin = NewAdmin(std::move(params));
    if (!admin) {
      ADD_FAILURE() << admin.error().Message();
      return;
    }
    admin_ = std::move(*admin);
    EXPECT_TRUE(admin_->Start());
    port_ = admin_->Port();
    std::string why;
    EXPECT_TRUE(testing::OpenSetupSession(port_, base_ + "/data", &why)) << why;
  }
  ~SearchServer() {
    testing::ForgetSetupSession(port_);
    admin_.reset();
    fs::remove_all(base_);
  }

  // Points the searched path at a new file, folder or link.
  std::string Searched() const { return base_ + "/data/user.log"; }
  void Clear() const { fs::remove_all(Searched()); }

  static std::string Body(const std::string& search) {
    return "id=log&file=&lineCount=5&from=0&action=searchForward&search=" + search;
  }
  testing::Exchange Search(const std::string& search) const {
    return testing::Fetch(port_, http::verb::post, "/tarnwick/rest/getLines",
                          {{"Content-Type", "application/x-www-form-urlencoded"}}, Body(search));
  }
  std::string UserLog() const { return ReadAll(base_ + "/user-log.txt"); }
  // Waits, within a bounded time, until the user log holds text.
  bool WaitForUserLog(const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (UserLog().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::string base_;
  std::unique_ptr<logging::Manager> serviceLog_;
  std::unique_ptr<logging::Manager> userLog_;
  std::unique_ptr<AdminServer> admin_;
  int port_ = 0;
};

TEST(SearchOutcomeTest, NotFoundIsAnEmptyPageAndReadErrorsAreReported) {
  SearchServer server(60s);
  struct Case {
    const char* name;
    void (*prepare)(const std::string& path);
    const char* search;
    const char* answer;   // a part of the JSON answer
    const char* userLog;  // a part of the user-log line; "" for none
  };
  const Case cases[] = {
      {"found", [](const std::string& path) { std::ofstream(path) << "alpha\nbeta\n"; }, "beta",
       R"("ok":true,"reason":"","lines":[{"v":"beta")", ""},
      {"not found", [](const std::string& path) { std::ofstream(path) << "alpha\nbeta\n"; },
       "gamma", R"("ok":true,"reason":"","lines":[])", ""},
      {"read error", [](const std::string& path) { fs::create_symlink("/proc/self/mem", path); },
       "gamma",
       R"({"ok":false,"reason":"notFound","lines":null,"size":0,"transient":true,"cause":"read )",
       "' failed: read "},
  };
  for (const Case& c : cases) {
    server.Clear();
    c.prepare(server.Searched());
    const std::string logBefore = server.UserLog();
    auto exchange = server.Search(c.search);
    ASSERT_TRUE(exchange.ok) << c.name << ": " << exchange.error;
    EXPECT_EQ(exchange.response.result_int(), 200) << c.name;
    EXPECT_NE(exchange.response.body().find(c.answer), std::string::npos)
        << c.name << ": " << exchange.response.body();
    const std::string written = server.UserLog().substr(logBefore.size());
    if (*c.userLog == '\0') {
      EXPECT_EQ(written, "") << c.name;
    } else {
      EXPECT_NE(written.find("Search in log file '"), std::string::npos)
          << c.name << ": " << written;
      EXPECT_NE(written.find(c.userLog), std::string::npos) << c.name << ": " << written;
    }
  }
}

TEST(SearchOutcomeTest, ClientHangingUpCancelsTheSearch) {
  SearchServer server(60s);
  std::ofstream(server.Searched()).close();
  fs::resize_file(server.Searched(), uintmax_t{256} << 30);  // sparse: zeros, no line ends
  {
    testing::RawConnection connection(server.port_);
    const std::string body = SearchServer::Body("x");
    ASSERT_TRUE(
        connection.Send("POST /tarnwick/rest/getLines HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Cookie: " +
                        testing::WithSetupCookie(server.port_, "") +
                        "\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body));
  }  // hangs up
  EXPECT_TRUE(server.WaitForUserLog("' was cancelled.")) << server.UserLog();
}

TEST(SearchOutcomeTest, DeadlineEndsTheSearchAsAFailure) {
  SearchServer server(0ms);
  std::ofstream(server.Searched()) << "alpha\nbeta\n";
  auto exchange = server.Search("x");
  ASSERT_TRUE(exchange.ok) << exchange.error;
  // A deadline may pass (the page offers to search again).
  EXPECT_EQ(exchange.response.body(),
            R"({"ok":false,"reason":"notFound","lines":null,"size":0,"transient":true,)"
            R"("cause":"The search gave up after 0 seconds, before the end of the file."})");
  EXPECT_NE(server.UserLog().find("' gave up after 0 seconds, before the end of the file."),
            std::string::npos)
      << server.UserLog();
}

// An expression that does not compile is the user's typing, not a search
// that found nothing: 400, with RE2's reason, in either direction; the
// user log is left alone. The same text without regex is plain text.
TEST(SearchOutcomeTest, InvalidExpressionIsRefusedWithItsReason) {
  SearchServer server(60s);
  std::ofstream(server.Searched()) << "alpha\na.c[ here\n";
  struct Case {
    const char* body;
    int status;
    const char* answer;  // a part of the JSON answer
  };
  const Case cases[] = {
      {"action=searchForward&regex=true&search=a.c%5B", 400,
       R"({"ok":false,"reason":"invalidRegex","msg":"missing ]: [","lines":null,"size":0})"},
      {"action=searchBackward&regex=true&search=a.c%5B", 400,
       R"("reason":"invalidRegex","msg":"missing ]: [")"},
      {"action=searchForward&regex=true&search=(x", 400, R"("msg":"missing ): (x")"},
      {"action=searchForward&regex=false&search=a.c%5B", 200,
       R"("ok":true,"reason":"","lines":[{"v":"a.c[ here")"},
      {"action=searchForward&regex=true&search=a.c%5Bx%5D", 200,
       R"("ok":true,"reason":"","lines":[])"},
      {"action=forward&regex=true&search=a.c%5B", 200,
       R"("ok":true,"reason":"","lines":[{"v":"alpha")"},
  };
  const std::string logBefore = server.UserLog();
  for (const Case& c : cases) {
    const std::string body = std::string("id=log&file=&lineCount=5&from=0&") + c.body;
    auto exchange = testing::Fetch(server.port_, http::verb::post, "/tarnwick/rest/getLines",
                                   {{"Content-Type", "application/x-www-form-urlencoded"}}, body);
    ASSERT_TRUE(exchange.ok) << c.body << ": " << exchange.error;
    EXPECT_EQ(exchange.response.result_int(), c.status) << c.body;
    EXPECT_EQ(exchange.response[http::field::content_type], "application/json; charset=UTF-8")
        << c.body;
    EXPECT_NE(exchange.response.body().find(c.answer), std::string::npos)
        << c.body << ": " << exchange.response.body();
  }
  EXPECT_EQ(server.UserLog(), logBefore);
}

}  // namespace
}  // namespace tarnwick::server
