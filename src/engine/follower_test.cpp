#include "engine/follower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/local_virtual_file.h"
#include "testing/temp_dir.h"

namespace tarnwick::engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How a follower learns of new lines: by polling alone; woken by a change
// notifier, with the safety poll so long that only a notification can
// deliver within a test; the same with its reads on a pool of their own,
// as the server runs followers.
enum class Mode { kPoll, kNotified, kNotifiedPooledReads };

// One io_context thread, as the server runs followers, and a consumer that
// takes pages when asked to.
class FollowerTest : public ::testing::Test {
 protected:
  FollowerTest() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~FollowerTest() override {
    if (watcher_) watcher_->Stop();
    for (auto& watcher : others_) watcher->Stop();
    if (notifier_) asio::post(io_, [this] { notifier_->Stop(); });
    work_.reset();
    // Stopped followers leave no work behind, so run() returns by itself.
    for (int i = 0; i < 200 && !io_.stopped(); ++i) std::this_thread::sleep_for(10ms);
    io_.stop();
    thread_.join();
    if (reads_) reads_->join();
  }

  void setMode(Mode mode) {
    mode_ = mode;
    if (mode == Mode::kNotifiedPooledReads) reads_.emplace(2);
    if (mode == Mode::kPoll) return;
    auto notifier = ChangeNotifier::New(io_.get_executor());
    ASSERT_TRUE(notifier) << notifier.error().Message();
    notifier_ = std::move(*notifier);
  }

  std::shared_ptr<Follower> newWatcher(const std::string& name, int32_t lineCount,
                                       std::string encoderKey = {},
                                       SharedPages::Encoder encode = {}) {
    Follower::Options options{.file = std::make_unique<LocalVirtualFile>(
                                  (std::filesystem::path(dir_.Path()) / name).string()),
                              .lineCount = lineCount,
                              .encoderKey = std::move(encoderKey),
                              .encode = std::move(encode)};
    if (notifier_) {
      options.notifier = notifier_.get();
      options.safetyPollPeriod = std::chrono::hours(1);
    }
    if (reads_) options.readExecutor = reads_->get_executor();
    if (grace_) options.readGracePeriod = *grace_;
    return Follower::New(io_.get_executor(), std::move(options));
  }

  std::shared_ptr<Follower> follow(const std::string& name, int32_t lineCount,
                                   bool consume = true) {
    watcher_ = newWatcher(name, lineCount);
    if (!watcher_->Start()) return watcher_;
    if (consume) receive();
    return watcher_;
  }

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
  std::optional<asio::thread_pool> reads_;  // kNotifiedPooledReads only
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  Mode mode_ = Mode::kPoll;
  std::optional<std::chrono::milliseconds> grace_;  // unset: the follower's own
  std::unique_ptr<ChangeNotifier> notifier_;        // stopped on io_, destroyed after it
  std::shared_ptr<Follower> watcher_;
  std::vector<std::shared_ptr<Follower>> others_;  // stopped at the end
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LogLines> pages_;  // guarded by mutex_
  bool ended_ = false;           // guarded by mutex_
};

class LogWatcherModesTest : public FollowerTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override { setMode(GetParam()); }
};

// Every way a follower learns of changes, named for the test's output.
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  switch (info.param) {
    case Mode::kPoll:
      return "Polled";
    case Mode::kNotified:
      return "Notified";
    default:
      return "NotifiedPooledReads";
  }
}
INSTANTIATE_TEST_SUITE_P(Modes, LogWatcherModesTest,
                         ::testing::Values(Mode::kPoll, Mode::kNotified,
                                           Mode::kNotifiedPooledReads),
                         ModeName);

TEST_P(LogWatcherModesTest, DeliversTheEndPageThenAppendedLines) {
  dir_.Write("log", Lines(1, 10));
  follow("log", 5);
  std::vector<LogLines> pages = waitPages(1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Values(pages),
            (std::vector<std::string>{"line 6", "line 7", "line 8", "line 9", "line 10"}));
  dir_.Append("log", Lines(11, 12));
  pages = waitPages(2);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Values(pages, 1), (std::vector<std::string>{"line 11", "line 12"}));
  EXPECT_EQ(
      pages[1].Size,
      static_cast<int64_t>(std::filesystem::file_size(std::filesystem::path(dir_.Path()) / "log")));
}

