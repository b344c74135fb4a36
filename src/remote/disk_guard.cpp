/*
 * Works out how many bytes may still be written before free space reaches the floor, and counts
 * allowed writes against that number instead of asking the system each time.
 */
#include "remote/disk_guard.h"

#include <algorithm>
#include <limits>

#include "base/format.h"
#include "platform/system_info.h"

namespace tarnwick::remote {

int64_t FreeSpaceFloor(uint64_t total) {
  // Multiplied in 128 bits, as total * 5 would wrap for the largest totals. 40 GiB gives 2 GiB; 8
  // GiB gives about 0.4 GiB, so the fixed minimum wins.
  const auto share =
      static_cast<uint64_t>(static_cast<unsigned __int128>(total) * kMinFreePercent / 100);
  return static_cast<int64_t>(std::max<uint64_t>(share, static_cast<uint64_t>(kMinFreeBytes)));
}

Result<void> DiskGuard::Allow(int64_t bytes) {
  // A request above the remembered allowance is refused only after a new look, since space may
  // have been freed meanwhile.
  if (!known_ || bytes > allowance_ || sinceCheck_ >= kFreeSpaceRecheckBytes) {
    Result<platform::DiskStatus> disk = platform::DiskUsage(path_);
    if (!disk) return Fail(disk.error());
    const int64_t floor = FreeSpaceFloor(disk->all);
    const uint64_t cap = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const int64_t free = static_cast<int64_t>(std::min(disk->free, cap));
    // Negative when the disk is already below the floor: then even 0 bytes are refused.
    allowance_ = free - floor;
    sinceCheck_ = 0;
    known_ = true;
    if (bytes > allowance_) {
      return Fail(
          Format("Not enough free disk space: a download may not leave less than %d MiB free",
                 floor >> 20),
          ErrorKind::kTooLarge);
    }
  }
  allowance_ -= bytes;
  sinceCheck_ += bytes;
  return Ok();
}

}  // namespace tarnwick::remote
