// How many threads of execution the process has, for the shutdown log.
#pragma once

namespace tarnwick::platform {

// Threads of this process, the caller included; 0 when it cannot be told.
int ThreadCount();

}  // namespace tarnwick::platform
