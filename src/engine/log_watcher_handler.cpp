#include "engine/log_watcher_handler.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

namespace tarnwick::engine {

namespace asio = boost::asio;

std::shared_ptr<LogWatcherHandler> LogWatcherHandler::NewWatcher(asio::any_io_executor executor) {
  return std::shared_ptr<LogWatcherHandler>(new LogWatcherHandler(std::move(executor)));
}

LogWatcherHandler::LogWatcherHandler(asio::any_io_executor executor)
    : strand_(asio::make_strand(executor)), timer_(strand_), newLinesChan_(strand_, 0) {}

LogWatcherHandler::~LogWatcherHandler() {
  if (virtualFile_) (void)virtualFile_->Close();
}

Result<void> LogWatcherHandler::Start() {
  Result<void> opened = virtualFile_ ? virtualFile_->OpenFile() : Fail(Error("No file to follow"));
  if (!opened) {
    stopRequested_ = true;
    if (virtualFile_) (void)virtualFile_->Close();
    newLinesChan_.close();
    return opened;
  }
  // 64-bit: a client's line count must not overflow the threshold.
  maxBytesBeforeJumpingToEnd_ = static_cast<int64_t>(lineCount_) * kBytesPerLine;
  Result<int64_t> size = fileSize();
  lastSize_ = size ? *size : 0;
  running_ = true;
  asio::post(strand_, [self = shared_from_this()] { self->run([self] { return self->firstPage(); }); });
  return Ok();
}

void LogWatcherHandler::Stop() {
  if (stopRequested_.exchange(true)) return;
  asio::post(strand_, [self = shared_from_this()] {
    // Releases a waiting timer or delivery; their handlers then finish.
    // Closing alone would release only a waiting receiver, not a sender. A
    // step in flight finishes when it comes back.
    self->timer_.cancel();
    self->newLinesChan_.cancel();
    self->newLinesChan_.close();
    if (!self->running_) self->finish();
  });
}

// Runs on the strand once nothing is in flight.
void LogWatcherHandler::finish() {
  if (finished_) return;
  finished_ = true;
  running_ = false;
  timer_.cancel();
  watch_.reset();
  if (virtualFile_) (void)virtualFile_->Close();
  newLinesChan_.close();
}

template <class F>
void LogWatcherHandler::run(F step) {
  if (!readExecutor_) return afterStep(step());
  asio::post(readExecutor_, [self = shared_from_this(), step = std::move(step)]() mutable {
    Step result = step();
    asio::post(self->strand_, [self, result = std::move(result)]() mutable { self->afterStep(std::move(result)); });
  });
}

void LogWatcherHandler::afterStep(Step step) {
  if (stopRequested_ || step.kind == Step::kEnd) return finish();
  if (step.kind == Step::kIdle) return armTimer();
  deliver(std::move(step.page), step.forwardRead);
}

void LogWatcherHandler::armTimer() {
  if (stopRequested_) return finish();
  if (changePending_) {
    changePending_ = false;
    return run([self = shared_from_this()] { return self->checkLog(); });
  }
  timer_.expires_after(watched_ ? safetyPollPeriod_ : kPollPeriod);
  waiting_ = true;
  timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code) {
    // Cancelled by Stop or by a change: either way the wait is over.
    self->waiting_ = false;
    if (self->stopRequested_) return self->finish();
    self->changePending_ = false;
    self->run([self] { return self->checkLog(); });
  }));
}

// From the notifier: check now if the follower waits, else right after the
// step or delivery in progress.
void LogWatcherHandler::changed() {
  if (finished_) return;
  changePending_ = true;
  if (waiting_) timer_.cancel();
}

void LogWatcherHandler::deliver(LogLines page, bool forwardRead) {
  if (stopRequested_) return finish();
  newLinesChan_.async_send(
      boost::system::error_code(), std::move(page),
      asio::bind_executor(strand_, [self = shared_from_this(), forwardRead](boost::system::error_code ec) {
        if (ec || self->stopRequested_) return self->finish();
        self->run([self, forwardRead] { return self->nextPageOfBurst(forwardRead); });
      }));
}

// The blocking steps.

void LogWatcherHandler::watchFile() {
  if (notifier_ == nullptr || (watch_ && !watch_->Stale())) return;
  std::weak_ptr<LogWatcherHandler> weak = weak_from_this();
  watch_ = notifier_->Watch(virtualFile_->Name(), [weak] {
    if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->changed(); });
  });
  watched_ = watch_ != nullptr;
}

Result<int64_t> LogWatcherHandler::fileSize() {
  Result<int64_t> size = virtualFile_->FileSize();
  if (size) return size;
  // A remote file gives its connection back after each page read; reopening
  // takes one again. A local file that vanished fails here for good.
  (void)virtualFile_->Close();
  if (Result<void> opened = virtualFile_->OpenFile(); !opened) return Fail(opened.error());
  return virtualFile_->FileSize();
}

Result<LogLines> LogWatcherHandler::readLines(int64_t from, Action action) {
  LogFileHandler handler;
  handler.SetVirtualFile(*virtualFile_);
  handler.SetQuery({.action = action, .from = from, .lineCount = lineCount_, .forceLineCount = false});
  return handler.GetLines();
}

LogWatcherHandler::Step LogWatcherHandler::firstPage() {
  // Watched before the read: a line written meanwhile wakes a check.
  watchFile();
  Result<LogLines> page = readLines(lastSize_, Action::kEnd);
  if (!page) return Step{};  // a failing first page is skipped
  if (!page->Lines.empty()) from_ = page->Lines.back().End + 1;
  if (page->Size > lastSize_) lastSize_ = page->Size;
  return Step{Step::kPage, std::move(*page), false};
}

// One check: nothing to do when the size is unchanged; after a shrink, or
// growth beyond the threshold, the end page; otherwise the lines after the
// last one delivered. A file renamed or replaced since it was watched is
// watched again under its name first.
LogWatcherHandler::Step LogWatcherHandler::checkLog() {
  watchFile();
  Result<int64_t> size = fileSize();
  if (!size) return Step::End();
  if (*size == lastSize_) return Step{};
  const bool shrunk = *size < lastSize_;
  const bool jump = shrunk || *size - lastSize_ > maxBytesBeforeJumpingToEnd_;
  Result<LogLines> page = jump ? readLines(*size, Action::kEnd) : readLines(from_, Action::kForward);
  if (!page) return Step::End();
  if (!page->Lines.empty()) {
    from_ = page->Lines.back().End + 1;
  } else if (shrunk) {
    // Emptied: later growth starts at the new beginning, not mid-line at
    // the old offset.
    from_ = 0;
  }
  lastSize_ = std::max(*size, page->Size);
  return Step{Step::kPage, std::move(*page), !jump};
}

// A burst within the threshold can hold more lines than one page: the
// following pages are read at once instead of waiting for the file to grow
// again, until the follower has caught up with the size it saw.
LogWatcherHandler::Step LogWatcherHandler::nextPageOfBurst(bool forwardRead) {
  if (!forwardRead || from_ >= lastSize_) return Step{};
  Result<LogLines> page = readLines(from_, Action::kForward);
  if (!page) return Step::End();
  // A forward read past a shrunk end falls back to the end page; the next
  // check sees the shrink and delivers it.
  if (page->Lines.empty() || page->Lines.front().Start < from_) return Step{};
  from_ = page->Lines.back().End + 1;
  lastSize_ = std::max(lastSize_, page->Size);
  return Step{Step::kPage, std::move(*page), true};
}

}  // namespace tarnwick::engine
