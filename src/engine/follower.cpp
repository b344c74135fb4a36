#include "engine/follower.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

namespace tarnwick::engine {

namespace asio = boost::asio;

std::shared_ptr<Follower> Follower::New(asio::any_io_executor executor, Options options) {
  return std::shared_ptr<Follower>(new Follower(std::move(executor), std::move(options)));
}

Follower::Follower(asio::any_io_executor executor, Options options)
    : strand_(asio::make_strand(executor)),
      readExecutor_(std::move(options.readExecutor)),
      timer_(strand_),
      newLinesChan_(strand_, 0),
      newTextsChan_(strand_, 0),
      encoderKey_(std::move(options.encoderKey)),
      encode_(std::move(options.encode)),
      notifier_(options.notifier),
      safetyPollPeriod_(options.safetyPollPeriod),
      readGracePeriod_(options.readGracePeriod),
      levelRule_(options.levelRule),
      virtualFile_(std::move(options.file)),
      lineCount_(std::min(options.lineCount, kMaxLineCount)),
      // 64-bit: a client's line count must not overflow the threshold.
      maxBytesBeforeJumpingToEnd_(static_cast<int64_t>(lineCount_) * kBytesPerLine) {}

Follower::~Follower() {
  if (virtualFile_) (void)virtualFile_->Close();
}

Result<void> Follower::Start() {
  if (!virtualFile_) {
    stopRequested_ = true;
    newLinesChan_.close();
    newTextsChan_.close();
    return Fail("No file to follow");
  }
  Result<void> opened = virtualFile_->OpenFile();
  Result<int64_t> size = opened ? fileSize() : Result<int64_t>(Fail(opened.error()));
  lastSize_ = size ? *size : 0;
  // The first page is skipped; the checks look again.
  if (!size) (void)readFailed(size.error());
  running_ = true;
  asio::post(strand_,
             [self = shared_from_this()] { self->run([self] { return self->firstPage(); }); });
  return Ok();
}

std::optional<Error> Follower::Failure() const {
  std::lock_guard lock(failureMutex_);
  return failure_;
}

void Follower::Stop() {
  if (stopRequested_.exchange(true)) return;
  asio::post(strand_, [self = shared_from_this()] {
    // Releases a waiting timer or delivery; their handlers then finish.
    // Closing alone would release only a waiting receiver, not a sender. A
    // step in flight finishes when it comes back.
    self->timer_.cancel();
    self->newLinesChan_.cancel();
    self->newLinesChan_.close();
    self->newTextsChan_.cancel();
    self->newTextsChan_.close();
    if (!self->running_) self->finish();
  });
}

// Runs on the strand once nothing is in flight.
void Follower::finish() {
  if (strandState_.phase == Phase::kFinished) return;
  strandState_.phase = Phase::kFinished;
  running_ = false;
  timer_.cancel();
  watch_.reset();
  if (virtualFile_) (void)virtualFile_->Close();
  newLinesChan_.close();
  newTextsChan_.close();
}

template <class F>
void Follower::run(F step) {
  if (!readExecutor_) return afterStep(step());
  asio::post(readExecutor_, [self = shared_from_this(), step = std::move(step)]() mutable {
    Step result = step();
    asio::post(self->strand_, [self, result = std::move(result)]() mutable {
      self->afterStep(std::move(result));
    });
  });
}

void Follower::afterStep(Step step) {
  if (stopRequested_ || step.kind == Step::kEnd) return finish();
  if (step.kind == Step::kIdle) return idle();
  deliver(std::move(step));
}

// Nothing in flight: checks at once for a change or poll that came
// meanwhile, else waits for the next. The timer runs on its own, so that a
// change, which checks at once, costs no timer work: a busy file with a
// thousand followers would otherwise cancel and arm a thousand timers per
// line.
void Follower::idle() {
  if (stopRequested_) return finish();
  if (strandState_.changeMissed || strandState_.pollMissed) {
    const bool changed = std::exchange(strandState_.changeMissed, false);
    strandState_.pollMissed = false;
    return check(changed);
  }
  strandState_.phase = Phase::kWaiting;
  const auto now = std::chrono::steady_clock::now();
  strandState_.idleSince = now;
  // A polled file's next look counts from the end of this one, so that a
  // slow look (a remote file) never runs back to back with the next. The
  // period changes when a watch is lost or found again.
  const auto end = waitEnd(now);
  if (!strandState_.timerArmed || !watched_ || retrying() || timer_.expiry() > end) startTimer(end);
}

// When a wait that starts now ends. The safety nets of a watched file's
// followers end together, on a grid of a quarter period: a thousand idle
// followers then wake the network threads four times a second, not a
// thousand.
std::chrono::steady_clock::time_point Follower::waitEnd(
    std::chrono::steady_clock::time_point now) const {
  const auto period =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(retrying() ? kRetryPeriod
                                                                      : watched_ ? safetyPollPeriod_
                                                                                 : kPollPeriod);
  const auto end = now + period;
  const auto grain = period / 4;
  if (!watched_ || retrying() || grain.count() <= 0) return end;
  const auto since = end.time_since_epoch();
  return std::chrono::steady_clock::time_point(
      (since + grain - std::chrono::steady_clock::duration(1)) / grain * grain);
}

void Follower::startTimer(std::chrono::steady_clock::time_point expiry) {
  timer_.expires_at(expiry);
  strandState_.timerArmed = true;
  const uint64_t start = ++strandState_.timerStarts;
  timer_.async_wait(
      asio::bind_executor(strand_, [self = shared_from_this(), start](boost::system::error_code) {
        // A wait replaced by a shorter one.
        StrandState& state = self->strandState_;
        if (start != state.timerStarts) return;
        state.timerArmed = false;
        if (state.phase == Phase::kFinished) return;
        // Expired, or cancelled by Stop. A step in flight checks for both
        // when it is done.
        if (state.phase != Phase::kWaiting) {
          state.pollMissed = true;
          return;
        }
        state.phase = Phase::kBusy;
        if (self->stopRequested_) return self->finish();
        self->check(false);
      }));
}

// Nothing in flight. After a change the followers of a watched file check
// it once between them: the first one woken reads, the others wait for it
// and take the size and page it found, or check themselves when it found
// none they can use. The safety net of a watched file takes a size another
// follower saw since this one's wait began, when it shows nothing new.
void Follower::check(bool changed) {
  auto self = shared_from_this();
  if (!changed && watch_ && !watch_->Stale()) {
    std::optional<int64_t> size =
        watch_->Pages()->SizeSince(strandState_.idleSince, virtualFile_->Name());
    if (size && *size == lastSize_) return idle();
  }
  if (changed && watch_ && !watch_->Stale()) {
    if (std::optional<Step> known = sharedCheck()) {
      if (known->kind == Step::kPage) return deliver(std::move(*known));
      return idle();
    }
    std::shared_ptr<SharedPages> pages = watch_->Pages();
    const uint64_t seen = pages->Changes();
    auto whenDone = [self] { asio::post(self->strand_, [self] { self->afterSharedCheck(); }); };
    if (!pages->BeginCheck(seen, std::move(whenDone))) return;  // a step in flight, in effect
    return run([self, pages, seen] {
      Step step = self->checkLog();
      pages->EndCheck(seen);
      return step;
    });
  }
  run([self] { return self->checkLog(); });
}

// Back from waiting for another follower's check.
void Follower::afterSharedCheck() {
  if (stopRequested_) return finish();
  if (std::optional<Step> known = sharedCheck()) {
    if (known->kind == Step::kPage) return deliver(std::move(*known));
    return idle();
  }
  run([self = shared_from_this()] { return self->checkLog(); });
}

// What checkLog would find, from the size and page another follower found
// after the latest change: nothing new, or a page. Nothing when this
// follower has to look itself: no size found yet, a shrink, or a page not
// read for its place.
std::optional<Follower::Step> Follower::sharedCheck() {
  if (!watch_ || watch_->Stale()) return std::nullopt;
  SharedPages& pages = *watch_->Pages();
  const std::string& path = virtualFile_->Name();
  const uint64_t seen = pages.Changes();
  const int64_t size = pages.SizeSeen(seen, path);
  if (size == 0 || size < lastSize_) return std::nullopt;
  if (size == lastSize_) return Step{};
  const bool jump = size - lastSize_ > maxBytesBeforeJumpingToEnd_;
  std::shared_ptr<const SharedPages::Page> page =
      pages.Find({seen, size, jump ? size : from_, lineCount_,
                  jump ? Action::kEnd : Action::kForward, path, levelRule_});
  if (!page) return std::nullopt;
  return afterCheck(*page, size, false, jump);
}

// From the notifier: check now if the follower waits, else right after the
// step or delivery in progress.
void Follower::changed() {
  if (strandState_.phase == Phase::kFinished) return;
  if (strandState_.phase != Phase::kWaiting || stopRequested_) {
    strandState_.changeMissed = true;
    return;
  }
  strandState_.phase = Phase::kBusy;
  check(true);
}

void Follower::deliver(Step step) {
  if (stopRequested_) return finish();
  // The consumer usually waits already: handing the page over at once saves
  // a trip through the strand for every follower of a busy file.
  if (encode_ && newTextsChan_.try_send(boost::system::error_code(), step.text))
    return delivered(step.forwardRead);
  auto sent = asio::bind_executor(
      strand_,
      [self = shared_from_this(), forwardRead = step.forwardRead](boost::system::error_code ec) {
        if (ec || self->stopRequested_) return self->finish();
        self->delivered(forwardRead);
      });
  if (encode_) {
    newTextsChan_.async_send(boost::system::error_code(), std::move(step.text), std::move(sent));
  } else {
    newLinesChan_.async_send(boost::system::error_code(), std::move(step.page), std::move(sent));
  }
}

// Nothing in flight: from_ and lastSize_ may be read here. A burst that is
// over needs no trip to the read executor.
void Follower::delivered(bool forwardRead) {
  if (!forwardRead || from_ >= lastSize_) return idle();
  // Followers at one place continue a burst alike: the first reads on.
  if (watch_ && !watch_->Stale()) {
    SharedPages& pages = *watch_->Pages();
    std::shared_ptr<const SharedPages::Page> page =
        pages.Find({pages.Changes(), lastSize_, from_, lineCount_, Action::kForward,
                    virtualFile_->Name(), levelRule_});
    if (page) {
      Step step = afterBurstRead(*page);
      return step.kind == Step::kPage ? deliver(std::move(step)) : idle();
    }
  }
  run([self = shared_from_this()] { return self->nextPageOfBurst(true); });
}

// The blocking steps.

void Follower::watchFile() {
  if (notifier_ == nullptr || (watch_ && !watch_->Stale())) return;
  std::weak_ptr<Follower> weak = weak_from_this();
  watch_ = notifier_->Watch(virtualFile_->Name(), [weak] {
    if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->changed(); });
  });
  watched_ = watch_ != nullptr;
}

