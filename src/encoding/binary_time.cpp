#include "encoding/binary_time.h"

#include <ctime>
#include <limits>
#include <optional>

#include "base/format.h"
#include "encoding/wire.h"

namespace tarnwick::encoding {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// Seconds from January 1 of year 1 to January 1 1970, both UTC.
constexpr int64_t kYearOneToUnix = 62'135'596'800;
constexpr size_t kVersion1Size = 15;
constexpr size_t kVersion2Size = 16;
// Takes the place of a real offset in the stored form, as the bytes FF FF; EncodeTime must
// therefore refuse offsets that come to the same number.
constexpr int16_t kUtcOffsetMinutes = -1;

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Two numbers overflow only when their signs agree, so the sign of b alone tells which end was
    // passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// The machine zone's offset east of UTC at the given instant, or nullopt
// when the instant is beyond what the C library can convert.
std::optional<int32_t> LocalOffsetAt(int64_t unixSeconds) {
  if (unixSeconds < std::numeric_limits<time_t>::min() ||
      unixSeconds > std::numeric_limits<time_t>::max()) {
    return std::nullopt;
  }
  const time_t t = static_cast<time_t>(unixSeconds);
  std::tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return std::nullopt;
  return static_cast<int32_t>(parts.tm_gmtoff);
}

void AppendBigEndian(std::string& out, uint64_t value, int bytes) {
  // Writes the low bytes of value, highest first. Callers pass signed fields through the unsigned
  // type of the same width, so negative numbers go out in two's complement.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint64_t BigEndian(std::string_view bytes) {
  uint64_t value = 0;
  // Without the cast to uint8_t, a byte from 0x80 up would be sign-extended where char is signed
  // and overwrite the higher bytes already read.
  for (char c : bytes) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after
// Howard Hinnant's algorithm; valid for the whole int64 day range we print.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  // Moves day 0 to March 1 of year 0, so that a leap day is the last day of its shifted year and
  // month lengths follow one formula.
  days += 719468;
  // An era is 400 years, or 146097 days. The adjustment makes the division round down for negative
  // days, which keeps doe within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the shifted year, so they belong to the next civil year. Day 0
  // gives era 4, yoe 369, doy 306 and mp 10, which is January 1 of 369 + 1600 + 1 = 1970.
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

Time Time::FromUnix(int64_t unixSeconds, int64_t nanoseconds) {
  int64_t carry = nanoseconds / kNanosPerSecond;
  int64_t nanos = nanoseconds % kNanosPerSecond;
  // Division truncates toward zero, so a negative remainder borrows a second: -1 nanosecond
  // becomes second -1 with 999,999,999 nanoseconds. The other methods count on nanoseconds_ never
  // being negative.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --carry;
  }
  Time time;
  time.seconds_ = SaturatingAdd(SaturatingAdd(unixSeconds, carry), kYearOneToUnix);
  time.nanoseconds_ = static_cast<int32_t>(nanos);
  return time;
}

Time Time::FromSystemClock(std::chrono::system_clock::time_point point) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
  // Passing the whole count as nanoseconds leaves the split, and the borrow for points before
  // 1970, to FromUnix.
  return FromUnix(0, nanos);
}

Time Time::Now() { return FromSystemClock(std::chrono::system_clock::now()).InLocal(); }

Time Time::InUtc() const {
  Time time = *this;
  time.zone_ = Zone::kUtc;
  time.offsetSeconds_ = 0;
  return time;
}

Time Time::InLocal() const {
  Time time = *this;
  time.zone_ = Zone::kLocal;
  // The offset is looked up for this instant, not for today, so summer time is respected. Instants
  // the C library cannot convert get offset 0 but stay kLocal.
  time.offsetSeconds_ = LocalOffsetAt(Unix()).value_or(0);
  return time;
}

Time Time::InFixedZone(int32_t offsetSeconds) const {
  Time time = *this;
  time.zone_ = Zone::kFixed;
  time.offsetSeconds_ = offsetSeconds;
  return time;
}

int64_t Time::Unix() const { return SaturatingAdd(seconds_, -kYearOneToUnix); }

std::chrono::system_clock::time_point Time::SystemClock() const {
  // system_clock counts nanoseconds in 64 bits: about 292 years each side of
  // 1970. Times beyond that clamp to its ends.
  using std::chrono::nanoseconds;
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 1;
  const int64_t unix = Unix();
  if (unix > kLimit) return std::chrono::system_clock::time_point::max();
  if (unix < -kLimit) return std::chrono::system_clock::time_point::min();
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          nanoseconds(unix * kNanosPerSecond + nanoseconds_)));
}

