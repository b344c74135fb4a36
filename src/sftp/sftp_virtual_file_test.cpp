// The engine over SftpVirtualFile against a real sshd: pages, searches
// both ways, large pipelined reads, and a follower while the file grows.
#include "sftp/sftp_virtual_file.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/follower.h"
#include "engine/page_reader.h"
#include "testing/sftp_test_util.h"

namespace tarnwick::sftp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class SftpVirtualFileTest : public SftpServerTest {
 protected:
  // Holds the server's address and login but no log path; each test passes the path to
  // SftpVirtualFile separately.
  sources::LogDescriptor Descriptor() const {
    sources::LogDescriptor descriptor;
    descriptor.id = 7;
    descriptor.protocol = sources::LogProtocol::kSsh;
    descriptor.server = "127.0.0.1";
    descriptor.port = server_->Port();
    descriptor.user = server_->User();
    descriptor.password = server_->Password();
    return descriptor;
  }

  static std::string Lines(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i)
      text += "line " + std::to_string(i) + (i % 10 == 0 ? " ERROR tens" : "") + "\n";
    return text;
  }

  static std::vector<std::string> Values(const engine::LogLines& page) {
    std::vector<std::string> values;
    for (const engine::LogLine& line : page.Lines) values.push_back(line.Value);
    return values;
  }
};

TEST_F(SftpVirtualFileTest, CloseHandsTheConnectionBackAndLaterCallsFail) {
  const std::string path = server_->WriteFile("close.log", "abc\n");
  SftpVirtualFile file(path, Descriptor(), *pool_);
  ASSERT_TRUE(file.OpenFile().has_value());
  Result<int64_t> size = file.FileSize();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 4);
  EXPECT_TRUE(file.Close().has_value());
  EXPECT_EQ(file.FileSize().error().Message(), "File not open: " + path);
  // The idle connection is looked up under the same server, login and path that opened it, which
  // shows that Close pooled it rather than dropped it.
  EXPECT_EQ(pool_->IdleCount(Parameters(path).key()), 1u);
}

TEST_F(SftpVirtualFileTest, PagesAndSearchesBothWays) {
  const std::string text = Lines(1, 200);
  const std::string path = server_->WriteFile("paged.log", text);
  struct Case {
    const char* name;
    engine::Action action;
    int64_t from;
    std::string search;
    std::vector<std::string> want;
  } cases[] = {
      {"first page", engine::Action::kForward, 0, "", {"line 1", "line 2", "line 3"}},
      {"end", engine::Action::kEnd, 0, "", {"line 198", "line 199", "line 200 ERROR tens"}},
      {"backward from the end of line 50",
       engine::Action::kBackward,
       static_cast<int64_t>(Lines(1, 50).size()) - 1,
       "",
       {"line 48", "line 49", "line 50 ERROR tens"}},
      {"search forward",
       engine::Action::kSearchForward,
       static_cast<int64_t>(Lines(1, 55).size()),
       "ERROR",
       {"line 60 ERROR tens", "line 61", "line 62"}},
      {"search backward",
       engine::Action::kSearchBackward,
       static_cast<int64_t>(Lines(1, 55).size()),
       "ERROR",
       {"line 50 ERROR tens", "line 51", "line 52"}},
  };
  for (const Case& c : cases) {
    SftpVirtualFile file(path, Descriptor(), *pool_);
    engine::PageReader handler(
        file, {.action = c.action, .from = c.from, .lineCount = 3, .search = c.search});
    if (c.action == engine::Action::kForward) {
      Result<bool> isText = handler.IsTextFile();
      ASSERT_TRUE(isText.has_value()) << c.name;
      EXPECT_TRUE(*isText) << c.name;
    }
    Result<engine::LogLines> page = handler.GetLines();
    ASSERT_TRUE(page.has_value()) << c.name << ": " << page.error().Message();
    EXPECT_EQ(Values(*page), c.want) << c.name;
    EXPECT_EQ(page->Size, static_cast<int64_t>(text.size())) << c.name;
  }
  // Every request after the first took the pooled connection.
  EXPECT_EQ(Handshakes(), 1u);
}

