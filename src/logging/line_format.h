// The text of one log line. Internal to the logging module; the layout is
// written down in docs/logging.md.
//
//   INFO  2023-02-20 07:44:36.123456+01:00 [Admin   ] Listening on 0.0.0.0:1714
//
// level tag padded to six, local date and time, optional microseconds,
// optional zone offset, a blank, the category prefix, the message with its
// control characters escaped (\n, \r, \t, \xNN: a message is always one
// line), and a line feed (a message's own final line feed is that one).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logging/level.h"
#include "logging/local_time.h"

namespace tarnwick::logging {

struct LineOptions {
  bool includeNanos = true;
  bool includeZoneOffset = false;
};

// Appends value in decimal, left-padded with "0" to at least width digits;
// never cut.
void AppendDecimal(std::string& out, uint64_t value, int width);

// Appends one whole line, line feed included.
void AppendLine(std::string& out, Level level, const LocalTime& time, LineOptions options,
                std::string_view prefix, std::string_view message);

// "[" + name + blanks up to width + "] ", so that messages line up.
std::string MakePrefix(std::string_view name, size_t width);

}  // namespace tarnwick::logging
