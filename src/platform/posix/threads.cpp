#include "platform/threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

namespace tarnwick::platform {

int ThreadCount() {
  // Every thread has an entry in the process's task folder.
  std::error_code ec;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return ec ? 0 : count;
}

void LowerThreadPriority() {
  // On Linux the nice value belongs to the thread, so this leaves the
  // process's other threads as they are.
  constexpr int kBackgroundNice = 10;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice);
}

}  // namespace tarnwick::platform
