// Keeps downloads from filling the disk they are written to: a download
// stops with an error before its next write would leave less free space on
// the copy's file system than the floor, max(5 % of it, 1 GiB). Logs are
// read by administrators of busy machines; a full disk there costs more
// than a log not downloaded.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tarnwick::remote {

// The floor never falls below this, however small the file system.
constexpr int64_t kMinFreeBytes = int64_t{1} << 30;
// ... and never below this share of it (in percent).
constexpr int64_t kMinFreePercent = 5;
// The free space is asked of the system again after this many bytes were
// written, so that other writers on the same disk are seen in time.
constexpr int64_t kFreeSpaceRecheckBytes = int64_t{1} << 20;

// The free space a file system of total bytes must keep.
int64_t FreeSpaceFloor(uint64_t total);

// One download's watch. Not thread-safe.
class DiskGuard {
 public:
  // path: a file or folder on the file system written to.
  explicit DiskGuard(std::string path) : path_(std::move(path)) {}

  // Before writing bytes more. Errors: "Not enough free disk space: a
  // download may not leave less than %d MiB free" (kind kTooLarge), or the
  // system's error when the free space cannot be asked.
  Result<void> Allow(int64_t bytes);

 private:
  const std::string path_;
  bool known_ = false;
  int64_t allowance_ = 0;   // bytes that may still be written before the floor
  int64_t sinceCheck_ = 0;  // bytes allowed since the system was last asked
};

}  // namespace tarnwick::remote
