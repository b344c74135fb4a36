// The file behind a log manager: opened lazily, appended to, rotated into
// numbered copies. Internal to the logging module.
//
// Not thread-safe: the manager serialises every call under its file lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::logging {

// Copy number n of a log path: "tarnwick.log" → "tarnwick.n.log". The
// extension is what follows the last "." of the file name; a name without
// one gets ".n" appended ("tarnwick" → "tarnwick.n").
std::string BackupPath(std::string_view path, int n);

// The mode a log file is created with: the service's account alone reads
// and writes it.
inline constexpr unsigned kLogFileMode = 0600;

class LogFile {
 public:
  explicit LogFile(std::string path) : path_(std::move(path)) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Bytes in the file: its size when opened plus every byte written since.
  int64_t Size() const { return size_; }

  // Creates the folder with its missing parents (0777 before umask) and
  // opens the file for appending, creating it with kLogFileMode.
  // Error: "error opening file: open <path>: <reason>".
  Result<void> Open();

  // Writes the whole line with one write call (more only if the system
  // takes part of it). REQUIRES: IsOpen().
  Result<void> Write(std::string_view line);

  // Closes the file, shifts the copies up by one (dropping the oldest,
  // copy maxBackupIndex), makes the file copy 1 and opens a new one.
  // Failed deletes and renames are ignored; a failed close or open is
  // returned and leaves no file open.
  Result<void> Rotate(int maxBackupIndex);

  // Closes the file when open; returns the system's close error.
  Result<void> Close();

 private:
  std::string path_;
  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace tarnwick::logging
