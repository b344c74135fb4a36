#include "platform/memory.h"

#include <malloc.h>

namespace tarnwick::platform {

void KeepFreedMemoryForReuse() {
  // glibc trims an arena whose free top exceeds the threshold (128 KiB by
  // default, moving with the largest block freed). A fixed 8 MiB covers
  // many page answers in flight and still returns what a finished search
  // leaves behind.
  constexpr int kTrimThreshold = 8 << 20;
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace tarnwick::platform