TEST_P(LogWatcherModesTest, BurstWithinTheThresholdIsDeliveredWhole) {
  dir_.Write("log", "");
  follow("log", 30);
  ASSERT_EQ(waitPages(1).size(), 1u);     // the empty end page
  dir_.Append("log", Lines(1, 100, 20));  // 2,000 bytes, threshold 2,400
  std::vector<LogLines> pages = waitPages(5, 3s);
  std::vector<std::string> values = Values(pages, 1);
  ASSERT_EQ(values.size(), 100u);
  EXPECT_EQ(values.front().substr(0, 6), "line 1");
  EXPECT_EQ(values.back().substr(0, 8), "line 100");
  EXPECT_EQ(pages.size(), 5u);  // 30 + 30 + 30 + 10
}

TEST_P(LogWatcherModesTest, GrowthBeyondTheThresholdJumpsToTheEnd) {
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

TEST_P(LogWatcherModesTest, TruncationDeliversTheNewEndAndReanchors) {
  dir_.Write("log", Lines(1, 10));
  follow("log", 5);
  ASSERT_EQ(waitPages(1).size(), 1u);
  dir_.Write("log", "");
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

TEST_P(LogWatcherModesTest, UnterminatedLineIsCompletedAsASecondLine) {
  dir_.Write("log", "");
  follow("log", 5);
  ASSERT_EQ(waitPages(1).size(), 1u);
  dir_.Append("log", "abc");
  ASSERT_EQ(waitPages(2).size(), 2u);
  dir_.Append("log", "def\n");
  std::vector<LogLines> pages = waitPages(3);
  EXPECT_EQ(Values(pages, 1), (std::vector<std::string>{"abc", "def"}));
}

// Deleted, then written again (a rotation by delete and create): the
// follower reports the file emptied, keeps looking, and follows the new
// file from its first line.
TEST_P(LogWatcherModesTest, DeletedFileIsFollowedFromItsStartOnceBack) {
  dir_.Write("log", Lines(1, 2));
  follow("log", 5);
  ASSERT_EQ(waitPages(1).size(), 1u);
  std::filesystem::remove(std::filesystem::path(dir_.Path()) / "log");
  std::vector<LogLines> pages = waitPages(2);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[1].Lines.empty());
  EXPECT_EQ(pages[1].Size, 0);
  EXPECT_TRUE(watcher_->Running());
  dir_.Write("log", "new 1\nnew 2\n");
  pages = waitPages(3);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(Values(pages, 2), (std::vector<std::string>{"new 1", "new 2"}));
  EXPECT_EQ(pages[2].Lines.front().Start, 0);
  dir_.Append("log", "new 3\n");
  EXPECT_EQ(Values(waitPages(4), 3), (std::vector<std::string>{"new 3"}));
  EXPECT_FALSE(watcher_->Failure());
}

// A path that names no file yet is looked for; its first lines are
// delivered once it is written.
TEST_P(LogWatcherModesTest, MissingFileIsFollowedOnceCreated) {
  auto watcher = follow("absent", 5);
  EXPECT_TRUE(watcher->Running());
  dir_.Write("absent", Lines(1, 2));
  std::vector<LogLines> pages = waitPages(1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Values(pages), (std::vector<std::string>{"line 1", "line 2"}));
  watcher->Stop();
  watcher->Stop();
  EXPECT_TRUE(waitEnded());
  EXPECT_FALSE(watcher->Failure());
}

// A path that cannot be read for another reason than absence (here a link
// to itself) fails every look; past the grace the follow ends and says why.
TEST_P(LogWatcherModesTest, ReadsFailingPastTheGraceEndTheFollow) {
  grace_ = std::chrono::milliseconds(1);
  dir_.Write("log", Lines(1, 2));
  follow("log", 5);
  ASSERT_EQ(waitPages(1).size(), 1u);
  std::filesystem::remove(std::filesystem::path(dir_.Path()) / "log");
  std::filesystem::create_symlink("log", std::filesystem::path(dir_.Path()) / "log");
  EXPECT_TRUE(waitEnded());
  EXPECT_FALSE(watcher_->Running());
  std::optional<Error> failure = watcher_->Failure();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->Message().find("symbolic links"), std::string::npos) << failure->Message();
}

TEST_F(FollowerTest, StartWithoutAFileFails) {
  auto watcher = Follower::New(io_.get_executor(), {});
  EXPECT_FALSE(watcher->Start());
  EXPECT_FALSE(watcher->Running());
  watcher->Stop();
}

