// Follower follows a log that is being written, as a terminal tail
// does: it first delivers the last page of the file, then delivers the new
// lines soon after they are written. It checks the file's size when told
// that the file changed (a ChangeNotifier watching a local file) and, as a
// safety net, every kSafetyPollPeriod; without a notifier, or while the
// file cannot be watched (a file read over SFTP, a network file system, a
// path that does not exist for the moment), it polls every kPollPeriod.
//
// A follower is a timer and a chain of handlers on a strand of the executor
// it is given: a thousand followed logs cost a thousand timers, not a
// thousand threads. Size checks and page reads run on the read executor
// when one is set (the server's blocking-work pool), otherwise on the
// strand itself; at most one is in flight per follower, and the follow
// state belongs to it while it runs.
//
// A followed file that disappears (deleted, or rotated away without a
// successor yet) is looked for again until it exists again, then followed
// from its start as a new file. A file whose size or pages cannot be read
// for another reason (an SSH connection lost, a server that is down) is
// tried again too, through a new open each time (a remote file takes a new
// connection from its pool); when the reads have failed for longer than the
// grace period the follow ends and Failure() says why. While it looks for
// a file or retries, the follower looks every kRetryPeriod.
//
// Pages go to one consumer through a channel of capacity zero: a delivery
// waits until the consumer takes the page or the follower is stopped. When
// the follow ends (Stop, reads that failed for good) the channel is
// closed, so a waiting or later receive fails (channel_closed, or
// channel_cancelled when Stop released it). A follower given an encoder
// delivers each page as its encoded text through a second channel that
// works the same way, and the page channel stays empty.
//
// Followers of a watched file share their reads and encodings through the
// watch's SharedPages: followers that stand at the same place after a
// change cost one read and one encoding between them. A follower that is
// not watched (polled) reads alone.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "engine/change_notifier.h"
#include "engine/log_level.h"
#include "engine/log_line.h"
#include "engine/page_reader.h"
#include "engine/shared_pages.h"
#include "engine/virtual_file.h"

