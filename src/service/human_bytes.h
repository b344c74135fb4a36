// Byte counts for people: 1.5kB, 16GB, 931MB, 9B.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::service {

// "B", "kB", "MB", "GB", "TB", "PB", "EB".
std::span<const std::string_view> SizeUnits();

// The size in the largest unit not above it (base^e <= size), rounded to one
// decimal; the decimal is shown only below 10 and when it is not zero. Sizes
// below 10 are written in the first unit. REQUIRES: base >= 2, units not
// empty.
std::string humanBytes(uint64_t size, std::span<const std::string_view> units, uint64_t base);

}  // namespace tarnwick::service