Result<int64_t> Follower::fileSize() {
  Result<int64_t> size = virtualFile_->FileSize();
  if (size) return size;
  // A remote file gives its connection back after each page read; reopening
  // takes one again (a new one when the old died). A local file that
  // vanished fails here.
  (void)virtualFile_->Close();
  if (Result<void> opened = virtualFile_->OpenFile(); !opened) return Fail(opened.error());
  return virtualFile_->FileSize();
}

Follower::Step Follower::readFailed(const Error& error) {
  (void)virtualFile_->Close();
  if (error.Is(ErrorKind::kNotFound)) {
    // Gone, not broken: looked for without end, and followed from its start
    // once back. The consumer learns it as a file emptied, once.
    failingSince_.reset();
    if (fileState_.exchange(FileState::kMissing) == FileState::kMissing) return Step{};
    lastSize_ = 0;
    from_ = 0;
    return pageStep(SharedPages::Page(LogLines{}), false);
  }
  // A missing file stays missing: it is followed from its start once back.
  if (fileState_ == FileState::kReadable) fileState_ = FileState::kFailing;
  const auto now = std::chrono::steady_clock::now();
  if (!failingSince_) failingSince_ = now;
  if (now - *failingSince_ < readGracePeriod_) return Step{};
  {
    std::lock_guard lock(failureMutex_);
    failure_ = error;
  }
  return Step::End();
}

