#include "platform/threads.h"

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

}  // namespace tarnwick::platform
