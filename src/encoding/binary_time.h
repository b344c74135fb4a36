// A point in time with the zone it was taken in, and its binary form: 15
// bytes (version 1) or 16 bytes (version 2, for zone offsets that are not a
// whole number of minutes).
//
//   byte 0       version 1 or 2
//   bytes 1-8    seconds since January 1 of year 1, 00:00:00 UTC (signed, big-endian)
//   bytes 9-12   nanoseconds within that second (signed 32-bit, big-endian)
//   bytes 13-14  zone offset in minutes east of UTC (signed 16-bit); -1 = UTC
//   byte 15      version 2 only: the seconds part of the zone offset (signed)
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::encoding {

class Time {
 public:
  enum class Zone : uint8_t {
    kUtc,
    kLocal,  // the machine's zone; the offset is the one in force at that instant
    kFixed,  // a zone with a fixed offset, as read back from a stored time
  };

  // The zero time, January 1 of year 1, 00:00:00 UTC: the time that stands
  // for "none".
  Time() = default;

  // The time unixSeconds + nanoseconds after 1970-01-01 UTC, in UTC.
  // Nanoseconds outside [0, 1e9) carry into the seconds.
  static Time FromUnix(int64_t unixSeconds, int64_t nanoseconds = 0);
  static Time FromSystemClock(std::chrono::system_clock::time_point point);
  // Now, in the machine's zone.
  static Time Now();

  // The same instant seen in UTC, in the machine's zone, or in a fixed zone
  // offsetSeconds east of UTC.
  Time InUtc() const;
  Time InLocal() const;
  Time InFixedZone(int32_t offsetSeconds) const;

  bool IsZero() const { return seconds_ == 0 && nanoseconds_ == 0; }
  // Seconds since 1970-01-01 UTC; saturates for times that do not fit.
  int64_t Unix() const;
  int64_t SecondsSinceYearOne() const { return seconds_; }
  int32_t Nanosecond() const { return nanoseconds_; }
  std::chrono::system_clock::time_point SystemClock() const;
  Zone ZoneKind() const { return zone_; }
  // Seconds east of UTC; 0 in UTC.
  int32_t OffsetSeconds() const { return offsetSeconds_; }

  // Same instant, whatever the zones.
  bool SameInstant(const Time& other) const {
    return seconds_ == other.seconds_ && nanoseconds_ == other.nanoseconds_;
  }
  // Same instant in the same zone.
  bool operator==(const Time& other) const = default;

  // "2026-12-15 05:18:14.5 +0100" style text for messages and tests.
  std::string String() const;

 private:
  friend Result<Time> DecodeTime(std::string_view bytes);

  int64_t seconds_ = 0;      // since January 1 of year 1, 00:00:00 UTC
  int32_t nanoseconds_ = 0;  // 0 to 999,999,999
  Zone zone_ = Zone::kUtc;
  int32_t offsetSeconds_ = 0;
};

// The 15- or 16-byte form. Fails when the zone offset, in whole minutes, is
// exactly -1 (that number means UTC) or does not fit in a signed 16-bit
// number.
Result<std::string> EncodeTime(const Time& time);

// Reads the 15- or 16-byte form. Fails (kCorrupt) on an empty input, a
// version other than 1 or 2, a length that does not match the version, or
// nanoseconds outside 0 to 999,999,999. An offset of -1 gives a time in
// UTC, the machine's offset at that instant a local time, any other a time
// in a fixed zone.
Result<Time> DecodeTime(std::string_view bytes);

}  // namespace tarnwick::encoding
