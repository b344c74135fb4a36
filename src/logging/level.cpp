/*
 * Maps a level number to its tag text; kOff, negatives and larger numbers share the empty default.
 */
#include "logging/level.h"

namespace tarnwick::logging {

std::string_view LevelString(Level level) {
  switch (level) {
    case kDebug:
      return "DEBUG";
    case kInfo:
      return "INFO";
    case kWarn:
      return "WARN";
    case kError:
      return "ERROR";
    default:
      return "";
  }
}

}  // namespace tarnwick::logging
