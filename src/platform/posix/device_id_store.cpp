/*
 * Keeps one short text in a file of the data folder. Storing writes a temporary file beside the
 * real one, flushes it and renames it into place; reading opens only the final name, so it never
 * meets a half-written text.
 */
#include "platform/device_id_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/strings.h"

namespace tarnwick::platform {
namespace {

constexpr char kFileName[] = "device-id";
// An identifier is 22 characters; anything much longer is not one, and
// reading it whole would be pointless.
constexpr size_t kMaxRead = 256;
constexpr mode_t kFileMode = 0600;

std::string pathIn(const std::string& dataPath, const std::string& name) { return dataPath + "/" + name; }

}  // namespace

Result<std::optional<std::string>> ReadDeviceId(const std::string& dataPath) {
  const std::string path = pathIn(dataPath, kFileName);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return Fail(ErrnoError("open " + path, errno));
  }
  std::string text(kMaxRead, '\0');
  ssize_t got = read(fd, text.data(), text.size());
  int error = errno;
  close(fd);
  if (got < 0) return Fail(ErrnoError("read " + path, error));
  text.resize(static_cast<size_t>(got));
  // An empty or blank file gives an empty string, not nullopt, which is kept for a missing file.
  return std::string(TrimBlanks(text));
}

Result<void> StoreDeviceId(const std::string& dataPath, std::string_view text) {
  const std::string path = pathIn(dataPath, kFileName);
  const std::string temporary = pathIn(dataPath, std::string(kFileName) + ".new");
  // A temporary file left by an interrupted run would make the O_EXCL open fail.
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0) return Fail(ErrnoError("write " + path, errno));
  std::string line = std::string(text) + "\n";
  // The umask can take bits from the mode given to open, so fchmod sets it exactly. The fsync
  // comes before the rename, so that the final name does not point to data still unwritten after a
  // crash.
  bool ok = fchmod(fd, kFileMode) == 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            fsync(fd) == 0;
  int error = errno;
  // A failing close counts as a failed write, but does not replace an earlier error.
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

}  // namespace tarnwick::platform
