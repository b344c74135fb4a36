// A Manager owns one log file (its path, size limit and rotated copies) and
// one Logger per category. Every line goes through Output:
//
//   auto manager = Manager::NewFile("data/tarnwick.log", {{"tarnwick", "Tarnwick", kDebug},
//                                                         {"admin", "Admin", kInfo}});
//   if (!manager) return Fail(manager.error());
//   (*manager)->WithTimeZone(true);
//   (*manager)->ForCategory("admin")->Infof("Listening on %s:%d", host, port);
//
// The file is created (folder included) at the first line that passes a
// level test, so a manager that never writes leaves no file. When a line
// finds the file larger than the limit, the file becomes copy 1
// ("tarnwick.1.log"), older copies move up, copy 4 is dropped, and the line
// starts a new file. A line that cannot be written is lost; the next one
// tries again.
//
// Thread-safe: lines of concurrent threads never interleave (one lock
// around formatting and the single write of each line). Level tests take
// only their logger's read lock, never the file lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logging/level.h"
#include "logging/line_format.h"
#include "logging/local_time.h"
#include "logging/log_file.h"
#include "logging/logger.h"

namespace tarnwick::logging {

class Redirection;

class Manager {
 public:
  // Rotation threshold unless SetMaxFileSize says otherwise: large enough for
  // days of service diagnostics, small enough to open in any viewer.
  static constexpr int64_t kDefaultMaxFileSize = 20 * 1024 * 1024;
  // Rotated copies kept beside the file; five files bound the disk used.
  static constexpr int kMaxBackupIndex = 4;

  // Builds a manager for filePath with one logger per category; the width
  // of the name column is the longest name. A later category with the same
  // id replaces an earlier one. Saves the current rdbufs of std::cout,
  // std::cerr and std::clog. Touches no file.
  // Errors: "missing id in log category: <name>", "missing name in log
  // category: <id>" for an id or name that is empty after trimming blanks.
  static Result<std::unique_ptr<Manager>> NewFile(std::string filePath,
                                                  std::vector<Category> categories);

  // Closes (see Close) when that has not happened yet.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Opens (and creates) the file now rather than at the first line, so that
  // a log that has nothing to say yet is there, empty, for its readers.
  Result<void> OpenFile();

  // Rotation threshold in bytes: a line that finds the file strictly larger
  // rotates it first, so the file passes the limit by at most one line.
  void SetMaxFileSize(int64_t bytes);
  // Microseconds after the seconds; on by default.
  void WithNanos(bool include);
  // The zone offset ("+01:00") after the time; off by default.
  void WithTimeZone(bool include);

  // Sets the level of the manager and of every one of its loggers,
  // overriding the categories' levels.
  void SetLevel(Level level);
  Level GetLevel() const;

  // The logger of a category id, or null when there is none. The logger
  // lives as long as the manager.
  Logger* ForCategory(std::string_view id);
  // Every logger by category id.
  const std::map<std::string, std::unique_ptr<Logger>, std::less<>>& Loggers() const {
    return loggers_;
  }

  const std::string& FilePath() const { return file_.Path(); }

  // Gives the redirected streams their saved buffers back, ends the
  // redirections (what is still in a pipe is written first) and closes the
  // log file, returning the error of that close. Every line after Close is
  // lost. Calling it again does nothing.
  Result<void> Close();

  // std::cout, std::cerr and std::clog as they were when the manager was
  // built, for output that must reach the real console.
  std::ostream& StdOut() { return stdOut_; }
  std::ostream& StdErr() { return stdErr_; }
  std::ostream& StdLog() { return stdLog_; }

  // Route std::cout, std::cerr or std::clog into the log: each line written
  // to the stream becomes a log line at the given level with the category's
  // prefix, whatever the logger's level. Lines longer than 64 KiB are cut.
  // For std::clog a leading "YYYY/MM/DD HH:MM:SS " stamp is removed. An
  // unknown category (or a failed pipe) redirects nothing; redirecting a
  // stream again ends its earlier redirection first. Close undoes them.
  // Swapping a stream's buffer races with writers of that stream: redirect
  // (and close) while no other thread writes to it.
  void RedirectStdOut(std::string_view categoryId, Level level);
  void RedirectStdErr(std::string_view categoryId, Level level);
  void RedirectStdLog(std::string_view categoryId, Level level);

  // Writes one line, without a level test. Errors: "error opening file:
  // ..." when the file cannot be opened, the rotation's or the write's
  // error; the line is then lost.
  Result<void> Output(Level level, std::string_view prefix, std::string_view message);

  // Replaces the clock that stamps the lines.
  void SetClockForTesting(Clock clock);

 private:
  enum StreamIndex { kStdOutIndex, kStdErrIndex, kStdLogIndex, kStreamCount };

  explicit Manager(std::string filePath);
  void redirect(StreamIndex index, std::string_view categoryId, Level level);
  void stopRedirections();

  // The streams' buffers at construction; the ostreams below write to them.
  std::streambuf* const savedBuffers_[kStreamCount];
  std::ostream stdOut_;
  std::ostream stdErr_;
  std::ostream stdLog_;

  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers_;  // fixed after NewFile

  mutable std::shared_mutex muMinLevel_;
  Level minLevel_ = kDebug;  // guarded by muMinLevel_

  std::mutex muFile_;
  LogFile file_;                               // guarded by muFile_
  bool closed_ = false;                        // guarded by muFile_
  int64_t maxFileSize_ = kDefaultMaxFileSize;  // guarded by muFile_
  LineOptions lineOptions_;                    // guarded by muFile_
  Clock clock_ = SystemLocalTime;              // guarded by muFile_

  std::mutex muRedirect_;
  std::unique_ptr<Redirection> redirections_[kStreamCount];  // guarded by muRedirect_
};

}  // namespace tarnwick::logging