TEST_F(SftpVirtualFileTest, LargeReadsArriveWholeAndInOrder) {
  std::string text;
  for (int i = 0; text.size() < 700 * 1024; ++i)
    text += "record " + std::to_string(i) + " of the large file\n";
  const std::string path = server_->WriteFile("large.log", text);
  SftpVirtualFile file(path, Descriptor(), *pool_);
  ASSERT_TRUE(file.OpenFile().has_value());
  struct Case {
    int64_t offset;
    size_t length;
  } cases[] = {{0, 256 * 1024},
               {12345, 300 * 1024},
               {static_cast<int64_t>(text.size()) - 1000, 256 * 1024},
               {static_cast<int64_t>(text.size()), 64 * 1024},
               {100, 10}};
  for (const Case& c : cases) {
    std::string buffer(c.length, '\0');
    size_t got = 0;
    // A read may come back short before the end: read on as the engine does.
    while (got < c.length) {
      Result<size_t> n = file.ReadAt(std::span<char>(buffer.data() + got, c.length - got),
                                     c.offset + static_cast<int64_t>(got));
      ASSERT_TRUE(n.has_value()) << c.offset << ": " << n.error().Message();
      if (*n == 0) break;
      got += *n;
    }
    const size_t available = c.offset >= static_cast<int64_t>(text.size())
                                 ? 0
                                 : std::min(c.length, text.size() - static_cast<size_t>(c.offset));
    ASSERT_EQ(got, available) << "offset " << c.offset;
    EXPECT_EQ(buffer.substr(0, got),
              text.substr(std::min(text.size(), static_cast<size_t>(c.offset)), got))
        << "offset " << c.offset;
  }
}

TEST_F(SftpVirtualFileTest, FollowsTheFileAsItGrowsOnTheServer) {
  const std::string path = server_->WriteFile("follow.log", Lines(1, 10));
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<engine::LogLines> pages;
  auto watcher = engine::Follower::New(
      io.get_executor(),
      {.file = std::make_unique<SftpVirtualFile>(path, Descriptor(), *pool_), .lineCount = 5});
  ASSERT_TRUE(watcher->Start().has_value());
  std::function<void()> receive = [&] {
    watcher->NewLinesChan().async_receive([&](boost::system::error_code ec, engine::LogLines page) {
      if (ec) return;
      {
        std::lock_guard lock(mutex);
        pages.push_back(std::move(page));
      }
      changed.notify_all();
      receive();
    });
  };
  receive();
  auto waitPages = [&](size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return pages.size() >= n; });
    return pages;
  };

  auto first = waitPages(1);
  ASSERT_GE(first.size(), 1u);
  EXPECT_EQ(Values(first[0]), (std::vector<std::string>{"line 6", "line 7", "line 8", "line 9",
                                                        "line 10 ERROR tens"}));
  server_->AppendFile("follow.log", "line 11\nline 12\n");
  auto grown = waitPages(2);
  ASSERT_GE(grown.size(), 2u);
  EXPECT_EQ(Values(grown[1]), (std::vector<std::string>{"line 11", "line 12"}));
  EXPECT_EQ(grown[1].Size, static_cast<int64_t>(Lines(1, 12).size()));

  watcher->Stop();
  work.reset();
  runner.join();
  // The follower's size checks reuse the pooled connection.
  EXPECT_EQ(Handshakes(), 1u);
}

TEST_F(SftpVirtualFileTest, WrongPasswordFailsTheOpen) {
  const std::string path = server_->WriteFile("denied.log", "x\n");
  sources::LogDescriptor descriptor = Descriptor();
  descriptor.password = "wrong-password-7";
  SftpVirtualFile file(path, descriptor, *pool_);
  engine::PageReader handler(file, {.lineCount = 3});
  Result<engine::LogLines> page = handler.GetLines();
  ASSERT_FALSE(page.has_value());
  EXPECT_NE(page.error().Message().find("ssh login"), std::string::npos) << page.error().Message();
  EXPECT_EQ(page.error().Message().find("wrong-password-7"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::sftp
