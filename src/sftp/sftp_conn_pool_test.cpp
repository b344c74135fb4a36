// The connection pool and the SFTP client against a real sshd: reuse,
// simultaneous requests, dead connections, the idle limit, the release
// sweep, host keys, "~/" paths, pattern expansion and failed logins.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <thread>

#include "testing/sftp_test_util.h"

namespace tarnwick::sftp {
namespace {

using std::chrono::seconds;

class SftpConnPoolTest : public SftpServerTest {};

TEST_F(SftpConnPoolTest, SecondRequestReusesTheIdleConnection) {
  const std::string path = server_->WriteFile("reuse.log", "one\ntwo\n");
  auto first = pool_->GetConnection(Parameters(path));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  SftpConnection* held = first->get();
  pool_->addToPool(std::move(*first));
  EXPECT_EQ(pool_->IdleCount(Parameters(path).key()), 1u);

  auto second = pool_->GetConnection(Parameters(path));
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_EQ(second->get(), held);
  EXPECT_EQ(pool_->IdleCount(Parameters(path).key()), 0u);
  EXPECT_EQ(Handshakes(), 1u);
  pool_->addToPool(std::move(*second));
}

TEST_F(SftpConnPoolTest, SimultaneousRequestsOpenTwoAndTheOlderIsReusedFirst) {
  const std::string path = server_->WriteFile("twice.log", "line\n");
  std::unique_ptr<SftpConnection> a, b;
  std::thread other([&] {
    auto got = pool_->GetConnection(Parameters(path));
    if (got) b = std::move(*got);
  });
  auto got = pool_->GetConnection(Parameters(path));
  other.join();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  a = std::move(*got);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a.get(), b.get());
  SftpConnection* older = a.get();
  pool_->addToPool(std::move(a));
  pool_->addToPool(std::move(b));
  EXPECT_EQ(pool_->IdleCount(Parameters(path).key()), 2u);
  auto next = pool_->GetConnection(Parameters(path));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->get(), older);
  EXPECT_EQ(Handshakes(), 2u);
}

TEST_F(SftpConnPoolTest, OtherUserOrPasswordGetsItsOwnConnection) {
  const std::string path = server_->WriteFile("keys.log", "line\n");
  auto good = pool_->GetConnection(Parameters(path));
  ASSERT_TRUE(good.has_value());
  pool_->addToPool(std::move(*good));

  SftpParameters wrong = Parameters(path);
  wrong.password = "not-the-password-42";
  auto refused = pool_->GetConnection(wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("ssh login to 127.0.0.1:"), std::string::npos)
      << refused.error().Message();
  EXPECT_EQ(refused.error().Message().find(wrong.password), std::string::npos);
  EXPECT_EQ(pool_->IdleCount(Parameters(path).key()), 1u);  // not taken for the other key
  EXPECT_EQ(LogText().find(wrong.password), std::string::npos);
  EXPECT_EQ(LogText().find(server_->Password()), std::string::npos);
}

TEST_F(SftpConnPoolTest, DeadIdleConnectionIsReplacedWithoutError) {
  const std::string path = server_->WriteFile("restart.log", "before\n");
  auto first = pool_->GetConnection(Parameters(path));
  ASSERT_TRUE(first.has_value());
  pool_->addToPool(std::move(*first));
  ASSERT_TRUE(server_->Restart(false));

  auto again = pool_->GetConnection(Parameters(path));
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_TRUE((*again)->isOpen());
  EXPECT_EQ(Handshakes(), 2u);
  EXPECT_EQ(pool_->IdleCount(Parameters(path).key()), 0u);
}

TEST_F(SftpConnPoolTest, TwentyFirstIdleConnectionPushesOutTheOldest) {
  const std::string path = server_->WriteFile("many.log", "line\n");
  std::vector<std::unique_ptr<SftpConnection>> held;
  for (size_t i = 0; i <= SftpConnPool::kMaxIdlePerKey; ++i) {
    auto got = pool_->GetConnection(Parameters(path));
    ASSERT_TRUE(got.has_value()) << "connection " << i << ": " << got.error().Message();
    held.push_back(std::move(*got));
  }
  std::vector<SftpConnection*> order;
  for (auto& connection : held) {
    order.push_back(connection.get());
    pool_->addToPool(std::move(connection));
  }
  const std::string key = Parameters(path).key();
  EXPECT_EQ(pool_->IdleCount(key), SftpConnPool::kMaxIdlePerKey);
  // Handed out oldest first: the second one handed back comes first.
  auto next = pool_->GetConnection(Parameters(path));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->get(), order[1]);
}

