// How mode detection reads the process table, apart from where it reads it,
// so that it can be tried on a made-up /proc.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace tarnwick::platform::posix {

// True when `parentPid` is 1 and <procRoot>/1/comm names "systemd".
// Errors: the comm file cannot be read while the parent is process 1.
Result<bool> ParentIsSystemd(const std::string& procRoot, pid_t parentPid);

}  // namespace tarnwick::platform::posix
