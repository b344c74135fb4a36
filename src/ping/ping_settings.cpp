#include "ping/ping_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <string_view>

#include "base/format.h"
#include "base/strings.h"

namespace tarnwick::ping {
namespace {

// Two short lines and a few comments; anything bigger is not ours.
constexpr size_t kMaxFileSize = 4096;
constexpr size_t kKeySize = 32;

// Two digits make one byte, the high one first: "a7" gives 10 * 16 + 7 = 167. The length test
// comes first, so hex[i + 1] always exists.
std::optional<std::string> KeyFromHex(std::string_view hex) {
  if (hex.size() != kKeySize * 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string key;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]);
    int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.push_back(static_cast<char>(high * 16 + low));
  }
  return key;
}

bool IsHttpUrl(std::string_view text) {
  auto url = boost::urls::parse_absolute_uri(text);
  if (!url) return false;
  return (url->scheme() == "https" || url->scheme() == "http") && url->has_authority() &&
         !url->host().empty();
}

// The file's bytes, once it has passed the owner and mode test. The test
// is made on the open file, so the file read is the file tested.
Result<std::optional<std::string>> ReadGuarded(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) {
      return Fail(Format(
          "Ping settings %s refused: the file must be owned by root and have mode 0600", path));
    }
    return Fail(Format("Could not read ping settings %s: %v", path, ErrnoError(errno)));
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & 07777) != 0600) {
    close(fd);
    return Fail(Format(
        "Ping settings %s refused: the file must be owned by root and have mode 0600", path));
  }
  std::string text(kMaxFileSize + 1, '\0');
  ssize_t got = read(fd, text.data(), text.size());
  int error = errno;
  close(fd);
  if (got < 0) return Fail(Format("Could not read ping settings %s: %v", path, ErrnoError(error)));
  if (static_cast<size_t>(got) > kMaxFileSize) {
    return Fail(Format("Ping settings %s: the file is larger than %d bytes", path, kMaxFileSize));
  }
  text.resize(static_cast<size_t>(got));
  return text;
}

}  // namespace

Result<std::optional<PingSettings>> ReadPingSettings(const std::string& path) {
  auto text = ReadGuarded(path);
  if (!text) return Fail(text.error());
  if (!text->has_value()) return std::nullopt;

  std::optional<std::string> url;
  std::optional<std::string> key;
  std::string_view rest = **text;
  for (int number = 1; !rest.empty(); ++number) {
    size_t end = rest.find('\n');
    std::string_view line = TrimBlanks(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    // Lines are never quoted back: a mistyped one may hold the key.
    if (equals == std::string_view::npos) {
      return Fail(Format("Ping settings %s: line %d is not name = value", path, number));
    }
    std::string_view name = TrimBlanks(line.substr(0, equals));
    std::string_view value = TrimBlanks(line.substr(equals + 1));
    if (name == "url") {
      if (!IsHttpUrl(value))
        return Fail(Format("Ping settings %s: the url is not an http or https URL", path));
      url = std::string(value);
    } else if (name == "key") {
      key = KeyFromHex(value);
      if (!key) return Fail(Format("Ping settings %s: the key is not 64 hexadecimal digits", path));
    } else {
      return Fail(Format("Ping settings %s: line %d names neither url nor key", path, number));
    }
  }
  if (!url || !key) return std::nullopt;
  return PingSettings{std::move(*url), std::move(*key)};
}

}  // namespace tarnwick::ping
