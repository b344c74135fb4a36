/*
 * Pins the byte form of the wire primitives and the way their reader fails. The round trip tests
 * compare the encoded bytes with fixed hex before decoding them again, so a change made to both
 * directions at once still shows up. The other tests feed hand-made bytes to WireReader and check
 * that bad input is refused, in most cases also that the position stays put.
 */
#include "encoding/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "encoding/test_bytes.h"

namespace tarnwick::encoding {
namespace {

TEST(WireTest, UnsignedIntegersRoundTrip) {
  struct Case {
    uint64_t value;
    const char* hex;
  };
  // Values sit on both sides of each change of length: 127 is the last one-byte form, 128 the
  // first with a length byte, 256 the first with two value bytes.
  static const Case kCases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "FF 80"},
      {255, "FF FF"},
      {256, "FE 01 00"},
      {1714, "FE 06 B2"},
      {0xFFFFFFFF, "FC FF FF FF FF"},
      {std::numeric_limits<uint64_t>::max(), "F8 FF FF FF FF FF FF FF FF"},
  };
  for (const Case& c : kCases) {
    std::string out;
    AppendUint(out, c.value);
    EXPECT_EQ(Hex(out), c.hex) << c.value;
    WireReader reader(out);
    auto back = reader.ReadUint();
    ASSERT_TRUE(back.has_value()) << c.value;
    EXPECT_EQ(*back, c.value);
    EXPECT_TRUE(reader.Empty());
  }
}

TEST(WireTest, SignedIntegersRoundTrip) {
  struct Case {
    int64_t value;
    const char* hex;
  };
  // Signs alternate in the encoding, so 65 becomes 130 (82) and -65 becomes 129 (81). The two
  // extremes fill all eight value bytes and differ only in the lowest bit.
  static const Case kCases[] = {
      {0, "00"},
      {1, "02"},
      {-1, "01"},
      {-2, "03"},
      {80, "FF A0"},
      {8080, "FE 3F 20"},
      {65, "FF 82"},
      {-65, "FF 81"},
      {std::numeric_limits<int64_t>::max(), "F8 FF FF FF FF FF FF FF FE"},
      {std::numeric_limits<int64_t>::min(), "F8 FF FF FF FF FF FF FF FF"},
  };
  for (const Case& c : kCases) {
    std::string out;
    AppendInt(out, c.value);
    EXPECT_EQ(Hex(out), c.hex) << c.value;
    WireReader reader(out);
    auto back = reader.ReadInt();
    ASSERT_TRUE(back.has_value()) << c.value;
    EXPECT_EQ(*back, c.value);
  }
}

TEST(WireTest, MalformedIntegersAreRejected) {
  // The explicit lengths keep embedded zero bytes, which a plain literal would end at.
  static const std::string kCases[] = {
      std::string(""),         // nothing there
      std::string("\x80", 1),  // length bytes 0x80 to 0xF7 mean nothing
      std::string("\xF7\x00", 2),
      std::string("\xFF", 1),          // one value byte announced, none there
      std::string("\xF8\x01\x02", 3),  // eight announced, two there
  };
  for (const std::string& bytes : kCases) {
    WireReader reader(bytes);
    auto value = reader.ReadUint();
    ASSERT_FALSE(value.has_value()) << Hex(bytes);
    EXPECT_TRUE(value.error().Is(ErrorKind::kCorrupt)) << Hex(bytes);
    EXPECT_EQ(reader.Remaining(), bytes.size()) << "position moved for " << Hex(bytes);
  }
}

TEST(WireTest, CountsMustFitWhatIsLeft) {
  // The literal is split because a hex escape takes every hex digit after it, and a, b and c are
  // hex digits.
  WireReader fits(
      std::string_view("\x03"
                       "abc",
                       4));
  auto text = fits.ReadCounted();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "abc");

  WireReader pastEnd(
      std::string_view("\x04"
                       "abc",
                       4));
  auto tooLong = pastEnd.ReadCounted();
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().Message(), "corrupted data: count 4 runs past the end of the message");
  // All four bytes are left, so the count byte was given back too.
  EXPECT_EQ(pastEnd.Remaining(), 4u);

  // A huge count is refused before anybody could reserve memory for it.
  WireReader huge(
      std::string_view("\xF8\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                       "ab",
                       11));
  EXPECT_FALSE(huge.ReadCount().has_value());
}

}  // namespace
}  // namespace tarnwick::encoding
