// SSH sources end to end: the real service against a real sshd on
// 127.0.0.1. Pages and searches are read in place over SFTP, a follower
// sees the file grow on the server, an export goes through the cache, a
// folder source lists and opens its files, and a wrong password ends in
// the user log without anything hanging.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "testing/http_test_client.h"
#include "testing/service_process.h"
#include "testing/ssh_server.h"
#include "testing/ws_test_client.h"

namespace tarnwick::server {
namespace {

using testing::Fetch;
using testing::ServiceProcess;
using testing::WsClient;
namespace http = boost::beast::http;
namespace json = boost::json;
using namespace std::chrono_literals;

using testing::Query;

// Both bounds are included, and every tenth line is an ERROR. The tests take byte offsets from the
// size of this text: Lines(1, 3) is three lines of 12 bytes with their newlines, so 36.
std::string Lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i)
    text += "line " + std::to_string(i) + (i % 10 == 0 ? " ERROR" : " INFO") + "\n";
  return text;
}

// One sshd and one service serve all tests of this suite, so what a test does to a file stays for
// the next. FollowsTheFileAsItGrows adds a line to app.log, which is why the test that expects
// exactly a hundred lines is defined before it.
class SshSources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite owns the server through a raw pointer until TearDownTestSuite. Without a server
    // the pointer is null and the rest of the set-up is left out; SetUp then skips each test with
    // the text in skip_.
    ssh_ = tarnwick::testing::TestSshServer::Start(&skip_).release();
    if (ssh_ == nullptr) return;
    app_ = ssh_->WriteFile("app.log", Lines(1, 100));
    std::filesystem::create_directories(ssh_->Folder() + "/many");
    ssh_->WriteFile("many/a.log", "alpha INFO\n");
    ssh_->WriteFile("many/b.log", "beta WARN\n");
    ssh_->WriteFile("many/c.txt", "not listed\n");

    // Comes after the sshd because the sources below need its port, user and password.
    service_ = new ServiceProcess();
    auto source = [](std::string path, std::string password) {
      sources::LogDescriptor descriptor;
      descriptor.protocol = sources::LogProtocol::kSsh;
      descriptor.path = std::move(path);
      descriptor.server = "127.0.0.1";
      descriptor.port = ssh_->Port();
      descriptor.user = ssh_->User();
      descriptor.password = std::move(password);
      return descriptor;
    };
    ids_ = service_->AddSources({
        source(app_, ssh_->Password()),                            // 0: one file
        source(ssh_->Folder() + "/many/*.log", ssh_->Password()),  // 1: a pattern
        source(app_, "not-the-password-3"),                        // 2: a wrong password
        source(ssh_->Folder() + "/many/", ssh_->Password()),       // 3: a folder
    });
    ASSERT_TRUE(service_->Start()) << service_->Failure();
  }
  // The service goes before the server it connects to. When no sshd could be started both pointers
  // are null and the deletes do nothing.
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete ssh_;
    ssh_ = nullptr;
  }
  void SetUp() override {
    if (ssh_ == nullptr) GTEST_SKIP() << skip_;
  }

  // Takes params by value, so the id and file are added to a copy and a caller's table of cases
  // stays as it is. It expects status 200 for refusals as well: those are told by "ok" and
  // "reason" in the body.
  static json::object GetLines(const std::string& id, const std::string& file,
                               std::vector<std::pair<std::string, std::string>> params) {
    params.push_back({"id", id});
    params.push_back({"file", file});
    auto answer =
        Fetch(service_->Port(), http::verb::post, "/tarnwick/rest/getLines" + Query(params));
    EXPECT_EQ(answer.response.result_int(), 200) << answer.error;
    return json::parse(answer.response.body()).as_object();
  }
  static std::vector<std::string> Values(json::object page) {
    std::vector<std::string> values;
    // A refused page has "lines" null, where as_array would throw; it gives an empty list instead.
    // The object is taken by value because its operator[] is not const: it inserts a null for a
    // key that is not there.
    if (!page["lines"].is_array()) return values;
    for (const json::value& line : page["lines"].as_array())
      values.emplace_back(line.at("v").as_string());
    return values;
  }

  static inline tarnwick::testing::TestSshServer* ssh_ = nullptr;
  static inline std::string skip_;
  static inline ServiceProcess* service_ = nullptr;
  static inline std::string app_;
  static inline std::vector<std::string> ids_;
};

