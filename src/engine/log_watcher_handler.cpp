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
  asio::post(strand_, [self = shared_from_this()] { self->firstPage(); });
  return Ok();
}

void LogWatcherHandler::Stop() {
  if (stopRequested_.exchange(true)) return;
  asio::post(strand_, [self = shared_from_this()] {
    // Releases a waiting timer or delivery; their handlers then finish.
    // Closing alone would release only a waiting receiver, not a sender.
    self->timer_.cancel();
    self->newLinesChan_.cancel();
    self->newLinesChan_.close();
    if (!self->running_) self->finish();
  });
}

void LogWatcherHandler::finish() {
  if (finished_) return;
  finished_ = true;
  running_ = false;
  timer_.cancel();
  if (virtualFile_) (void)virtualFile_->Close();
  newLinesChan_.close();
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
  handler.SetLineCount(lineCount_);
  handler.SetFrom(from);
  handler.SetAction(action);
  handler.SetForceLineCount(false);
  return handler.GetLines();
}

void LogWatcherHandler::firstPage() {
  if (stopRequested_) return finish();
  Result<LogLines> page = readLines(lastSize_, Action::kEnd);
  if (!page) return armTimer();  // a failing first page is skipped
  if (!page->Lines.empty()) from_ = page->Lines.back().End + 1;
  if (page->Size > lastSize_) lastSize_ = page->Size;
  deliver(std::move(*page), false);
}

void LogWatcherHandler::armTimer() {
  if (stopRequested_) return finish();
  timer_.expires_after(kPollPeriod);
  timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->stopRequested_) return self->finish();
    self->checkLog();
  }));
}

// One poll: nothing to do when the size is unchanged; after a shrink, or
// growth beyond the threshold, the end page; otherwise the lines after the
// last one delivered.
void LogWatcherHandler::checkLog() {
  Result<int64_t> size = fileSize();
  if (!size) return finish();
  if (*size == lastSize_) return armTimer();
  const bool shrunk = *size < lastSize_;
  const bool jump = shrunk || *size - lastSize_ > maxBytesBeforeJumpingToEnd_;
  Result<LogLines> page = jump ? readLines(*size, Action::kEnd) : readLines(from_, Action::kForward);
  if (!page) return finish();
  if (!page->Lines.empty()) {
    from_ = page->Lines.back().End + 1;
  } else if (shrunk) {
    // Emptied: later growth starts at the new beginning, not mid-line at
    // the old offset.
    from_ = 0;
  }
  lastSize_ = std::max(*size, page->Size);
  deliver(std::move(*page), !jump);
}

void LogWatcherHandler::deliver(LogLines page, bool forwardRead) {
  if (stopRequested_) return finish();
  newLinesChan_.async_send(
      boost::system::error_code(), std::move(page),
      asio::bind_executor(strand_, [self = shared_from_this(), forwardRead](boost::system::error_code ec) {
        if (ec || self->stopRequested_) return self->finish();
        self->afterDelivery(forwardRead);
      }));
}

// A burst within the threshold can hold more lines than one page: the
// following pages are read at once instead of waiting for the file to grow
// again, until the follower has caught up with the size it saw.
void LogWatcherHandler::afterDelivery(bool forwardRead) {
  if (!forwardRead || from_ >= lastSize_) return armTimer();
  Result<LogLines> page = readLines(from_, Action::kForward);
  if (!page) return finish();
  // A forward read past a shrunk end falls back to the end page; the next
  // check sees the shrink and delivers it.
  if (page->Lines.empty() || page->Lines.front().Start < from_) return armTimer();
  from_ = page->Lines.back().End + 1;
  lastSize_ = std::max(lastSize_, page->Size);
  deliver(std::move(*page), true);
}

}  // namespace tarnwick::engine
