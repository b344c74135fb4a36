// Scanning a file's bytes in the page cache without copying them: the range
// is mapped read-only and handed to a scan function. A file that shrinks
// while its mapping is read would kill the process with a bus error; here
// the fault is caught and the scan reports that it could not finish, so the
// caller can read the rest the ordinary way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick::platform {

// Reads bytes of a mapping and nothing else: no allocation, no locks, no
// objects with destructors, because a fault abandons it midway.
using MappedScanFn = void (*)(const char* data, size_t size, void* context);

enum class MappedScanResult {
  kDone,         // scan ran to its end
  kUnavailable,  // the range could not be mapped; scan did not run
  kFault,        // the file shrank under the scan; its results are void
};

// Maps [offset, offset + size) of the open file descriptor fd read-only and
// calls scan(data, size, context) on it. size must not reach past the end
// of the file as last seen; size 0 maps nothing and calls nothing.
MappedScanResult ScanMapped(int fd, int64_t offset, size_t size, MappedScanFn scan, void* context);

}  // namespace tarnwick::platform
