/*
 * Follows real files in a temporary directory and checks the pages that come out of the channel.
 * The io_context thread runs the follower and the receive handler, which stores pages under mutex_
 * and signals changed_; the test thread changes the file and blocks in waitPages or waitEnded.
 * Tests that grow, cut or delete the file wait for the previous page first, since a change made
 * too early could be merged into that page and alter the count.
 */
#include "engine/log_watcher_handler.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/local_virtual_file.h"
#include "engine/test_file.h"

namespace tarnwick::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// One io_context thread, as the server runs followers, and a consumer that
// takes pages when asked to.
class LogWatcherHandlerTest : public ::testing::Test {
 protected:
  // The work guard keeps run() from returning while no follower has been started yet.
  LogWatcherHandlerTest() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~LogWatcherHandlerTest() override {
    // The order matters: Stop makes a pending receive fail and its handler finish while the
    // fixture it captured still exists. Then the guard goes, so run() can end. The wait is bounded
    // at 200 * 10 ms = 2 s, stop() ends a run that is still busy, and the join must come before
    // thread_ is destroyed.
    if (watcher_) watcher_->Stop();
    work_.reset();
    // Stopped followers leave no work behind, so run() returns by itself.
    for (int i = 0; i < 200 && !io_.stopped(); ++i) std::this_thread::sleep_for(10ms);
    io_.stop();
    thread_.join();
  }

  // Returns a second reference beside watcher_. With consume false, or when Start fails, no
  // receive is pending and the test has to issue its own.
  std::shared_ptr<LogWatcherHandler> follow(const std::string& name, int32_t lineCount, bool consume = true) {
    watcher_ = LogWatcherHandler::NewWatcher(io_.get_executor());
    watcher_->SetVirtualFile(std::make_unique<LocalVirtualFile>((dir_.Path() / name).string()));
    watcher_->SetLineCount(lineCount);
    if (!watcher_->Start()) return watcher_;
    if (consume) receive();
    return watcher_;
  }

  // One async_receive yields one page, so the handler issues the next itself until an error
  // reports the end of the follow. Doing so under mutex_ cannot deadlock: Asio does not call a
  // handler from inside the function that starts the operation.
  void receive() {
    watcher_->NewLinesChan().async_receive([this](boost::system::error_code ec, LogLines page) {
      std::lock_guard lock(mutex_);
      if (ec) {
        ended_ = true;
      } else {
        pages_.push_back(std::move(page));
        receive();
      }
      changed_.notify_all();
    });
  }

  // Waits until at least n pages arrived; returns them all.
  std::vector<LogLines> waitPages(size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // Also wakes when the follow ends, and gives up at the timeout, so fewer than n pages may come
    // back; callers check the size.
    changed_.wait_for(lock, timeout, [&] { return pages_.size() >= n || ended_; });
    return pages_;
  }
  bool waitEnded(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }
  size_t pageCount() {
    std::lock_guard lock(mutex_);
    return pages_.size();
  }

  static std::string Lines(int first, int last, int width = 0) {
    std::string text;
    for (int i = first; i <= last; ++i) {
      std::string line = "line " + std::to_string(i);
      // width counts the newline, so Lines(1, 100, 20) is exactly 100 * 20 = 2,000 bytes. Shorter
      // text is padded with dots.
      if (width > 0) line.resize(static_cast<size_t>(width - 1), '.');
      text += line + "\n";
    }
    return text;
  }
  static std::vector<std::string> Values(const std::vector<LogLines>& pages, size_t from = 0) {
    std::vector<std::string> values;
    for (size_t i = from; i < pages.size(); ++i) {
      for (const LogLine& line : pages[i].Lines) values.push_back(line.Value);
    }
    return values;
  }

  testing::TempDir dir_;
  // Declared before thread_ and watcher_, because the thread uses it at once and the follower's
  // strand and timer must be destroyed before it.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<LogWatcherHandler> watcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LogLines> pages_;  // guarded by mutex_
  bool ended_ = false;           // guarded by mutex_
};

TEST_F(LogWatcherHandlerTest, DeliversTheEndPageThenAppendedLines) {
  dir_.Write("log", Lines(1, 10));
  follow("log", 5);
  std::vector<LogLines> pages = waitPages(1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Values(pages), (std::vector<std::string>{"line 6", "line 7", "line 8", "line 9", "line 10"}));
  dir_.Append("log", Lines(11, 12));
  pages = waitPages(2);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Values(pages, 1), (std::vector<std::string>{"line 11", "line 12"}));
  EXPECT_EQ(pages[1].Size, static_cast<int64_t>(std::filesystem::file_size(dir_.Path() / "log")));
}

TEST_F(LogWatcherHandlerTest, BurstWithinTheThresholdIsDeliveredWhole) {
  dir_.Write("log", "");
  follow("log", 30);
  ASSERT_EQ(waitPages(1).size(), 1u);  // the empty end page
  dir_.Append("log", Lines(1, 100, 20));  // 2,000 bytes, threshold 2,400
  std::vector<LogLines> pages = waitPages(5, 3s);
  std::vector<std::string> values = Values(pages, 1);
  ASSERT_EQ(values.size(), 100u);
  EXPECT_EQ(values.front().substr(0, 6), "line 1");
  EXPECT_EQ(values.back().substr(0, 8), "line 100");
  EXPECT_EQ(pages.size(), 5u);  // 30 + 30 + 30 + 10
}

