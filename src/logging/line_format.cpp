#include "logging/line_format.h"

#include "base/strings.h"

namespace tarnwick::logging {

namespace {

// Width of the level column: the longest tag ("DEBUG", "ERROR") plus a blank.
constexpr size_t kLevelTagWidth = 6;

// Writes a possibly negative number; only a broken clock gives a negative
// year, and it should still read as one.
void AppendSigned(std::string& out, int64_t value, int width) {
  if (value < 0) {
    out += '-';
    AppendDecimal(out, static_cast<uint64_t>(-(value + 1)) + 1, width);
  } else {
    AppendDecimal(out, static_cast<uint64_t>(value), width);
  }
}

}  // namespace

void AppendDecimal(std::string& out, uint64_t value, int width) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = count; i < width; ++i) out += '0';
  while (count > 0) out += digits[--count];
}

void AppendLine(std::string& out, Level level, const LocalTime& time, LineOptions options,
                std::string_view prefix, std::string_view message) {
  std::string_view tag = LevelString(level);
  out += tag;
  out.append(kLevelTagWidth - tag.size(), ' ');

  AppendSigned(out, time.year, 4);
  out += '-';
  AppendSigned(out, time.month, 2);
  out += '-';
  AppendSigned(out, time.day, 2);
  out += ' ';
  AppendSigned(out, time.hour, 2);
  out += ':';
  AppendSigned(out, time.minute, 2);
  out += ':';
  AppendSigned(out, time.second, 2);

  if (options.includeNanos) {
    out += '.';
    AppendSigned(out, time.nanos / 1000, 6);
  }
  if (options.includeZoneOffset) {
    // Whole minutes, truncated toward zero; the sign goes in front of the
    // absolute value so that -05:30 does not come out as -06:30.
    int64_t minutes = time.offsetSeconds / 60;
    out += minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    AppendDecimal(out, static_cast<uint64_t>(minutes / 60), 2);
    out += ':';
    AppendDecimal(out, static_cast<uint64_t>(minutes % 60), 2);
  }

  out += ' ';
  out += prefix;
  // Whatever a message carries (a path, a peer's error text), it stays one
  // line: control characters are escaped, only a final line feed is kept.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  AppendEscapedControl(out, message);
  out += '\n';
}

std::string MakePrefix(std::string_view name, size_t width) {
  std::string prefix;
  prefix.reserve(width + 3);
  prefix += '[';
  prefix += name;
  if (width > name.size()) prefix.append(width - name.size(), ' ');
  prefix += "] ";
  return prefix;
}

}  // namespace tarnwick::logging