TEST_F(SftpConnPoolTest, SweepClosesConnectionsIdleTooLongOrFromTheFuture) {
  struct Case {
    const char* name;
    seconds sweepAfter;  // sweep at lastAccess + this
    bool released;
  } cases[] = {
      {"fresh", seconds(30), false},
      {"just at the limit", seconds(60), false},
      {"idle too long", seconds(61), true},
      {"clock went back", seconds(-5), true},
  };
  const std::string path = server_->WriteFile("sweep.log", "line\n");
  const std::string key = Parameters(path).key();
  for (const Case& c : cases) {
    auto got = pool_->GetConnection(Parameters(path));
    ASSERT_TRUE(got.has_value()) << c.name;
    const auto lastAccess = (*got)->lastAccess;
    pool_->addToPool(std::move(*got));
    pool_->releaseUnusedConnections(lastAccess + c.sweepAfter);
    EXPECT_EQ(pool_->IdleCount(key), c.released ? 0u : 1u) << c.name;
  }
  const std::string log = LogText();
  EXPECT_NE(
      log.find("Removing connection from pool: sftp://" + server_->User() + ":******@127.0.0.1:"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find(server_->Password()), std::string::npos);
}

TEST_F(SftpConnPoolTest, ReleaseTaskRunsOnTheExecutorAndCloseStopsIt) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  pool_->StartReleaseTask(io.get_executor(), io.get_executor());
  pool_->Close();  // acknowledged by the task, or the deadline passes
  pool_->Close();  // a second Close does nothing
  work.reset();
  runner.join();
  SUCCEED();
}

TEST_F(SftpConnPoolTest, ReleaseAllClosesEveryIdleConnection) {
  const std::string a = server_->WriteFile("a.log", "a\n");
  const std::string b = server_->WriteFile("b.log", "b\n");
  for (const std::string& path : {a, b}) {
    auto got = pool_->GetConnection(Parameters(path));
    ASSERT_TRUE(got.has_value());
    pool_->addToPool(std::move(*got));
  }
  pool_->ReleaseAll();
  EXPECT_EQ(pool_->IdleCount(Parameters(a).key()), 0u);
  EXPECT_EQ(pool_->IdleCount(Parameters(b).key()), 0u);
}

TEST_F(SftpConnPoolTest, HomeRelativePathOpensInTheLoginFolder) {
  server_->WriteFile("home.log", "from home\n");
  const std::string relative = server_->HomeRelativeFolder() + "/home.log";
  auto got = pool_->GetConnection(Parameters(relative));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  Result<int64_t> size = (*got)->File()->Size();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 10);
  EXPECT_NE(Parameters(relative).key().find("/~/"),
            std::string::npos);  // the key keeps the path as given
}

