#include "encoding/binary_time.h"

#include <gtest/gtest.h>

#include <string>

#include "encoding/test_bytes.h"

namespace tarnwick::encoding {
namespace {

TEST(BinaryTimeTest, EncodesZoneOffsets) {
  const Time epoch = Time::FromUnix(0, 5);
  struct Case {
    const char* name;
    Time time;
    const char* hex;
  };
  const Case kCases[] = {
      {"zero time", Time(), "01 00 00 00 00 00 00 00 00 00 00 00 00 FF FF"},
      {"utc", epoch, "01 00 00 00 0E 77 91 F7 00 00 00 00 05 FF FF"},
      {"one hour east", epoch.InFixedZone(3600), "01 00 00 00 0E 77 91 F7 00 00 00 00 05 00 3C"},
      {"zero offset, not utc", epoch.InFixedZone(0),
       "01 00 00 00 0E 77 91 F7 00 00 00 00 05 00 00"},
      {"five hours west", epoch.InFixedZone(-5 * 3600),
       "01 00 00 00 0E 77 91 F7 00 00 00 00 05 FE D4"},
      {"seconds in offset", epoch.InFixedZone(3630),
       "02 00 00 00 0E 77 91 F7 00 00 00 00 05 00 3C 1E"},
      {"negative seconds", epoch.InFixedZone(-30),
       "02 00 00 00 0E 77 91 F7 00 00 00 00 05 00 00 E2"},
      {"largest offset", epoch.InFixedZone(32767 * 60),
       "01 00 00 00 0E 77 91 F7 00 00 00 00 05 7F FF"},
  };
  for (const Case& c : kCases) {
    auto bytes = EncodeTime(c.time);
    ASSERT_TRUE(bytes.has_value()) << c.name << ": " << bytes.error().Message();
    EXPECT_EQ(Hex(*bytes), c.hex) << c.name;
    auto back = DecodeTime(*bytes);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().Message();
    EXPECT_TRUE(back->SameInstant(c.time)) << c.name << ": " << back->String();
    EXPECT_EQ(back->OffsetSeconds(), c.time.OffsetSeconds()) << c.name;
  }
}

TEST(BinaryTimeTest, OffsetsWithoutAFormAreRefused) {
  const Time epoch = Time::FromUnix(0);
  // -1 minute stands for UTC; the others do not fit 16 bits of minutes.
  for (int32_t offset : {-60, -90, -119, 32768 * 60, -32769 * 60}) {
    // The first three offsets all truncate to -1 minute; the last two give 32768 and -32769, one
    // past each end of the range.
    auto bytes = EncodeTime(epoch.InFixedZone(offset));
    ASSERT_FALSE(bytes.has_value()) << offset;
    EXPECT_EQ(bytes.error().Message(), "unexpected zone offset " + std::to_string(offset));
  }
  // The nearest neighbours of the refused band: -59 seconds is 0 minutes and -59 seconds, -120 is
  // -2 minutes.
  EXPECT_TRUE(EncodeTime(epoch.InFixedZone(-59)).has_value());
  EXPECT_TRUE(EncodeTime(epoch.InFixedZone(-120)).has_value());
}

TEST(BinaryTimeTest, ZonesReadBack) {
  auto utc = DecodeTime(FromHex("01 00 00 00 0E 77 91 F7 00 00 00 00 00 FF FF"));
  ASSERT_TRUE(utc.has_value());
  EXPECT_EQ(utc->ZoneKind(), Time::Zone::kUtc);
  EXPECT_EQ(utc->Unix(), 0);

  // Now in the machine's zone comes back as local time, whatever that zone is.
  const Time now = Time::Now();
  auto local = DecodeTime(EncodeTime(now).value());
  ASSERT_TRUE(local.has_value());
  // Full equality holds here because Now and DecodeTime look up the machine's offset for the same
  // instant in the same way.
  EXPECT_EQ(*local, now) << local->String() << " vs " << now.String();
  EXPECT_EQ(local->ZoneKind(), Time::Zone::kLocal);

  // An offset no zone on earth has: a fixed zone, seconds part included.
  auto fixed = DecodeTime(FromHex("02 00 00 00 0E 77 91 F7 00 00 00 00 00 03 E8 1E"));
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->ZoneKind(), Time::Zone::kFixed);
  // 03 E8 is 1000 minutes, or 16:40, and 1E adds 30 seconds. At the epoch the local clock
  // therefore shows the offset itself.
  EXPECT_EQ(fixed->OffsetSeconds(), 1000 * 60 + 30);
  EXPECT_EQ(fixed->String(), "1970-01-01 16:40:30 +164030");
}

TEST(BinaryTimeTest, MalformedFormsAreRejected) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // Each row breaks one rule. The version 3 row has the length of version 2 and the short version
  // 2 row that of version 1, so neither check can stand in for the other. 3B 9A CA 00 is 1e9, the
  // first value past the range.
  static const Case kCases[] = {
      {"empty", ""},
      {"version 0", "00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF"},
      {"version 3", "03 00 00 00 00 00 00 00 00 00 00 00 00 FF FF 00"},
      {"version 1 too long", "01 00 00 00 00 00 00 00 00 00 00 00 00 FF FF 00"},
      {"version 1 too short", "01 00 00 00 00 00 00 00 00 00 00 00 00 FF"},
      {"version 2 too short", "02 00 00 00 00 00 00 00 00 00 00 00 00 FF FF"},
      {"nanoseconds 1e9", "01 00 00 00 00 00 00 00 00 3B 9A CA 00 FF FF"},
      {"negative nanoseconds", "01 00 00 00 00 00 00 00 00 FF FF FF FF FF FF"},
  };
  for (const Case& c : kCases) {
    auto time = DecodeTime(FromHex(c.hex));
    ASSERT_FALSE(time.has_value()) << c.name;
    EXPECT_TRUE(time.error().Is(ErrorKind::kCorrupt)) << c.name;
  }
}

TEST(BinaryTimeTest, ConvertsToAndFromUnixTime) {
  // One and a half seconds of nanoseconds: a whole second carries over and half a second stays.
  const Time t = Time::FromUnix(1'700'000'000, 1'500'000'000);
  EXPECT_EQ(t.Unix(), 1'700'000'001);
  EXPECT_EQ(t.Nanosecond(), 500'000'000);
  EXPECT_EQ(Time::FromUnix(0, -1).Unix(), -1);
  EXPECT_EQ(Time::FromUnix(0, -1).Nanosecond(), 999'999'999);
  EXPECT_EQ(Time::FromSystemClock(t.SystemClock()), t);
  EXPECT_TRUE(Time().IsZero());
  // The zero time is year 1, not 1970, so the Unix epoch counts as a real time.
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_EQ(Time().String(), "0001-01-01 00:00:00 UTC");
  EXPECT_EQ(t.String(), "2023-11-14 22:13:21.500000000 UTC");
}

}  // namespace
}  // namespace tarnwick::encoding