std::string Time::String() const {
  const int64_t local = SaturatingAdd(Unix(), offsetSeconds_);
  int64_t days = local / 86400;
  int64_t rest = local % 86400;
  // Rounds down to the day before for negative times: -1 becomes day -1 with 86399 seconds,
  // printed as 23:59:59 on December 31, 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year;
  int month;
  int day;
  CivilFromDays(days, year, month, day);
  std::string text = Format("%04d-%02d-%02d %02d:%02d:%02d", year, month, day, rest / 3600,
                            rest / 60 % 60, rest % 60);
  if (nanoseconds_ != 0) text += Format(".%09d", nanoseconds_);
  if (zone_ == Zone::kUtc) return text + " UTC";
  // The sign is printed apart from the magnitude, because an offset of -30 seconds has zero hours
  // and minutes and would lose it. It prints as -000030.
  const int32_t offset = offsetSeconds_ < 0 ? -offsetSeconds_ : offsetSeconds_;
  text += Format(" %s%02d%02d", offsetSeconds_ < 0 ? "-" : "+", offset / 3600, offset / 60 % 60);
  if (offset % 60 != 0) text += Format("%02d", offset % 60);
  return text;
}

Result<std::string> EncodeTime(const Time& time) {
  uint8_t version = 1;
  int16_t offsetMinutes = kUtcOffsetMinutes;
  int8_t offsetSeconds = 0;
  if (time.ZoneKind() != Time::Zone::kUtc) {
    const int32_t offset = time.OffsetSeconds();
    if (offset % 60 != 0) {
      version = 2;
      offsetSeconds = static_cast<int8_t>(offset % 60);
    }
    // Both / and % truncate toward zero, so the two parts share a sign: -3630 is -60 minutes and
    // -30 seconds. Offsets from -119 to -60 all give -1 minute and are refused, while -59 gives 0
    // and passes.
    const int32_t minutes = offset / 60;
    if (minutes < std::numeric_limits<int16_t>::min() || minutes == kUtcOffsetMinutes ||
        minutes > std::numeric_limits<int16_t>::max()) {
      return Fail(Errorf("unexpected zone offset %d", offset));
    }
    offsetMinutes = static_cast<int16_t>(minutes);
  }
  std::string out;
  out.reserve(kVersion2Size);
  out.push_back(static_cast<char>(version));
  AppendBigEndian(out, static_cast<uint64_t>(time.SecondsSinceYearOne()), 8);
  AppendBigEndian(out, static_cast<uint32_t>(time.Nanosecond()), 4);
  AppendBigEndian(out, static_cast<uint16_t>(offsetMinutes), 2);
  if (version == 2) out.push_back(static_cast<char>(offsetSeconds));
  return out;
}

Result<Time> DecodeTime(std::string_view bytes) {
  if (bytes.empty()) return Fail(CorruptError("no data for a time"));
  const auto version = static_cast<uint8_t>(bytes[0]);
  if (version != 1 && version != 2)
    return Fail(CorruptError(Format("unsupported time version %d", version)));
  const size_t want = version == 1 ? kVersion1Size : kVersion2Size;
  if (bytes.size() != want) {
    return Fail(CorruptError(
        Format("time of version %d has %d bytes, not %d", version, bytes.size(), want)));
  }
  Time time;
  time.seconds_ = static_cast<int64_t>(BigEndian(bytes.substr(1, 8)));
  time.nanoseconds_ = static_cast<int32_t>(static_cast<uint32_t>(BigEndian(bytes.substr(9, 4))));
  if (time.nanoseconds_ < 0 || time.nanoseconds_ >= kNanosPerSecond) {
    return Fail(CorruptError(Format("nanoseconds %d out of range", time.nanoseconds_)));
  }
  const auto offsetMinutes =
      static_cast<int16_t>(static_cast<uint16_t>(BigEndian(bytes.substr(13, 2))));
  if (offsetMinutes == kUtcOffsetMinutes) return time;
  int32_t offset = int32_t{offsetMinutes} * 60;
  if (version == 2) offset += static_cast<int8_t>(bytes[15]);
  if (LocalOffsetAt(time.Unix()) == offset) {
    time.zone_ = Time::Zone::kLocal;
  } else {
    time.zone_ = Time::Zone::kFixed;
  }
  time.offsetSeconds_ = offset;
  return time;
}

}  // namespace tarnwick::encoding
