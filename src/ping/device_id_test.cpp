#include "ping/device_id.h"

#include <gtest/gtest.h>

#include <set>

#include "ping/ping.h"
#include "ping/ping_peer_for_test.h"

namespace tarnwick::ping {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

Clock::time_point At(int64_t unixSeconds, int64_t millis) {
  return Clock::time_point(seconds(unixSeconds) + milliseconds(millis));
}

TEST(DeviceIdTest, LayoutTimeAndText) {
  auto id = NewDeviceId(At(1'700'000'000, 123));
  ASSERT_TRUE(id.has_value());
  const DeviceId::Bytes& b = id->Raw();
  // 100,000,000 seconds after the offset, then 123 ms.
  EXPECT_EQ((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3], 100'000'000);
  // 123 fits in the low byte, so byte 4 is 0 and byte 5 is 123.
  EXPECT_EQ((b[4] << 8) | b[5], 123);
  EXPECT_EQ(id->Time(), At(1'700'000'000, 123));
  // 62^22 is about 2.7e39 and 2^128 about 3.4e38, so 22 digits hold any identifier.
  EXPECT_LE(id->Text().size(), 22u);
  auto back = ParseDeviceId(id->Text());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Raw(), id->Raw());
}

TEST(DeviceIdTest, RandomPartDiffers) {
  std::set<std::string> texts;
  // The time is the same in each round, so only the random bytes can make the texts differ.
  for (int i = 0; i < 50; ++i) texts.insert(NewDeviceId(At(1'650'000'000, 0))->Text());
  EXPECT_EQ(texts.size(), 50u);
}

TEST(DeviceIdTest, ParseAcceptsOnlyTheTextOfAnIdentifier) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"1", true},
      {"7n42DGM5Tflk9n8mt7Fhc7", true},   // the largest
      {"7n42DGM5Tflk9n8mt7Fhc8", false},  // one more does not fit
      {"01", false},                      // a leading zero encodes differently
      {"abc-def", false},
      {"Dev value", false},
      {"1234567890123456789012345", false},
  };
  for (const auto& c : cases) {
    auto parsed = ParseDeviceId(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (!c.valid) {
      EXPECT_EQ(parsed.error().Message(), "invalid device id: " + c.text);
    }
  }
  auto empty = ParseDeviceId("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Empty());
  EXPECT_EQ(empty->Text(), "");
}

TEST(PingParameterTest, TextAndCipher) {
  auto id = NewDeviceId(At(1'700'000'000, 45));
  struct Case {
    ProductId product;
    OSPlatform platform;
    std::string osVersion;
    std::string want;
  } cases[] = {
      {ProductId::kTarnwick, OSPlatform::kLinux, "6.1.0-18-amd64",
       "45000000-3-2.0.66-3-6.1.0-18-amd64"},
      {ProductId::kPlovern, OSPlatform::kWindows, "10.0.19045.3803",
       "45000000-1-2.0.66-1-10.0.19045.3803"},
      {ProductId::kTarnwick, OSPlatform::kLinux, "", "45000000-3-2.0.66-3-"},
  };
  const std::string key(32, 'k');
  for (const auto& c : cases) {
    std::string text = PingParameterText(*id, c.product, "2.0.66", c.platform, c.osVersion);
    EXPECT_EQ(text, c.want);
    auto sealed = EncryptPingParameter(key, text);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), 16 + text.size());
    EXPECT_EQ(testing::DecryptForTest(key, *sealed), text);
    // A fresh IV each time: the same text never gives the same bytes.
    EXPECT_NE(*EncryptPingParameter(key, text), *sealed);
  }
  EXPECT_FALSE(EncryptPingParameter("short", "x").has_value());
}

}  // namespace
}  // namespace tarnwick::ping
