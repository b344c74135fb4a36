// LogWatcherHandler follows a log that is being written, as a terminal tail
// does: it first delivers the last page of the file, then polls the file's
// size every 100 ms and delivers the new lines soon after they are written.
// It polls rather than watching for change notifications so that it works
// the same for local files and files read in place over SFTP.
//
// A follower is a timer and a chain of handlers on a strand of the executor
// it is given: a thousand followed logs cost a thousand timers, not a
// thousand threads. Page reads run on that strand too; give it an executor
// of the blocking-work pool when reads may block for long (remote files).
//
// Pages go to one consumer through a channel of capacity zero: a delivery
// waits until the consumer takes the page or the follower is stopped. When
// the follow ends (Stop, the file vanished, a read failed) the channel is
// closed, so a waiting or later receive fails (channel_closed, or
// channel_cancelled when Stop released it).
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "engine/log_file_handler.h"
#include "engine/log_line.h"
#include "engine/virtual_file.h"

namespace tarnwick::engine {

class LogWatcherHandler : public std::enable_shared_from_this<LogWatcherHandler> {
 public:
  using PageChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, LogLines)>;

  // Time from the end of one size check to the start of the next.
  static constexpr std::chrono::milliseconds kPollPeriod{100};
  // Growth beyond lineCount lines of this many bytes between two checks is
  // not read line by line: the follower jumps to the end page.
  static constexpr int64_t kBytesPerLine = 80;

  static std::shared_ptr<LogWatcherHandler> NewWatcher(boost::asio::any_io_executor executor);
  ~LogWatcherHandler();
  LogWatcherHandler(const LogWatcherHandler&) = delete;
  LogWatcherHandler& operator=(const LogWatcherHandler&) = delete;

  // The follower owns its file. Call before Start.
  void SetVirtualFile(std::unique_ptr<VirtualFile> file) { virtualFile_ = std::move(file); }
  // Clamped like a page request's line count. Call before Start.
  void SetLineCount(int32_t count) { lineCount_ = count > kMaxLineCount ? kMaxLineCount : count; }

  // Opens the file and starts following; returns at once. When the file
  // cannot be opened nothing is started, the channel is closed and the
  // error is returned.
  Result<void> Start();
  // Ends the follow: a waiting delivery is released and the file closed.
  // Safe from any thread, any number of times.
  void Stop();
  // The consumer's end of the page channel. Safe from any thread.
  PageChannel& NewLinesChan() { return newLinesChan_; }
  // False once the follow has ended for any reason.
  bool Running() const { return running_.load(); }

 private:
  explicit LogWatcherHandler(boost::asio::any_io_executor executor);

  void firstPage();
  void armTimer();
  void checkLog();
  void deliver(LogLines page, bool forwardRead);
  void afterDelivery(bool forwardRead);
  void finish();
  Result<int64_t> fileSize();
  Result<LogLines> readLines(int64_t from, Action action);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::steady_timer timer_;  // used on strand_ only
  PageChannel newLinesChan_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};

  // Owned by the follow task while it runs (on strand_), by Start before.
  std::unique_ptr<VirtualFile> virtualFile_;
  int64_t from_ = 0;  // where the next forward read starts: past the last line delivered
  int32_t lineCount_ = 0;
  int64_t maxBytesBeforeJumpingToEnd_ = 0;
  int64_t lastSize_ = 0;  // the size the follower has caught up with
  bool finished_ = false;
};

}  // namespace tarnwick::engine