namespace tarnwick::engine {

class Follower : public std::enable_shared_from_this<Follower> {
 public:
  using PageChannel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, LogLines)>;
  using TextChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                         SharedPages::Text)>;

  // Time from the end of one size check to the start of the next, for a
  // file that is not watched.
  static constexpr std::chrono::milliseconds kPollPeriod{100};
  // The same for a watched file: only a change the notifier missed waits
  // this long (up to a quarter more: the followers' waits end together),
  // and a thousand idle followers cost a thousand size checks a second
  // instead of ten thousand.
  static constexpr std::chrono::milliseconds kSafetyPollPeriod{1000};
  // How long reads may fail before the follow gives up: an SSH server that
  // restarts is back well within it.
  static constexpr std::chrono::seconds kReadGracePeriod{30};
  // Time between two looks while the file is missing or its reads fail:
  // each look may be a TCP connect and an SSH login.
  static constexpr std::chrono::milliseconds kRetryPeriod{1000};
  // Growth beyond lineCount lines of this many bytes between two checks is
  // not read line by line: the follower jumps to the end page.
  static constexpr int64_t kBytesPerLine = 80;

  // What a follower follows and how; fixed for its life.
  struct Options {
    // The file followed, owned by the follower.
    std::unique_ptr<VirtualFile> file;
    // Clamped like a page request's line count.
    int32_t lineCount = 0;
    // The level every delivered line is judged by.
    LevelRule levelRule = LevelRule::kGeneric;
    // Wakes the follower when the file (a local one, by its name) changes.
    // Borrowed: it must outlive the follower's watch, which ends with the
    // follow. Null: the file is polled.
    ChangeNotifier* notifier = nullptr;
    // Where size checks and page reads run; empty: on the follower's strand.
    boost::asio::any_io_executor readExecutor{};
    // The period of the safety net while the file is watched (tests
    // lengthen it to show that a notification alone delivers).
    std::chrono::milliseconds safetyPollPeriod = kSafetyPollPeriod;
    // How long reads may fail before the follow ends (tests shorten it).
    std::chrono::milliseconds readGracePeriod = kReadGracePeriod;
    // With encode, pages go out as its text on NewTextsChan instead of
    // NewLinesChan. Followers whose keys are equal share the text of a
    // shared page: encoderKey names everything the text depends on besides
    // the page.
    std::string encoderKey{};
    SharedPages::Encoder encode{};
  };

  // A follower on a strand of executor; nothing runs before Start.
  static std::shared_ptr<Follower> New(boost::asio::any_io_executor executor, Options options);
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Opens the file and starts following; returns at once. A file that
  // cannot be opened is looked for or retried as above. Fails, with the
  // channel closed and nothing started, only without a file.
  Result<void> Start();
  // Ends the follow: a waiting delivery is released and the file closed.
  // Safe from any thread, any number of times.
  void Stop();
  // The consumer's end of the page channel. Safe from any thread.
  PageChannel& NewLinesChan() { return newLinesChan_; }
  // The consumer's end of the text channel (with an encoder). Safe from any
  // thread.
  TextChannel& NewTextsChan() { return newTextsChan_; }
  // False once the follow has ended for any reason.
  bool Running() const { return running_.load(); }
  // Why the follow ended on its own: the last error of reads that failed
  // for longer than the grace period. Empty while it runs and after Stop.
  // Safe from any thread; set before the channels close.
  std::optional<Error> Failure() const;

 private:
  Follower(boost::asio::any_io_executor executor, Options options);

  // What one blocking step found: nothing new, a page to deliver, or the
  // end of the follow.
  struct Step {
    enum Kind { kIdle, kPage, kEnd } kind = kIdle;
    LogLines page;             // without an encoder
    SharedPages::Text text;    // with one
    bool forwardRead = false;  // the page continues at from_

    static Step End() {
      Step step;
      step.kind = kEnd;
      return step;
    }
  };

  // The blocking steps (on the read executor, one at a time).
  Step firstPage();
  Step checkLog();
  Step nextPageOfBurst(bool forwardRead);
  Result<int64_t> fileSize();
  // What a failed size check or read means: the file is missing (look
  // again), the failure is young (try again), or it lasted too long (end).
  Step readFailed(const Error& error);
  // The page for a read at from, once the file had size (shared when the
  // file is watched).
  Result<std::shared_ptr<const SharedPages::Page>> readPage(int64_t from, Action action,
                                                            int64_t size, uint64_t changes);
  Result<LogLines> readLines(int64_t from, Action action);
  // The watch's change count, 0 when not watched: taken before the size.
  uint64_t changes() const;
  Step pageStep(const SharedPages::Page& page, bool forwardRead) const;
  // The follow state after a check that saw size and read page.
  Step afterCheck(const SharedPages::Page& page, int64_t size, bool shrunk, bool jump);
  Step afterBurstRead(const SharedPages::Page& page);
  void watchFile();

  // The strand's side.
  // Runs step (a callable giving a Step) on the read executor, then
  // afterStep on the strand.
  template <class F>
  void run(F step);
  void afterStep(Step step);
  void idle();
  std::chrono::steady_clock::time_point waitEnd(std::chrono::steady_clock::time_point now) const;
  void startTimer(std::chrono::steady_clock::time_point expiry);
  void check(bool changed);
  std::optional<Step> sharedCheck();
  void afterSharedCheck();
  void changed();
  void deliver(Step step);
  void delivered(bool forwardRead);
  void finish();

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  const boost::asio::any_io_executor readExecutor_;  // empty: steps run on strand_
  boost::asio::steady_timer timer_;                  // used on strand_ only
  PageChannel newLinesChan_;
  TextChannel newTextsChan_;
  const std::string encoderKey_;
  const SharedPages::Encoder encode_;  // empty: pages go out as they are
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> running_{false};
  ChangeNotifier* const notifier_;
  const std::chrono::milliseconds safetyPollPeriod_;
  const std::chrono::milliseconds readGracePeriod_;
  const LevelRule levelRule_;
  mutable std::mutex failureMutex_;
  std::optional<Error> failure_;  // guarded by failureMutex_

  // Where the strand's side of the follow stands.
  enum class Phase : uint8_t {
    kBusy,      // a step or a delivery is in flight (from Start on)
    kWaiting,   // idle: the timer or a change starts the next check
    kFinished,  // ended: nothing runs again
  };
  struct StrandState {
    Phase phase = Phase::kBusy;
    bool timerArmed = false;
    uint64_t timerStarts = 0;                         // the number of the current timer wait
    bool changeMissed = false;                        // a change came while busy
    bool pollMissed = false;                          // the timer expired while busy
    std::chrono::steady_clock::time_point idleSince;  // when the last wait began
  };
  StrandState strandState_;  // on strand_ only

  // Owned by the step in flight while the follow runs, by Start before.
  std::unique_ptr<VirtualFile> virtualFile_;
  std::unique_ptr<ChangeNotifier::Subscription> watch_;  // null: not watched, poll
  int64_t from_ = 0;  // where the next forward read starts: past the last line delivered
  const int32_t lineCount_;
  // Growth that is read as the end page instead of line by line.
  const int64_t maxBytesBeforeJumpingToEnd_;
  int64_t lastSize_ = 0;  // the size the follower has caught up with
  // How the reads of the file fare. Set by the steps; read by the strand
  // between steps, to choose the period.
  enum class FileState : uint8_t {
    kReadable,  // the last check could read the file
    kMissing,   // the path names no file: followed from its start once it does
    kFailing,   // reads fail for another reason
  };
  std::atomic<FileState> fileState_{FileState::kReadable};
  // Since when reads fail for a reason other than a missing file (also
  // while missing: the grace period counts from the first such failure).
  std::optional<std::chrono::steady_clock::time_point> failingSince_;
  std::atomic<bool> watched_{false};  // a change notifier watches the file
  bool retrying() const { return fileState_.load() != FileState::kReadable; }
};

}  // namespace tarnwick::engine
