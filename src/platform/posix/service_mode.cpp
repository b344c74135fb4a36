#include "platform/posix/service_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

namespace tarnwick::platform {
namespace posix {

Result<bool> ParentIsSystemd(const std::string& procRoot, pid_t parentPid) {
  // A process started by a shell, a terminal or any supervisor other than
  // the system's own service manager runs in the foreground. Only the
  // system instance of systemd is process 1; user instances are not.
  if (parentPid != 1) return false;
  std::string path = procRoot + "/1/comm";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open " + path, errno));
  char buffer[64];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  int readError = errno;
  close(fd);
  if (n < 0) return Fail(ErrnoError("read " + path, readError));
  std::string_view name(buffer, static_cast<size_t>(n));
  if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
  return name == "systemd";
}

}  // namespace posix

Result<bool> RunningAsService() { return posix::ParentIsSystemd("/proc", getppid()); }

}  // namespace tarnwick::platform
