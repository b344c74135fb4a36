#include "service/duration.h"

#include <cstdint>

namespace tarnwick::service {
namespace {

// Writes value / 10^precision with the fraction's trailing zeros dropped
// (and the point with them when nothing is left).
std::string Fraction(uint64_t value, int precision) {
  std::string fraction;
  bool significant = false;
  for (int i = 0; i < precision; ++i) {
    int digit = static_cast<int>(value % 10);
    significant = significant || digit != 0;
    if (significant) fraction.insert(fraction.begin(), static_cast<char>('0' + digit));
    value /= 10;
  }
  std::string out = std::to_string(value);
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  int64_t ns = duration.count();
  bool negative = ns < 0;
  // Magnitude as unsigned, so the most negative value does not overflow.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u == 0) return "0s";
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = Fraction(u, 3) + "\u00b5s";
    } else {
      out = Fraction(u, 6) + "ms";
    }
  } else {
    uint64_t seconds = u / 1'000'000'000ULL;
    uint64_t fractionNs = u % 1'000'000'000ULL;
    out = Fraction(seconds % 60 * 1'000'000'000ULL + fractionNs, 9) + "s";
    uint64_t minutes = seconds / 60;
    if (minutes > 0) {
      uint64_t hours = minutes / 60;
      out = std::to_string(minutes % 60) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace tarnwick::service
