#include <dirent.h>

#include <string_view>

#include "platform/process.h"

namespace tarnwick::platform {

int ThreadCount() {
  // Each thread of the process is one entry of /proc/self/task.
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace tarnwick::platform
