// How many files and sockets the process may hold open at once.
#pragma once

#include <cstdint>

namespace tarnwick::platform {

// Raises the soft limit of open descriptors to the hard one. A shell or a
// container usually starts a process with a soft limit of 1,024, far below
// what the server admits (2,048 connections, each a socket and perhaps the
// file it reads): past it accepts and file opens fail with "too many open
// files", and a few hundred followed logs take every descriptor. The hard
// limit is what the administrator allows; the soft one is only the
// default. Call once at start-up. Best effort: returns the soft limit in
// force afterwards, 0 when it cannot be read.
uint64_t RaiseDescriptorLimit();

}  // namespace tarnwick::platform
