/*
 * Checks base62 encoding against known texts, decoding into a given width, and the two together on
 * random 16-byte numbers.
 */
#include "encoding/base62.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "encoding/test_bytes.h"

namespace tarnwick::encoding {
namespace {

TEST(Base62Test, KnownVectors) {
  struct Case {
    const char* hex;
    const char* text;
  };
  static const Case kCases[] = {
      {"", "0"},
      {"00", "0"},
      {"3D", "z"},
      {"3E", "10"},
      {"FF", "47"},
      {"00 00 FF FF", "H31"},
      {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01", "1"},
      {"01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF", "296tiiBb3U904RIpygpjj"},
      {"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF", "7n42DGM5Tflk9n8mt7Fhc7"},
  };
  for (const Case& c : kCases) {
    // Encoding only: texts such as "0" stand for several inputs here, so the bytes cannot be
    // recovered without a width. For 00 00 FF FF, 65535 = 17 * 3844 + 3 * 62 + 1, hence "H31".
    EXPECT_EQ(EncodeBase62(FromHex(c.hex)), c.text) << c.hex;
  }
}

TEST(Base62Test, DecodesToAFixedWidth) {
  struct Case {
    const char* text;
    size_t size;
    const char* hex;  // nullptr: refused
  };
  // The widths sit at the edges: "47" is 255 and just fits one byte, "48" is one too many. Leading
  // zero digits add nothing to the number, so "000H31" fits wherever "H31" does.
  static const Case kCases[] = {
      {"0", 2, "00 00"},
      {"10", 1, "3E"},
      {"47", 1, "FF"},
      {"48", 1, nullptr},  // 256
      {"H31", 4, "00 00 FF FF"},
      {"000H31", 4, "00 00 FF FF"},
      {"7n42DGM5Tflk9n8mt7Fhc7", 16, "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
      {"7n42DGM5Tflk9n8mt7Fhc8", 16, nullptr},  // 2^128
      {"", 16, nullptr},
      {"12-4", 16, nullptr},
      {"abc ", 16, nullptr},
  };
  for (const Case& c : kCases) {
    auto bytes = DecodeBase62(c.text, c.size);
    if (c.hex == nullptr) {
      EXPECT_FALSE(bytes.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(bytes.has_value()) << c.text << ": " << bytes.error().Message();
    EXPECT_EQ(Hex(*bytes), c.hex) << c.text;
  }
}

TEST(Base62Test, RoundTripsSixteenByteNumbers) {
  std::mt19937 random(62);
  for (int i = 0; i < 200; ++i) {
    std::string bytes(16, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 5 == 0 ? 0 : random());
    std::string text = EncodeBase62(bytes);
    // 62^21 is below 2^128 and 62^22 above it, so 16 bytes never need more than 22 digits. Numbers
    // with leading zero bytes may give shorter texts, and decoding to 16 bytes pads them again.
    ASSERT_LE(text.size(), 22u);
    auto back = DecodeBase62(text, 16);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(Hex(*back), Hex(bytes));
  }
}

}  // namespace
}  // namespace tarnwick::encoding