TEST_F(SshSources, PagesAndSearchesInPlace) {
  const std::string middle = std::to_string(Lines(1, 45).size());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> want;
  } cases[] = {
      {"first page",
       {{"lineCount", "2"}, {"from", "0"}, {"action", "forward"}},
       {"line 1 INFO", "line 2 INFO"}},
      {"last page",
       {{"lineCount", "2"}, {"from", "0"}, {"action", "end"}},
       {"line 99 INFO", "line 100 ERROR"}},
      {"search forward",
       {{"lineCount", "1"}, {"from", middle}, {"action", "searchForward"}, {"search", "ERROR"}},
       {"line 50 ERROR"}},
      {"search backward",
       {{"lineCount", "1"}, {"from", middle}, {"action", "searchBackward"}, {"search", "error"}},
       {"line 40 ERROR"}},
      {"regular expression",
       {{"lineCount", "1"},
        {"from", "0"},
        {"action", "searchForward"},
        {"search", "line 7[0-9] E"},
        {"regex", "true"}},
       {"line 70 ERROR"}},
  };
  for (const Case& c : cases) {
    json::object page = GetLines(ids_[0], app_, c.params);
    EXPECT_TRUE(page["ok"].as_bool()) << c.name << ": " << json::serialize(page);
    EXPECT_EQ(Values(page), c.want) << c.name;
    EXPECT_EQ(page["size"].as_int64(), static_cast<int64_t>(Lines(1, 100).size())) << c.name;
  }
  // A file the source does not name is not read.
  json::object foreign = GetLines(ids_[0], "/etc/passwd", {{"lineCount", "2"}, {"from", "0"}});
  EXPECT_EQ(json::serialize(foreign), R"({"ok":false,"reason":"notFound","lines":null,"size":0})");
}

TEST_F(SshSources, FollowsTheFileAsItGrows) {
  WsClient client(
      service_->Port(),
      "/tarnwick/rest/tail" + Query({{"id", ids_[0]}, {"file", app_}, {"lineCount", "2"}}));
  ASSERT_TRUE(client.Open()) << client.RefusalStatus();
  // The opening page has to be read before the file grows, so that the new line arrives in a
  // message of its own.
  auto first = client.ReadText(10s);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("v":"line 100 ERROR")"), std::string::npos) << *first;
  ssh_->AppendFile("app.log", "line 101 WARN\n");
  auto next = client.ReadText(10s);
  ASSERT_TRUE(next);
  EXPECT_NE(next->find(R"({"v":"line 101 WARN","l":"W")"), std::string::npos) << *next;
  client.Close();
}

// A pattern lists what matches it; a folder lists its log files, as a local
// folder does. Either opens a listed file and nothing else.
TEST_F(SshSources, PatternAndFolderSourcesListAndOpenTheirFiles) {
  for (const std::string& id : {ids_[1], ids_[3]}) {
    auto listed =
        Fetch(service_->Port(), http::verb::post, "/tarnwick/rest/listFiles" + Query({{"id", id}}));
    ASSERT_EQ(listed.response.result_int(), 200);
    // The first answer may find the listing still running.
    json::object listing = json::parse(listed.response.body()).as_object();
    // Asks again every 50 ms until the listing is ready, for at most 20 seconds. If the time runs
    // out the loop just ends, and the comparison below fails and shows the last answer.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         !listing["ready"].as_bool() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(50ms);
      listed = Fetch(service_->Port(), http::verb::post,
                     "/tarnwick/rest/listFiles" + Query({{"id", id}}));
      listing = json::parse(listed.response.body()).as_object();
    }
    EXPECT_EQ(json::serialize(listing),
              R"({"ok":true,"ready":true,"reason":"","files":["a.log","b.log"]})")
        << id;

    json::object page =
        GetLines(id, ssh_->Folder() + "/many/b.log", {{"lineCount", "5"}, {"from", "0"}});
    EXPECT_EQ(Values(page), std::vector<std::string>{"beta WARN"}) << id;
    // c.txt exists in the same folder and the login could read it, but it is not in the listing,
    // so it gets the same reason as a file that does not exist.
    json::object unlisted =
        GetLines(id, ssh_->Folder() + "/many/c.txt", {{"lineCount", "5"}, {"from", "0"}});
    EXPECT_EQ(unlisted["reason"].as_string(), "notFound") << id;
  }
}

TEST_F(SshSources, ExportDownloadsThroughTheCache) {
  auto answer = Fetch(service_->Port(), http::verb::get,
                      "/tarnwick/rest/exportLog" + Query({{"id", ids_[0]}, {"file", app_}}));
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.response.result_int(), 200);
  // Compares the beginning only, which holds whether or not the follower test has already added
  // its line to app.log.
  EXPECT_EQ(answer.response.body().substr(0, Lines(1, 3).size()), Lines(1, 3));
  EXPECT_NE(std::string(answer.response[http::field::content_disposition]).find("app.log"),
            std::string::npos);
}

TEST_F(SshSources, WrongPasswordIsReportedInTheUserLog) {
  // The browser gets the same answer as for a file the source does not name; the failed login
  // shows up only in the user log.
  json::object page = GetLines(ids_[2], app_, {{"lineCount", "2"}, {"from", "0"}});
  EXPECT_EQ(json::serialize(page), R"({"ok":false,"reason":"notFound","lines":null,"size":0})");
  const std::string userLog = service_->UserLog();
  EXPECT_NE(userLog.find("Log file 'ssh:127.0.0.1" + app_ +
                         "' could not be opened: ssh login to 127.0.0.1:"),
            std::string::npos)
      << userLog;
  // Neither the refused password nor, in the service log, the right one may be written out.
  EXPECT_EQ(userLog.find("not-the-password-3"), std::string::npos);
  EXPECT_EQ(service_->ServiceLog().find("not-the-password-3"), std::string::npos);
  EXPECT_EQ(service_->ServiceLog().find(ssh_->Password()), std::string::npos);
}

