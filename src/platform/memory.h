// How the process's heap gives memory back to the system.
#pragma once

namespace tarnwick::platform {

// Keeps a few megabytes of freed heap per allocator arena instead of handing
// it back to the system at once. A page answer is built on a worker thread
// and freed on a network thread; with the allocator's default the worker's
// arena shrinks and grows again on every request, and each shrink costs a
// system call and a flush of every processor's address cache. Call once,
// before any thread starts. Best effort.
void KeepFreedMemoryForReuse();

}  // namespace tarnwick::platform