TEST_F(LogWatcherHandlerTest, GrowthBeyondTheThresholdJumpsToTheEnd) {
  dir_.Write("log", Lines(1, 3));
  follow("log", 30);
  ASSERT_EQ(waitPages(1).size(), 1u);
  dir_.Append("log", Lines(4, 153, 20));  // 3,000 bytes
  std::vector<LogLines> pages = waitPages(2);
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[1].Lines.size(), 30u);
  EXPECT_EQ(pages[1].Lines.back().Value.substr(0, 8), "line 153");
  EXPECT_EQ(pages[1].Lines.front().Value.substr(0, 8), "line 124");
}

TEST_F(LogWatcherHandlerTest, TruncationDeliversTheNewEndAndReanchors) {
  dir_.Write("log", Lines(1, 10));
  follow("log", 5);
  ASSERT_EQ(waitPages(1).size(), 1u);
  dir_.Write("log", "");
  // The empty page must be seen before the append; otherwise the follower could meet a single
  // shrink from 71 to 6 bytes and never report size 0.
  std::vector<LogLines> pages = waitPages(2);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[1].Lines.empty());
  EXPECT_EQ(pages[1].Size, 0);
  dir_.Append("log", "fresh\n");
  pages = waitPages(3);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(Values(pages, 2), (std::vector<std::string>{"fresh"}));
  EXPECT_EQ(pages[2].Lines[0].Start, 0);
}

TEST_F(LogWatcherHandlerTest, UnterminatedLineIsCompletedAsASecondLine) {
  dir_.Write("log", "");
  follow("log", 5);
  ASSERT_EQ(waitPages(1).size(), 1u);
  dir_.Append("log", "abc");
  ASSERT_EQ(waitPages(2).size(), 2u);
  // "abc" was delivered with End 2, so the next read starts at offset 3. It finds "d" there
  // instead of a terminator and returns "def" as a line of its own.
  dir_.Append("log", "def\n");
  std::vector<LogLines> pages = waitPages(3);
  EXPECT_EQ(Values(pages, 1), (std::vector<std::string>{"abc", "def"}));
}

TEST_F(LogWatcherHandlerTest, DeletedFileEndsTheFollow) {
  dir_.Write("log", Lines(1, 2));
  follow("log", 5);
  ASSERT_EQ(waitPages(1).size(), 1u);
  std::filesystem::remove(dir_.Path() / "log");
  EXPECT_TRUE(waitEnded());
  // Needs no wait: finish clears running_ before it closes the channel, and the closing is what
  // ended the receive.
  EXPECT_FALSE(watcher_->Running());
}

TEST_F(LogWatcherHandlerTest, MissingFileStartsNothing) {
  auto watcher = follow("absent", 5, false);
  EXPECT_FALSE(watcher->Running());
  // The failed Start has already closed the channel, so this receive fails instead of waiting. The
  // two Stop calls below return early, because Start also set stopRequested_.
  receive();
  EXPECT_TRUE(waitEnded());
  EXPECT_EQ(pageCount(), 0u);
  watcher->Stop();
  watcher->Stop();
}

TEST_F(LogWatcherHandlerTest, StopReleasesAWaitingDelivery) {
  dir_.Write("log", Lines(1, 3));
  auto watcher = follow("log", 5, false);  // nobody takes the first page
  ASSERT_TRUE(watcher->Running());
  // Gives the first page time to reach the channel, which has no buffer, so the send stays pending
  // until Stop cancels it.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(watcher->Running());
  watcher->Stop();
  for (int i = 0; i < 100 && watcher->Running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(watcher->Running());
  // The follower gave its reference up: only the test holds it.
  for (int i = 0; i < 100 && watcher.use_count() > 2; ++i) std::this_thread::sleep_for(10ms);
  // Pending handlers each hold a reference, and running_ turns false before the last of them is
  // released, hence the separate wait above.
  EXPECT_EQ(watcher.use_count(), 2);  // watcher and watcher_
}

TEST_F(LogWatcherHandlerTest, ManyFollowersShareOneThread) {
  std::vector<std::shared_ptr<LogWatcherHandler>> watchers;
  for (int i = 0; i < 200; ++i) {
    std::string name = "log" + std::to_string(i);
    dir_.Write(name, "x\n");
    auto watcher = LogWatcherHandler::NewWatcher(io_.get_executor());
    watcher->SetVirtualFile(std::make_unique<LocalVirtualFile>((dir_.Path() / name).string()));
    watcher->SetLineCount(5);
    ASSERT_TRUE(watcher->Start());
    watchers.push_back(watcher);
  }
  int threads = 0;
  // Linux lists one entry here per thread of the process. No page is received in this test, so the
  // 200 followers are left with a first delivery that nobody takes.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  EXPECT_LE(threads, 3);  // this one, the io_context's, perhaps one of the test runner
  // The fixture's destructor stops only watcher_, which is null here, so these have to be stopped
  // by hand for run() to end by itself.
  for (auto& watcher : watchers) watcher->Stop();
}

}  // namespace
}  // namespace tarnwick::engine