// A followed file over SSH while its server goes away: each test has its
// own sshd to stop and its own service.
class SshFollowOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_ = tarnwick::testing::TestSshServer::Start(&skip_);
    if (ssh_ == nullptr) GTEST_SKIP() << skip_;
    app_ = ssh_->WriteFile("app.log", Lines(1, 3));
  }
  // The variable belongs to the whole test process, so a value left behind would still be set when
  // the next test starts its service.
  void TearDown() override { unsetenv(kGraceVariable); }

  // The service, with the grace of failing reads shortened when asked.
  void startService(const char* graceMs = nullptr) {
    // Has to be set before Start, since a change to this process's environment does not reach a
    // child that already runs.
    if (graceMs != nullptr) setenv(kGraceVariable, graceMs, 1);
    sources::LogDescriptor descriptor;
    descriptor.protocol = sources::LogProtocol::kSsh;
    descriptor.path = app_;
    descriptor.server = "127.0.0.1";
    descriptor.port = ssh_->Port();
    descriptor.user = ssh_->User();
    descriptor.password = ssh_->Password();
    id_ = service_.AddSources({descriptor})[0];
    ASSERT_TRUE(service_.Start()) << service_.Failure();
  }
  // Opens a follower and takes its opening page off the socket, so the next ReadText of a test
  // sees only what happened afterwards. The checks are EXPECT because a function that returns a
  // value cannot use ASSERT; hence the test of first before it is dereferenced.
  std::unique_ptr<WsClient> follow() {
    auto client = std::make_unique<WsClient>(
        service_.Port(),
        "/tarnwick/rest/tail" + Query({{"id", id_}, {"file", app_}, {"lineCount", "2"}}));
    EXPECT_TRUE(client->Open()) << client->RefusalStatus();
    auto first = client->ReadText(10s);
    EXPECT_TRUE(first);
    if (first) {
      EXPECT_NE(first->find(R"("v":"line 3 INFO")"), std::string::npos) << *first;
    }
    return client;
  }

  static constexpr const char* kGraceVariable = "TARNWICK_FOLLOW_GRACE_MS";
  std::unique_ptr<tarnwick::testing::TestSshServer> ssh_;
  std::string skip_;
  std::string app_;
  ServiceProcess service_;
  std::string id_;
};

// sshd restarts: the follower's connection died with it; the follower takes
// a new one from the pool and goes on where it was.
TEST_F(SshFollowOutage, FollowerReconnectsWhenSshdReturns) {
  startService();
  auto client = follow();
  ssh_->Stop();
  ASSERT_TRUE(ssh_->Restart(false));
  ssh_->AppendFile("app.log", "line 4 WARN\n");
  auto next = client->ReadText(20s);
  ASSERT_TRUE(next);
  // The three old lines fill bytes 0 to 35, so the new one starts at 36. Its text is 11 bytes
  // long, which makes 46 its last byte, and the newline at 47 brings the size to 48. The exact
  // match also shows that no earlier line is sent again after the reconnect.
  EXPECT_EQ(
      *next,
      R"({"ok":true,"reason":"","lines":[{"v":"line 4 WARN","l":"W","s":36,"e":46}],"size":48})");
  client->Close();
}

// sshd stays away past the grace: the page is told why and the socket
// closes with a reason, instead of pinging a follow that is dead.
TEST_F(SshFollowOutage, FollowEndsWithAReasonWhenSshdStaysAway) {
  // A grace of 300 ms lets the follow give up well within the 20 seconds the read below waits.
  startService("300");
  auto client = follow();
  ssh_->Stop();
  auto failed = client->ReadText(20s);
  ASSERT_TRUE(failed);
  json::object message = json::parse(*failed).as_object();
  EXPECT_EQ(message["ok"], false);
  EXPECT_EQ(message["reason"], "followFailed");
  EXPECT_TRUE(message["msg"].as_string().starts_with("Could not read the log: ")) << *failed;
  // The text after the fixed beginning describes the failure to the browser, so it must not carry
  // the password of the source.
  EXPECT_EQ(failed->find(ssh_->Password()), std::string::npos);
  // No further text may follow the reason, only the close. 1011 is the WebSocket code for a server
  // that met an unexpected condition, which a page can tell from a normal end.
  EXPECT_FALSE(client->ReadText(10s));
  EXPECT_TRUE(client->Closed());
  EXPECT_EQ(client->CloseCode(), 1011);
}

}  // namespace
}  // namespace tarnwick::server
