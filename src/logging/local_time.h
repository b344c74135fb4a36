// The wall-clock reading that stamps every log line.
#pragma once

#include <cstdint>
#include <functional>

namespace tarnwick::logging {

// Broken-down local time plus what the line format needs beyond it.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int64_t nanos = 0;          // nanoseconds within the second
  int32_t offsetSeconds = 0;  // local time minus UTC, east positive
};

// Where a manager takes its time from; tests replace it to get exact lines.
using Clock = std::function<LocalTime()>;

// The system's local time (TZ and the zone database apply).
LocalTime SystemLocalTime();

}  // namespace tarnwick::logging