TEST_F(SftpConnPoolTest, MissingFileFailsWithTheServersAnswer) {
  auto got = pool_->GetConnection(Parameters(server_->Folder() + "/absent.log"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Kind(), ErrorKind::kNotFound) << got.error().Message();
  EXPECT_NE(got.error().Message().find("absent.log"), std::string::npos);
}

TEST_F(SftpConnPoolTest, FirstHostKeyIsTrustedAndAChangedOneRefused) {
  // A server of its own: its key changes in this test.
  std::string why;
  auto server = testing::TestSshServer::Start(&why);
  ASSERT_TRUE(server) << why;
  const std::string path = server->WriteFile("keyed.log", "line\n");
  SftpParameters parameters{"127.0.0.1", server->Port(), server->User(), server->Password(), path};

  auto first = pool_->GetConnection(parameters);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  const std::string recorded = testing::ReadFile(options_.knownHostsFile);
  EXPECT_NE(recorded.find("[127.0.0.1]:" + std::to_string(server->Port()) + " ssh-ed25519 "),
            std::string::npos)
      << recorded;
  struct stat info {};
  ASSERT_EQ(::stat(options_.knownHostsFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(LogText().find("WARN"), std::string::npos);
  EXPECT_NE(LogText().find("Connect SSH: [127.0.0.1]:" + std::to_string(server->Port()) +
                           " ssh-ed25519 AAAA"),
            std::string::npos)
      << LogText();
  first->reset();

  ASSERT_TRUE(server->Restart(true));
  auto refused = pool_->GetConnection(parameters);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(
      refused.error().Message().find("host key of 127.0.0.1:" + std::to_string(server->Port())),
      std::string::npos)
      << refused.error().Message();
  EXPECT_EQ(refused.error().Message().find(server->Password()), std::string::npos);
  EXPECT_EQ(testing::ReadFile(options_.knownHostsFile), recorded);  // the recorded key stays

  // Once the entry is removed, the new key is trusted.
  ASSERT_EQ(::unlink(options_.knownHostsFile.c_str()), 0);
  auto again = pool_->GetConnection(parameters);
  EXPECT_TRUE(again.has_value()) << again.error().Message();
}

// Larger than any folder these tests make.
constexpr ListingBudget kAmpleBudget{100000, int64_t{1} << 30};

TEST_F(SftpConnPoolTest, ExpandPatternOnTheServer) {
  namespace fs = std::filesystem;
  const std::string dir = server_->Folder() + "/patterns";
  fs::create_directories(dir + "/sub.log");
  fs::create_directories(dir + "/deeper");
  server_->WriteFile("patterns/a.log", "a\n");
  server_->WriteFile("patterns/b.log", "b\n");
  server_->WriteFile("patterns/c.txt", "c\n");
  server_->WriteFile("patterns/.hidden.log", "h\n");
  server_->WriteFile("patterns/deeper/d.log", "d\n");
  fs::create_symlink(dir + "/a.log", dir + "/link.log");

  auto client = SftpClient::Connect(
      {"127.0.0.1", server_->Port(), server_->User(), server_->Password()}, options_, Logger());
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  struct Case {
    std::string pattern;
    std::vector<std::string> want;
  } cases[] = {
      {dir + "/*.log", {dir + "/a.log", dir + "/b.log", dir + "/link.log", dir + "/sub.log"}},
      {dir + "/?.log", {dir + "/a.log", dir + "/b.log"}},
      {dir + "/[ab].log", {dir + "/a.log", dir + "/b.log"}},
      {dir + "/*/d.log", {dir + "/deeper/d.log"}},
      {dir + "/", {dir + "/"}},
      {dir + "/c.txt", {dir + "/c.txt"}},
      {dir + "/none.txt", {}},
      {dir + "/*.none", {}},
      {server_->HomeRelativeFolder().substr(2) + "/patterns/*.txt",
       {server_->HomeRelativeFolder().substr(2) + "/patterns/c.txt"}},
  };
  for (const Case& c : cases) {
    auto matches = (*client)->ExpandPattern(c.pattern, kAmpleBudget);
    ASSERT_TRUE(matches.has_value()) << c.pattern;
    EXPECT_EQ(*matches, c.want) << c.pattern;
  }
}

// Every entry a folder names counts against one budget for the whole
// expansion, "." and ".." too; past it the expansion fails and keeps
// nothing.
TEST_F(SftpConnPoolTest, ExpandPatternStopsAtItsBudget) {
  namespace fs = std::filesystem;
  fs::create_directories(server_->Folder() + "/budget/one");
  fs::create_directories(server_->Folder() + "/budget/two");
  for (const char* name : {"one/a.log", "one/b.log", "two/c.log", "two/d.log"}) {
    server_->WriteFile(std::string("budget/") + name, "x\n");
  }
  auto client = SftpClient::Connect(
      {"127.0.0.1", server_->Port(), server_->User(), server_->Password()}, options_, Logger());
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  const std::string dir = server_->Folder() + "/budget";
  struct Case {
    std::string pattern;
    ListingBudget limits;
    std::string error;  // empty: the expansion succeeds
  } cases[] = {
      {dir + "/one/*.log", {4, 1 << 20}, ""},  // ".", "..", a.log, b.log
      {dir + "/one/*.log", {3, 1 << 20}, "The listing has more than 3 entries"},
      {dir + "/*/*.log",
       {9, 1 << 20},
       "The listing has more than 9 entries"},  // 4 + 4 + 4 over three folders
      {dir + "/one/*.log", {100, 20}, "The listing is longer than 20 bytes"},
  };
  for (const Case& c : cases) {
    auto matches = (*client)->ExpandPattern(c.pattern, c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(matches.has_value()) << c.pattern << ": " << matches.error().Message();
      EXPECT_EQ(matches->size(), 2u) << c.pattern;
    } else {
      ASSERT_FALSE(matches.has_value()) << c.pattern;
      EXPECT_EQ(matches.error().Message(), c.error) << c.pattern;
      EXPECT_TRUE(matches.error().Is(ErrorKind::kTooLarge)) << c.pattern;
    }
  }
}

}  // namespace
}  // namespace tarnwick::sftp
