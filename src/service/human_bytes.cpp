#include "service/human_bytes.h"

#include "base/format.h"

namespace tarnwick::service {

std::span<const std::string_view> SizeUnits() {
  static constexpr std::string_view kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  return kUnits;
}

std::string humanBytes(uint64_t size, std::span<const std::string_view> units, uint64_t base) {
  if (size < 10) return Format("%d%s", size, units[0]);
  // Whole-number search for the exponent: a floating-point logarithm is off
  // by one at exact powers of the base.
  size_t e = 0;
  unsigned __int128 power = 1;
  while (e + 1 < units.size() && power * base <= size) {
    power *= base;
    ++e;
  }
  // Tenths of the unit, rounded half up: floor(size / power * 10 + 0.5).
  unsigned __int128 tenths = (static_cast<unsigned __int128>(size) * 20 + power) / (power * 2);
  uint64_t whole = static_cast<uint64_t>(tenths / 10);
  uint64_t decimal = static_cast<uint64_t>(tenths % 10);
  if (whole < 10 && decimal != 0) return Format("%d.%d%s", whole, decimal, units[e]);
  // Without a decimal the value rounds half to even, like "%.0f" does.
  if (decimal > 5 || (decimal == 5 && whole % 2 == 1)) ++whole;
  return Format("%d%s", whole, units[e]);
}

}  // namespace tarnwick::service
