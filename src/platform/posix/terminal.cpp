#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/strings.h"

namespace tarnwick::platform {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

namespace {

// Turns the terminal's echo off while it lives.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) (void)tcsetattr(fd_, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Reads byte by byte up to the line end, so that nothing after the line is
// taken from the input.
Result<std::string> ReadLine(int fd, size_t maxBytes) {
  std::string line;
  for (;;) {
    char c = 0;
    ssize_t got = read(fd, &c, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read", errno));
    }
    if (got == 0) {
      if (line.empty()) return Fail("No input");
      break;
    }
    if (c == '\n') break;
    if (line.size() >= maxBytes + 1)
      return Fail(Format("The line is longer than %d bytes", static_cast<int64_t>(maxBytes)));
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();
  if (line.size() > maxBytes)
    return Fail(Format("The line is longer than %d bytes", static_cast<int64_t>(maxBytes)));
  return line;
}

}  // namespace

Result<std::string> ReadSecretLine(int inFd, int promptFd, std::string_view prompt,
                                   size_t maxBytes) {
  if (!IsTerminal(inFd)) return ReadLine(inFd, maxBytes);
  // Echo goes off before the prompt shows, so that nothing typed after it
  // is echoed.
  EchoOff quiet(inFd);
  (void)write(promptFd, prompt.data(), prompt.size());
  return ReadLine(inFd, maxBytes);
}

}  // namespace tarnwick::platform
