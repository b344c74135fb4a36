/*
 * Builds the loggers of a log file and carries their lines to it. Logger calls and redirected
 * streams meet in Output, which under the file lock takes the time, opens or rotates the file when
 * needed, formats the line and writes it. Levels, file state and redirections each have their own
 * mutex. Closing ends the redirections before it takes the file lock.
 */
#include "logging/manager.h"

#include <iostream>

#include "base/format.h"
#include "base/strings.h"
#include "logging/line_format.h"
#include "logging/redirection.h"

namespace tarnwick::logging {

namespace {

// Room for a typical line, so that most lines need one allocation.
constexpr size_t kLineBufferBytes = 128;

}  // namespace

Result<std::unique_ptr<Manager>> Manager::NewFile(std::string filePath,
                                                  std::vector<Category> categories) {
  // All categories are checked before anything is built, and the width must be final before the
  // first prefix is made. It counts bytes, and a category later replaced by one with the same id
  // still counts.
  size_t width = 0;
  for (const Category& category : categories) {
    if (TrimBlanks(category.id).empty()) {
      return Fail(Errorf("missing id in log category: %s", category.name));
    }
    if (TrimBlanks(category.name).empty()) {
      return Fail(Errorf("missing name in log category: %s", category.id));
    }
    width = std::max(width, category.name.size());
  }

  std::unique_ptr<Manager> manager(new Manager(std::move(filePath)));
  for (Category& category : categories) {
    std::string prefix = MakePrefix(category.name, width);
    // The key needs its own copy: the right side of the assignment below is evaluated first and
    // moves the category away, id included.
    std::string id = category.id;
    manager->loggers_[std::move(id)] =
        std::unique_ptr<Logger>(new Logger(*manager, std::move(category), std::move(prefix)));
  }
  return manager;
}

Manager::Manager(std::string filePath)
    : savedBuffers_{std::cout.rdbuf(), std::cerr.rdbuf(), std::clog.rdbuf()},
      stdOut_(savedBuffers_[kStdOutIndex]),
      stdErr_(savedBuffers_[kStdErrIndex]),
      stdLog_(savedBuffers_[kStdLogIndex]),
      file_(std::move(filePath)) {}

Manager::~Manager() { (void)Close(); }

void Manager::SetMaxFileSize(int64_t bytes) {
  std::lock_guard lock(muFile_);
  maxFileSize_ = bytes;
}

void Manager::WithNanos(bool include) {
  std::lock_guard lock(muFile_);
  lineOptions_.includeNanos = include;
}

void Manager::WithTimeZone(bool include) {
  std::lock_guard lock(muFile_);
  lineOptions_.includeZoneOffset = include;
}

void Manager::SetClockForTesting(Clock clock) {
  std::lock_guard lock(muFile_);
  clock_ = std::move(clock);
}

void Manager::SetLevel(Level level) {
  std::unique_lock lock(muMinLevel_);
  minLevel_ = level;
  // Holding the manager's lock across the loop makes two concurrent calls run one after the other,
  // so they cannot leave the loggers at a mixture of both levels.
  for (auto& [id, logger] : loggers_) logger->SetLevel(level);
}

Level Manager::GetLevel() const {
  std::shared_lock lock(muMinLevel_);
  return minLevel_;
}

Logger* Manager::ForCategory(std::string_view id) {
  // No lock is needed because the map does not change once NewFile has returned.
  auto found = loggers_.find(id);
  return found == loggers_.end() ? nullptr : found->second.get();
}

Result<void> Manager::OpenFile() {
  std::lock_guard lock(muFile_);
  if (closed_) return Fail("open " + file_.Path() + ": file already closed");
  if (file_.IsOpen()) return Ok();
  return file_.Open();
}

Result<void> Manager::Output(Level level, std::string_view prefix, std::string_view message) {
  std::lock_guard lock(muFile_);
  // Reading the clock under the lock keeps the stamps in the order of the lines; taken earlier, a
  // thread that waited could write an older time after a newer one.
  LocalTime now = clock_();
  if (closed_) return Fail("write " + file_.Path() + ": file already closed");
  if (!file_.IsOpen()) {
    if (auto opened = file_.Open(); !opened) return opened;
  }
  // The size is tested before the new line is added, and the line's own length is left out: with a
  // limit of 1000, a file of 994 bytes still takes a line of 100, and the line after that rotates.
  if (file_.Size() > maxFileSize_) {
    if (auto rotated = file_.Rotate(kMaxBackupIndex); !rotated) return rotated;
  }
  std::string line;
  line.reserve(kLineBufferBytes);
  AppendLine(line, level, now, lineOptions_, prefix, message);
  return file_.Write(line);
}

Result<void> Manager::Close() {
  // This must come before the lock: lines still in a pipe are written through Output, which takes
  // muFile_ itself and rejects lines once closed_ is set.
  stopRedirections();
  std::lock_guard lock(muFile_);
  closed_ = true;
  return file_.Close();
}

void Manager::RedirectStdOut(std::string_view categoryId, Level level) {
  redirect(kStdOutIndex, categoryId, level);
}

void Manager::RedirectStdErr(std::string_view categoryId, Level level) {
  redirect(kStdErrIndex, categoryId, level);
}

void Manager::RedirectStdLog(std::string_view categoryId, Level level) {
  redirect(kStdLogIndex, categoryId, level);
}

void Manager::redirect(StreamIndex index, std::string_view categoryId, Level level) {
  static std::ostream* const kStreams[kStreamCount] = {&std::cout, &std::cerr, &std::clog};
  std::lock_guard lock(muRedirect_);
  // A second redirection of the same stream replaces the first; the first's
  // reader must end, or it would outlive the manager.
  if (redirections_[index]) {
    redirections_[index]->Stop();
    redirections_[index].reset();
  }
  // The lookup comes after the old redirection has ended, so an unknown id leaves the stream
  // writing to its saved buffer.
  Logger* logger = ForCategory(categoryId);
  if (logger == nullptr) return;
  // The callback below keeps this reference, which is valid because the logger lives as long as
  // the manager and its prefix is const.
  const std::string& prefix = logger->Prefix();
  bool stripStamp = index == kStdLogIndex;
  redirections_[index] =
      Redirection::Start(*kStreams[index], savedBuffers_[index],
                         [this, level, &prefix, stripStamp](std::string_view line) {
                           (void)Output(level, prefix, stripStamp ? StripLogStamp(line) : line);
                         });
}

void Manager::stopRedirections() {
  std::lock_guard lock(muRedirect_);
  for (auto& redirection : redirections_) {
    if (redirection) {
      redirection->Stop();
      redirection.reset();
    }
  }
}

}  // namespace tarnwick::logging
