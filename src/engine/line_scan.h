// Byte scanners shared by paging, search and text detection: they look for
// line terminators a machine word at a time instead of one byte per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnwick::engine::scan {

inline constexpr char kLf = '\n';
inline constexpr char kCr = '\r';

inline bool IsTerminator(char c) { return c == kLf || c == kCr; }

namespace internal {
inline uint64_t Load(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Non-zero when some byte of v equals the byte repeated in pattern.
inline uint64_t HasByte(uint64_t v, uint64_t pattern) {
  uint64_t x = v ^ pattern;
  return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
}
inline constexpr uint64_t kLfs = 0x0A0A0A0A0A0A0A0AULL;
inline constexpr uint64_t kCrs = 0x0D0D0D0D0D0D0D0DULL;
}  // namespace internal

// Index of the first CR or LF in data[0, n), or n.
inline size_t FindTerminator(const char* data, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v = internal::Load(data + i);
    if (internal::HasByte(v, internal::kLfs) | internal::HasByte(v, internal::kCrs)) break;
  }
  for (; i < n; ++i) {
    if (IsTerminator(data[i])) return i;
  }
  return n;
}

// Index of the last CR or LF in data[0, n), or n when there is none.
inline size_t FindLastTerminator(const char* data, size_t n) {
  size_t i = n;
  for (; i >= 8; i -= 8) {
    uint64_t v = internal::Load(data + i - 8);
    if (internal::HasByte(v, internal::kLfs) | internal::HasByte(v, internal::kCrs)) break;
  }
  while (i > 0) {
    --i;
    if (IsTerminator(data[i])) return i;
  }
  return n;
}

}  // namespace tarnwick::engine::scan