uint64_t Follower::changes() const {
  return watch_ && !watch_->Stale() ? watch_->Pages()->Changes() : 0;
}

Result<std::shared_ptr<const SharedPages::Page>> Follower::readPage(int64_t from, Action action,
                                                                    int64_t size,
                                                                    uint64_t changes) {
  auto read = [this, from, action] { return readLines(from, action); };
  // A stale watch's pages belong to the file the path named before.
  if (watch_ && !watch_->Stale()) {
    SharedPages::Key key{changes, size, from, lineCount_, action, virtualFile_->Name(), levelRule_};
    return watch_->Pages()->Get(key, read);
  }
  Result<LogLines> lines = read();
  if (!lines) return Fail(lines.error());
  return std::make_shared<const SharedPages::Page>(std::move(*lines));
}

Follower::Step Follower::pageStep(const SharedPages::Page& page, bool forwardRead) const {
  Step step{Step::kPage, {}, {}, forwardRead};
  if (encode_) {
    step.text = page.Encoded(encoderKey_, encode_);
  } else {
    step.page = page.Lines();
  }
  return step;
}

Result<LogLines> Follower::readLines(int64_t from, Action action) {
  PageReader handler(
      *virtualFile_,
      {.action = action, .from = from, .lineCount = lineCount_, .forceLineCount = false},
      levelRule_);
  return handler.GetLines();
}

