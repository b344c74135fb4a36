#include "engine/local_virtual_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"

namespace tarnwick::engine {

LocalVirtualFile::~LocalVirtualFile() { (void)Close(); }

Error LocalVirtualFile::notOpen() const { return Errorf("File was not open: %s", filePath_); }

Result<void> LocalVirtualFile::Close() {
  if (fi_ < 0) return Ok();
  int fd = fi_;
  fi_ = -1;
  if (::close(fd) != 0) return Fail(ErrnoError("close " + filePath_, errno));
  return Ok();
}

Result<int64_t> LocalVirtualFile::FileSize() {
  struct stat st;
  // While open, the size is that of the file being read, even when the path
  // has since been renamed or replaced (log rotation).
  const int result = fi_ >= 0 ? ::fstat(fi_, &st) : ::stat(filePath_.c_str(), &st);
  if (result != 0) return Fail(ErrnoError("stat " + filePath_, errno));
  return static_cast<int64_t>(st.st_size);
}

Result<int64_t> LocalVirtualFile::OpenedSize() {
  if (fi_ < 0) return FileSize();
  return openedSize_;
}

// Non-blocking, so that a FIFO or a device never holds the thread in open
// (a FIFO without a writer would); only a regular file is read, anything
// else is as good as missing. Reads of a regular file ignore the flag.
Result<void> LocalVirtualFile::OpenFile() {
  (void)Close();
  int fd;
  do {
    fd = ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(ErrnoError("open " + filePath_, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(ErrnoError("stat " + filePath_, error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error(Format("open %s: not a regular file", filePath_), ErrorKind::kNotFound));
  }
  fi_ = fd;
  openedSize_ = static_cast<int64_t>(st.st_size);
  return Ok();
}

Result<size_t> LocalVirtualFile::Read(std::span<char> buffer) {
  if (fi_ < 0) return Fail(notOpen());
  for (;;) {
    ssize_t n = ::read(fi_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(ErrnoError("read " + filePath_, errno));
  }
}

Result<size_t> LocalVirtualFile::ReadAt(std::span<char> buffer, int64_t offset) {
  if (fi_ < 0) return Fail(notOpen());
  if (offset < 0)
    return Fail(Error(Format("read %s: negative offset", filePath_), ErrorKind::kInvalidArgument));
  // pread may return less than asked before the end of the file (signals,
  // very large requests); loop so that a short count means the end.
  size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::pread(fi_, buffer.data() + done, buffer.size() - done,
                        offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return Fail(ErrnoError("read " + filePath_, errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<int64_t> LocalVirtualFile::Seek(int64_t offset, Whence whence) {
  if (fi_ < 0) return Fail(notOpen());
  int how = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fi_, offset, how);
  if (pos < 0) return Fail(ErrnoError("seek " + filePath_, errno));
  return static_cast<int64_t>(pos);
}

}  // namespace tarnwick::engine
