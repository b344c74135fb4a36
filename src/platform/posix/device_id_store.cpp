/*
 * Keeps one short text in a file of the data folder. A missing file reads as success holding no
 * value, any other failure as an error naming the path, and a present file as its text without
 * surrounding blanks. Storing hands over to WritePrivateFile, whose added line break the trimming
 * takes off again.
 */
#include "platform/device_id_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/strings.h"
#include "platform/private_file.h"

namespace tarnwick::platform {
namespace {

constexpr char kFileName[] = "device-id";
// An identifier is 22 characters; anything much longer is not one, and
// reading it whole would be pointless.
constexpr size_t kMaxRead = 256;

std::string pathIn(const std::string& dataPath, const std::string& name) {
  return dataPath + "/" + name;
}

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
  // close may change errno, so what read left there is kept first.
  int error = errno;
  close(fd);
  if (got < 0) return Fail(ErrnoError("read " + path, error));
  text.resize(static_cast<size_t>(got));
  return std::string(TrimBlanks(text));
}

Result<void> StoreDeviceId(const std::string& dataPath, std::string_view text) {
  return WritePrivateFile(pathIn(dataPath, kFileName), text);
}

}  // namespace tarnwick::platform
