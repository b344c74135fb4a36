#include "encoding/base58.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "encoding/test_bytes.h"

namespace tarnwick::encoding {
namespace {

TEST(Base58Test, KnownVectors) {
  struct Case {
    const char* hex;
    const char* text;
  };
  static const Case kCases[] = {
      {"", ""},
      {"00", "1"},
      {"00 00 00 00 00 00 00 00 00 00", "1111111111"},
      {"61", "2g"},
      {"62 62 62", "a3gV"},
      {"63 63 63", "aPEr"},
      {"73 69 6d 70 6c 79 20 61 20 6c 6f 6e 67 20 73 74 72 69 6e 67",
       "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00 eb 15 23 1d fc eb 60 92 58 86 b6 7d 06 52 99 92 59 15 ae b1 72 c0 66 47",
       "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"51 6b 6f cd 0f", "ABnLTmg"},
      {"bf 4f 89 00 1e 67 02 74 dd", "3SEo3LWLoPntC"},
      {"57 2e 47 94", "3EFU7m"},
      {"ec ac 89 ca d9 39 23 c0 23 21", "EJDM8drfXA6uyA"},
      {"10 c8 51 1e", "Rt5zm"},
  };
  for (const Case& c : kCases) {
    const std::string bytes = FromHex(c.hex);
    EXPECT_EQ(EncodeBase58(bytes), c.text) << c.hex;
    auto back = DecodeBase58(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(Hex(*back), Hex(bytes)) << c.text;
  }
}

TEST(Base58Test, RoundTripsRandomIds) {
  std::mt19937 random(58);
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 39. About a quarter of the bytes are forced to zero, so leading zeros,
    // which have to survive the trip one for one, turn up often.
    std::string bytes(static_cast<size_t>(random() % 40), '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? 0 : random());
    auto back = DecodeBase58(EncodeBase58(bytes));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(Hex(*back), Hex(bytes));
  }
  // A session id: 32 random bytes make about 44 characters.
  std::string id(32, '\x7F');
  EXPECT_GE(EncodeBase58(id).size(), 43u);
  EXPECT_LE(EncodeBase58(id).size(), 44u);
}

TEST(Base58Test, RejectsCharactersOutsideTheAlphabet) {
  // Besides the four excluded look-alikes: a bad character after good ones, a trailing blank, and
  // two bytes above 0x7F, which are negative where char is signed.
  for (const char* text : {"0", "O", "I", "l", "abc+", "2g ", "\xC3\xA9"}) {
    auto bytes = DecodeBase58(text);
    ASSERT_FALSE(bytes.has_value()) << text;
    EXPECT_TRUE(bytes.error().Is(ErrorKind::kInvalidArgument)) << text;
  }
}

}  // namespace
}  // namespace tarnwick::encoding
