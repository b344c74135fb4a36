// Log levels: a line is written when its level is at least the logger's.
#pragma once

#include <string_view>

namespace tarnwick::logging {

// Signed so that any value can be stored; only 0..3 name a level, and 4 or
// more lets nothing through.
using Level = int;

inline constexpr Level kDebug = 0;
inline constexpr Level kInfo = 1;
inline constexpr Level kWarn = 2;
inline constexpr Level kError = 3;
inline constexpr Level kOff = 4;

// "DEBUG", "INFO", "WARN", "ERROR"; "" for any other value.
std::string_view LevelString(Level level);

}  // namespace tarnwick::logging
