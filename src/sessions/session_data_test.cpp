/*
 * Pins the stored form of a session and the text of its cookie. One test fixes the exact bytes,
 * one sends each kind of value through encoder and decoder, and one feeds the decoder spoiled
 * records. Besides plain junk, those are a good record cut or extended, or come from
 * RecordWithValues, which wraps a handwritten map in intact outer layers.
 */
#include "sessions/session_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "encoding/test_bytes.h"
#include "encoding/value_reader.h"
#include "encoding/value_writer.h"

namespace tarnwick::sessions {
namespace {

using encoding::FromHex;
using encoding::Hex;
using encoding::ValueType;
using encoding::ValueWriter;

// Comparing bytes catches a layout change that encoder and decoder make together, which a round
// trip alone would miss.
TEST(SessionDataTest, RecordIsByteExact) {
  SessionData data{
      .values = {{"user", uint64_t{1}}}, .createdAt = 1'700'000'000, .lastAccessAt = 1'700'000'060};
  auto stored = EncodeSessionData(data);
  ASSERT_TRUE(stored);
  // Each item starts with the number of bytes after it: 03 for the count, 07 for the key. The four
  // items take 4 + 8 + 4 + 4 = 20 bytes, which is the 14 (hex) at the end of the Values header
  // below.
  const std::string values = FromHex(
      "03 06 00 01"               // 1 entry
      " 07 0C 00 04 75 73 65 72"  // key "user"
      " 03 06 00 03"              // kind: unsigned integer
      " 03 06 00 01");            // 1
  // The times are stored doubled: CA A7 E2 00 is 3'400'000'000, twice 1'700'000'000, and the
  // second ends in 78 because 60 doubled is 120.
  const std::string inner =
      FromHex(
          "07 04 00 FC CA A7 E2 00"                                    // CreatedAt
          " 07 04 00 FC CA A7 E2 78"                                   // LastAccessAt
          " 12 FF 81 05 01 01 06 56 61 6C 75 65 73 01 FF 82 00 00 00"  // def 65 "Values"
          " 18 FF 82 00 14") +
      values;
  // The inner bytes come to 8 + 8 + 19 + 5 + 20 = 60, hence 3C. Values is defined again here, as
  // 66, because the inner layer numbers its types on its own and starts at 65 too.
  const std::string outer =
      FromHex(
          "17 FF 81 05 01 01 0B 73 65 73 73 69 6F 6E 44 61 74 61 01 FF 82 00 00 00"  // def 65
                                                                                     // "sessionData"
          " 12 FF 83 05 01 01 06 56 61 6C 75 65 73 01 FF 84 00 00 00"  // def 66 "Values"
          " 40 FF 82 00 3C") +
      inner;
  EXPECT_EQ(Hex(*stored), Hex(outer));
  auto decoded = DecodeSessionData(*stored);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, data);
}

TEST(SessionDataTest, EveryValueKindRoundTrips) {
  // Includes the lowest int64_t, the highest uint64_t and an empty key. Variants are equal only
  // when they hold the same alternative, so a uint64_t read back as int64_t fails too. The raw
  // bytes need the explicit length 2, as the literal would otherwise end at its zero byte.
  const SessionData kCases[] = {
      {},
      {.values = {{"flag", true}, {"off", false}}, .createdAt = -5, .lastAccessAt = 0},
      {.values = {{"n", int64_t{-1}},
                  {"big", std::numeric_limits<int64_t>::min()},
                  {"u", std::numeric_limits<uint64_t>::max()}},
       .createdAt = 0,
       .lastAccessAt = 0},
      {.values = {{"text", std::string("caf\xC3\xA9")},
                  {"", std::string()},
                  {"raw", Bytes{std::string("\0\xFF", 2)}}},
       .createdAt = 1,
       .lastAccessAt = 2},
  };
  for (const SessionData& data : kCases) {
    auto stored = EncodeSessionData(data);
    ASSERT_TRUE(stored);
    auto decoded = DecodeSessionData(*stored);
    ASSERT_TRUE(decoded) << Hex(*stored) << ": " << decoded.error().Message();
    EXPECT_EQ(*decoded, data) << Hex(*stored);
  }
}

// A record whose Values payload is written by hand.
std::string RecordWithValues(const std::function<void(ValueWriter&)>& fill) {
  ValueWriter values;
  fill(values);
  ValueWriter inner;
  inner.WriteInt(1);
  inner.WriteInt(2);
  inner.WriteSelfEncoded(ValueType::SelfEncoded("Values"), values.Bytes());
  ValueWriter outer;
  outer.WriteSelfEncoded(ValueType::SelfEncoded("sessionData"), inner.Bytes());
  return outer.Take();
}

TEST(SessionDataTest, BadRecordsAreRejected) {
  auto good = EncodeSessionData(
      SessionData{.values = {{"user", uint64_t{7}}}, .createdAt = 3, .lastAccessAt = 4});
  ASSERT_TRUE(good);
  struct Case {
    std::string name;
    std::string stored;
  };
  // The count of 2^60 comes with no entry, so decoding must stop at the first missing key. With no
  // values written, even the count is missing.
  const Case kCases[] = {
      {"empty", ""},
      {"junk", "junk"},
      {"bytes after record", *good + FromHex("03 06 00 01")},
      {"unknown kind", RecordWithValues([](ValueWriter& w) {
         w.WriteUint(1);
         w.WriteString("k");
         w.WriteUint(4);
         w.WriteUint(1);
       })},
      {"kind and value differ", RecordWithValues([](ValueWriter& w) {
         w.WriteUint(1);
         w.WriteString("k");
         w.WriteUint(encoding::kStringTypeId);
         w.WriteUint(1);
       })},
      {"repeated key", RecordWithValues([](ValueWriter& w) {
         w.WriteUint(2);
         for (int i = 0; i < 2; ++i) {
           w.WriteString("k");
           w.WriteUint(encoding::kBoolTypeId);
           w.WriteBool(true);
         }
       })},
      {"count beyond entries",
       RecordWithValues([](ValueWriter& w) { w.WriteUint(uint64_t{1} << 60); })},
      {"bytes after values", RecordWithValues([](ValueWriter& w) {
         // The first 0 is the count; the second is left over and only the end check finds it.
         w.WriteUint(0);
         w.WriteUint(0);
       })},
      {"no values", RecordWithValues([](ValueWriter&) {})},
  };
  for (const Case& c : kCases) EXPECT_FALSE(DecodeSessionData(c.stored)) << c.name;
  // Tries each proper prefix, from nothing to one byte short; the full record is left out because
  // it is valid.
  for (size_t size = 0; size < good->size(); ++size) {
    EXPECT_FALSE(DecodeSessionData(good->substr(0, size))) << "cut at " << size;
  }
}

CookieOptions Options(std::string path, std::string domain, int64_t maxAge, bool secure,
                      bool httpOnly, SameSite sameSite) {
  CookieOptions options;
  options.path = std::move(path);
  options.domain = std::move(domain);
  options.maxAge = maxAge;
  options.secure = secure;
  options.httpOnly = httpOnly;
  options.sameSite = sameSite;
  return options;
}

TEST(CookieTest, SetCookieText) {
  struct Case {
    Cookie cookie;
    std::string want;
  };
  // A max age of 0 leaves the attribute out, while -1 prints as 0. 2'592'000 seconds are 30 days.
  const Case kCases[] = {
      {{"sid", "abc", Options("", "", 0, false, false, SameSite::kNotSet)}, "sid=abc"},
      {{"tarnwick_sid", "abc", Options("/", "", 2'592'000, false, true, SameSite::kNotSet)},
       "tarnwick_sid=abc; Path=/; Max-Age=2592000; HttpOnly"},
      {{"sid", "", Options("/", "", -1, false, false, SameSite::kNotSet)},
       "sid=; Path=/; Max-Age=0"},
      {{"sid", "v", Options("/a", "example.org", 0, true, false, SameSite::kStrict)},
       "sid=v; Path=/a; Domain=example.org; Secure; SameSite=Strict"},
      {{"sid", "v", Options("", "", 0, false, false, SameSite::kLax)}, "sid=v; SameSite=Lax"},
      {{"sid", "v", Options("", "", 0, false, false, SameSite::kDefault)}, "sid=v; SameSite"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.cookie.String(), c.want);
}

}  // namespace
}  // namespace tarnwick::sessions
