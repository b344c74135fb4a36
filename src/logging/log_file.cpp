#include "logging/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/format.h"

namespace tarnwick::logging {

std::string BackupPath(std::string_view path, int n) {
  // Only a "." inside the file name starts the extension: a dotted folder
  // ("logs.d/tarnwick") must not move the copies into another folder, where
  // the renames would fail and the file would never shrink.
  size_t nameStart = path.rfind('/');
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < nameStart) dot = path.size();
  std::string result(path.substr(0, dot));
  result += '.';
  AppendValue(result, n);
  result += path.substr(dot);
  return result;
}

LogFile::~LogFile() { (void)Close(); }

Result<void> LogFile::Open() {
  std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  if (!folder.empty()) {
    // A failure here shows up as the open error below, which names the path.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  int fd;
  do {
    // Only the service's account may read its logs: they tell what the
    // users did and from where.
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return Fail(Errorf("error opening file: %v", ErrnoError("open " + path_, errno)));
  }
  fd_ = fd;
  struct stat info {};
  size_ = fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
  return Ok();
}

Result<void> LogFile::Write(std::string_view line) {
  while (!line.empty()) {
    ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write " + path_, errno));
    }
    size_ += written;
    line.remove_prefix(static_cast<size_t>(written));
  }
  return Ok();
}

Result<void> LogFile::Rotate(int maxBackupIndex) {
  // On Linux a failed close still releases the descriptor, so the old file
  // cannot be kept: keeping the number would write into whatever file next
  // receives it. The next line opens the log again.
  if (auto closed = Close(); !closed) return closed;

  std::remove(BackupPath(path_, maxBackupIndex).c_str());
  for (int n = maxBackupIndex; n >= 2; --n) {
    std::rename(BackupPath(path_, n - 1).c_str(), BackupPath(path_, n).c_str());
  }
  std::rename(path_.c_str(), BackupPath(path_, 1).c_str());
  return Open();
}

Result<void> LogFile::Close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  fd_ = -1;
  // No retry on EINTR: Linux has released the descriptor already.
  if (::close(fd) != 0) return Fail(ErrnoError("close " + path_, errno));
  return Ok();
}

}  // namespace tarnwick::logging