TEST_P(LogWatcherModesTest, StopReleasesAWaitingDelivery) {
  dir_.Write("log", Lines(1, 3));
  auto watcher = follow("log", 5, false);  // nobody takes the first page
  ASSERT_TRUE(watcher->Running());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(watcher->Running());
  watcher->Stop();
  for (int i = 0; i < 100 && watcher->Running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(watcher->Running());
  // The follower gave its reference up: only the test holds it.
  for (int i = 0; i < 100 && watcher.use_count() > 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(watcher.use_count(), 2);  // watcher and watcher_
}

TEST_F(FollowerTest, ManyFollowersShareOneThread) {
  std::vector<std::shared_ptr<Follower>> watchers;
  for (int i = 0; i < 200; ++i) {
    std::string name = "log" + std::to_string(i);
    dir_.Write(name, "x\n");
    auto watcher = Follower::New(io_.get_executor(),
                                 {.file = std::make_unique<LocalVirtualFile>(
                                      (std::filesystem::path(dir_.Path()) / name).string()),
                                  .lineCount = 5});
    ASSERT_TRUE(watcher->Start());
    watchers.push_back(watcher);
  }
  int threads = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++threads;
  EXPECT_LE(threads, 3);  // this one, the io_context's, perhaps one of the test runner
  for (auto& watcher : watchers) watcher->Stop();
}

// Followers of one file share its watch; the watch ends with the last.
TEST_F(FollowerTest, FollowersOfAFileShareOneWatch) {
  setMode(Mode::kNotified);
  dir_.Write("log", Lines(1, 3));
  dir_.Write("other", Lines(1, 3));
  follow("log", 5);
  for (const char* name : {"log", "log", "other"}) {
    others_.push_back(newWatcher(name, 5));
    ASSERT_TRUE(others_.back()->Start());
  }
  ASSERT_EQ(waitPages(1).size(), 1u);
  // Each takes its watch before reading its first page.
  for (auto& other : others_) {
    auto receive = other->NewLinesChan().async_receive(asio::use_future);
    ASSERT_EQ(receive.wait_for(5s), std::future_status::ready);
  }
  EXPECT_EQ(notifier_->WatchCount(), 2u);
  dir_.Append("log", Lines(4, 4));
  std::vector<LogLines> pages = waitPages(2);
  EXPECT_EQ(Values(pages, 1), (std::vector<std::string>{"line 4"}));
  watcher_->Stop();
  for (auto& other : others_) other->Stop();
  for (int i = 0; i < 500 && notifier_->WatchCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(notifier_->WatchCount(), 0u);
}

// Rotation by rename: the old file is kept under another name, a new,
// smaller one takes the path in one step; its end page is delivered and the
// new file is watched in turn.
TEST_F(FollowerTest, FileReplacedByARenameIsFollowedUnderItsName) {
  setMode(Mode::kNotified);
  dir_.Write("log", Lines(1, 10));
  follow("log", 5);
  ASSERT_EQ(waitPages(1).size(), 1u);
  dir_.Write("log.new", "fresh 1\nfresh 2\n");
  std::filesystem::create_hard_link(std::filesystem::path(dir_.Path()) / "log",
                                    std::filesystem::path(dir_.Path()) / "log.1");
  std::filesystem::rename(std::filesystem::path(dir_.Path()) / "log.new",
                          std::filesystem::path(dir_.Path()) / "log");
  std::vector<LogLines> pages = waitPages(2);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(Values(pages, pages.size() - 1), (std::vector<std::string>{"fresh 1", "fresh 2"}));
  const size_t seen = pages.size();
  dir_.Append("log", "fresh 3\n");
  pages = waitPages(seen + 1);
  ASSERT_EQ(pages.size(), seen + 1);
  EXPECT_EQ(Values(pages, seen), (std::vector<std::string>{"fresh 3"}));
}

// Followers given an encoder, as the server runs them: each takes its texts
// as they come. How often a text was made tells whether followers shared.
class LogWatcherSharingTest : public FollowerTest, public ::testing::WithParamInterface<Mode> {
 protected:
  struct Subscriber {
    std::shared_ptr<Follower> watcher;
    std::vector<SharedPages::Text> texts;  // guarded by the fixture's mutex_
  };

  void SetUp() override { setMode(GetParam()); }

  // A follower of "log" whose texts are its line values, one a line.
  Subscriber& start(int32_t lineCount, bool consume = true) {
    followers_.push_back(std::make_unique<Subscriber>());
    Subscriber& follower = *followers_.back();
    follower.watcher = newWatcher("log", lineCount, "lines", [this](const LogLines& page) {
      encodes_.fetch_add(1);
      std::string text;
      for (const LogLine& line : page.Lines) text += line.Value + "\n";
      return text;
    });
    others_.push_back(follower.watcher);
    EXPECT_TRUE(follower.watcher->Start());
    if (consume) take(follower);
    return follower;
  }
  void take(Subscriber& follower) {
    follower.watcher->NewTextsChan().async_receive(
        [this, &follower](boost::system::error_code ec, SharedPages::Text text) {
          std::lock_guard lock(mutex_);
          if (!ec) {
            follower.texts.push_back(std::move(text));
            take(follower);
          }
          changed_.notify_all();
        });
  }
  // Waits until the follower has received every line up to last; returns
  // its texts.
  std::vector<SharedPages::Text> waitLine(Subscriber& follower, int last) {
    const std::string end = "line " + std::to_string(last) + "\n";
    std::unique_lock lock(mutex_);
    changed_.wait_for(
        lock, 5s, [&] { return !follower.texts.empty() && follower.texts.back()->ends_with(end); });
    return follower.texts;
  }
  static std::string Joined(const std::vector<SharedPages::Text>& texts, size_t from = 0) {
    std::string all;
    for (size_t i = from; i < texts.size(); ++i) all += *texts[i];
    return all;
  }
  // Texts made for a page that n followers at one place receive.
  int perPlace(int n) const { return GetParam() == Mode::kPoll ? n : 1; }

  std::vector<std::unique_ptr<Subscriber>> followers_;
  std::atomic<int> encodes_{0};
};

INSTANTIATE_TEST_SUITE_P(Modes, LogWatcherSharingTest,
                         ::testing::Values(Mode::kPoll, Mode::kNotified,
                                           Mode::kNotifiedPooledReads),
                         ModeName);

// Two followers at one place get the same texts, made once when the file is
// watched; a follower that joins later with another line count reads its
// own pages and gets its own lines; the first two still share.
TEST_P(LogWatcherSharingTest, FollowersAtOnePlaceShareTexts) {
  dir_.Write("log", Lines(1, 10));
  Subscriber& a = start(5);
  Subscriber& b = start(5);
  ASSERT_EQ(waitLine(a, 10).size(), 1u);
  ASSERT_EQ(waitLine(b, 10).size(), 1u);
  EXPECT_EQ(*a.texts[0], Lines(6, 10));
  EXPECT_EQ(*b.texts[0], Lines(6, 10));
  EXPECT_EQ(encodes_.load(), perPlace(2));

  dir_.Append("log", Lines(11, 11));
  ASSERT_EQ(waitLine(a, 11).size(), 2u);
  ASSERT_EQ(waitLine(b, 11).size(), 2u);
  EXPECT_EQ(*a.texts[1], Lines(11, 11));
  EXPECT_EQ(*b.texts[1], Lines(11, 11));
  EXPECT_EQ(a.texts[1].get() == b.texts[1].get(), GetParam() != Mode::kPoll);
  EXPECT_EQ(encodes_.load(), 2 * perPlace(2));

  Subscriber& c = start(3);
  ASSERT_EQ(waitLine(c, 11).size(), 1u);
  EXPECT_EQ(*c.texts[0], Lines(9, 11));
  EXPECT_EQ(encodes_.load(), 2 * perPlace(2) + 1);

  dir_.Append("log", Lines(12, 12));
  for (Subscriber* follower : {&a, &b, &c}) {
    std::vector<SharedPages::Text> texts = waitLine(*follower, 12);
    EXPECT_EQ(*texts.back(), Lines(12, 12));
  }
  EXPECT_EQ(encodes_.load(), 3 * perPlace(2) + 2);
}

// A follower whose consumer lags stands behind the others: it is caught up
// from its own place, with every line once and in order, while the others
// go on.
TEST_P(LogWatcherSharingTest, LaggingFollowerCatchesUpFromItsOwnPlace) {
  dir_.Write("log", Lines(1, 10));
  Subscriber& a = start(5);
  Subscriber& b = start(5);
  Subscriber& late = start(5, false);  // its first page waits for a consumer
  ASSERT_EQ(waitLine(a, 10).size(), 1u);
  ASSERT_EQ(waitLine(b, 10).size(), 1u);
  for (int line = 11; line <= 14; ++line) {
    dir_.Append("log", Lines(line, line));
    waitLine(a, line);
    waitLine(b, line);
  }
  take(late);
  waitLine(late, 14);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(Joined(a.texts), Lines(6, 14));
  EXPECT_EQ(Joined(b.texts), Lines(6, 14));
  // Its first page is the end page when it was read: before the first
  // append, or after a few.
  ASSERT_FALSE(late.texts.empty());
  const std::string& first = *late.texts[0];
  const int firstLast = std::stoi(first.substr(first.rfind("line ") + 5));
  ASSERT_GE(firstLast, 10);
  EXPECT_EQ(first, Lines(firstLast - 4, firstLast));
  EXPECT_EQ(Joined(late.texts), Lines(firstLast - 4, 14));
}

}  // namespace
}  // namespace tarnwick::engine
