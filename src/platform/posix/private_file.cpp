/*
 * Replaces a file whole, or removes it. New text goes to a ".new" file beside the target and is
 * renamed over it only after writing, syncing and closing succeeded, so a failure before the
 * rename leaves the old file in place.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/strings.h"

namespace tarnwick::platform {
namespace {

constexpr mode_t kFileMode = 0600;

}  // namespace

Result<void> WritePrivateFile(const std::string& path, std::string_view text) {
  const std::string temporary = path + ".new";
  // A leftover from an interrupted run would make O_EXCL fail.
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0) return Fail(ErrnoError("write " + path, errno));
  std::string line = std::string(text) + "\n";
  // The umask can take bits from the mode given to open; fchmod sets it exactly.
  bool ok = fchmod(fd, kFileMode) == 0 &&
            write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return Fail(ErrnoError("write " + path, error));
  }
  return Ok();
}

Result<void> RemoveFileIfPresent(const std::string& path) {
  // A file already gone counts as removed.
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    return Fail(ErrnoError("remove " + path, errno));
  return Ok();
}

}  // namespace tarnwick::platform
