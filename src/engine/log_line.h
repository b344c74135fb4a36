// One line of a log and one page of lines. Offsets are byte offsets into the
// file; a line ends at LF, CR or CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/log_level.h"

namespace tarnwick::engine {

// The longest Value a LogLine carries: a file without line ends must not
// make one page request hold gigabytes. Start and End stay exact.
inline constexpr size_t kMaxLineBytes = 1 << 20;

struct LogLine {
  std::string Value;  // the bytes as stored, without terminator, cut at kMaxLineBytes
  int64_t Start = 0;  // offset of the first byte
  int64_t End = -1;   // offset of the last byte, inclusive; Start - 1 for an empty line
  // Under the level rule of the reader that read the line.
  LogLevel Level = LogLevel::kInfo;

  bool operator==(const LogLine&) const = default;
};

struct LogLines {
  std::vector<LogLine> Lines;  // in file order whichever direction was read
  int64_t Size = 0;            // file size taken after the page was read

  bool operator==(const LogLines&) const = default;
};

}  // namespace tarnwick::engine