Follower::Step Follower::firstPage() {
  // Watched before the read: a line written meanwhile wakes a check.
  watchFile();
  // A file that could not be opened: the checks look for it.
  if (retrying()) return Step{};
  Result<std::shared_ptr<const SharedPages::Page>> read =
      readPage(lastSize_, Action::kEnd, lastSize_, changes());
  if (!read) return Step{};  // a failing first page is skipped
  const LogLines& page = (*read)->Lines();
  if (!page.Lines.empty()) from_ = page.Lines.back().End + 1;
  if (page.Size > lastSize_) lastSize_ = page.Size;
  return pageStep(**read, false);
}

// One check: nothing to do when the size is unchanged; after a shrink, or
// growth beyond the threshold, the end page; otherwise the lines after the
// last one delivered. A file renamed or replaced since it was watched is
// watched again under its name first.
Follower::Step Follower::checkLog() {
  watchFile();
  const uint64_t seen = changes();
  const auto when = std::chrono::steady_clock::now();
  Result<int64_t> size = fileSize();
  if (!size) return readFailed(size.error());
  if (fileState_ == FileState::kMissing) {
    // Back: a new file, read from its first line.
    fileState_ = FileState::kReadable;
    lastSize_ = 0;
    from_ = 0;
  }
  if (watch_ && !watch_->Stale()) watch_->Pages()->SawSize(seen, when, virtualFile_->Name(), *size);
  if (*size == lastSize_) {
    failingSince_.reset();
    fileState_ = FileState::kReadable;
    return Step{};
  }
  const bool shrunk = *size < lastSize_;
  const bool jump = shrunk || *size - lastSize_ > maxBytesBeforeJumpingToEnd_;
  Result<std::shared_ptr<const SharedPages::Page>> read =
      jump ? readPage(*size, Action::kEnd, *size, seen)
           : readPage(from_, Action::kForward, *size, seen);
  if (!read) return readFailed(read.error());
  failingSince_.reset();
  fileState_ = FileState::kReadable;
  return afterCheck(**read, *size, shrunk, jump);
}

Follower::Step Follower::afterCheck(const SharedPages::Page& read, int64_t size, bool shrunk,
                                    bool jump) {
  const LogLines& page = read.Lines();
  if (!page.Lines.empty()) {
    from_ = page.Lines.back().End + 1;
  } else if (shrunk) {
    // Emptied: later growth starts at the new beginning, not mid-line at
    // the old offset.
    from_ = 0;
  }
  lastSize_ = std::max(size, page.Size);
  return pageStep(read, !jump);
}

// A burst within the threshold can hold more lines than one page: the
// following pages are read at once instead of waiting for the file to grow
// again, until the follower has caught up with the size it saw.
Follower::Step Follower::nextPageOfBurst(bool forwardRead) {
  if (!forwardRead || from_ >= lastSize_) return Step{};
  Result<std::shared_ptr<const SharedPages::Page>> read =
      readPage(from_, Action::kForward, lastSize_, changes());
  if (!read) return readFailed(read.error());
  return afterBurstRead(**read);
}

Follower::Step Follower::afterBurstRead(const SharedPages::Page& read) {
  const LogLines& page = read.Lines();
  // A forward read past a shrunk end falls back to the end page; the next
  // check sees the shrink and delivers it.
  if (page.Lines.empty() || page.Lines.front().Start < from_) return Step{};
  from_ = page.Lines.back().End + 1;
  lastSize_ = std::max(lastSize_, page.Size);
  return pageStep(read, true);
}

}  // namespace tarnwick::engine
