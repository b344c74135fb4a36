/*
 * Pins the stored formats down byte by byte and checks how the decoders treat incomplete or
 * damaged input. The byte-exact tests compare the inner stream first and then the whole record, so
 * a mismatch shows which layer changed, and finally decode the record back. The tolerance and
 * rejection tests build odd records through PreferencesOf, which wraps any hand-written values. A
 * failure in the byte-exact tests means that data already stored may no longer be read the same
 * way.
 */
#include "users/user_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/test_bytes.h"
#include "encoding/value_reader.h"
#include "encoding/value_writer.h"

namespace tarnwick::users {
namespace {

using encoding::FromHex;
using encoding::Hex;
using encoding::Time;
using encoding::ValueReader;
using encoding::ValueType;
using encoding::ValueWriter;

// The definition of a self-encoded "Time" type with id 65 + n.
constexpr std::string_view kTimeDef65 = "10 FF 81 05 01 01 04 54 69 6D 65 01 FF 82 00 00 00";
// The zero time as a self-encoded value of type 65.
constexpr std::string_view kZeroTime65 =
    "13 FF 82 00 0F 01 00 00 00 00 00 00 00 00 00 00 00 00 FF FF";
// 2023-11-14 22:13:20 UTC (Unix 1700000000) as a value of type 65.
constexpr std::string_view kTime65 = "13 FF 82 00 0F 01 00 00 00 0E DC E5 E8 00 00 00 00 00 FF FF";

// Strips the outer stream and checks that nothing follows its one value. A failed unwrap is
// reported and gives an empty string, so the caller's comparison fails as well instead of
// crashing.
std::string InnerOf(std::string_view stored) {
  ValueReader outer(stored);
  auto payload = outer.ReadSelfEncoded();
  EXPECT_TRUE(payload) << (payload ? "" : payload.error().Message());
  EXPECT_TRUE(outer.AtEnd());
  return payload ? std::string(*payload) : "";
}

// Builds the expected bytes from hex pieces, so that each value of a record can stand as a
// separate string.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += FromHex(part);
  return out;
}

// The time is the one kTime65 spells out, so the expected bytes of the tests below depend on it.
RecentFile SshFile() {
  return RecentFile{.path = "a.log",
                    .id = 2,
                    .protocol = sources::LogProtocol::kSsh,
                    .lastOpen = Time::FromUnix(1'700'000'000)};
}

TEST(UserCodecTest, UserRecordIsByteExact) {
  User user{.id = 1, .name = "admin", .passHash = "xy", .updated = Time()};
  auto stored = EncodeUser(user);
  ASSERT_TRUE(stored);

  // The inner stream numbers its types independently of the outer one: Time is 65 here, but 66 in
  // the outer stream, where U takes 65 first.
  const std::string inner = Join(
      {"03 06 00 01", "08 0C 00 05 61 64 6D 69 6E", "05 0A 00 02 78 79", kTimeDef65, kZeroTime65});
  // Guards the hand-written bytes themselves: 4 + 9 + 6 + 17 + 20 = 56, the length that the outer
  // value states.
  ASSERT_EQ(inner.size(), 0x38u);
  EXPECT_EQ(Hex(InnerOf(*stored)), Hex(inner));
  const std::string outer =
      Join({
          "0A FF 81 05 01 02 FF 82 00 00 00",  // def U = 65, self-encoded, no name
          "10 FF 83 05 01 01 04 54 69 6D 65 01 FF 84 00 00 00",  // def T = 66, "Time"
          "3C FF 82 00 38",                                      // value U, 56 bytes
      }) +
      inner;
  EXPECT_EQ(Hex(*stored), Hex(outer));

  auto decoded = DecodeUser(*stored);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, user);
}

// Zero and empty values are written out rather than left out, because the decoder finds values by
// position and needs all four.
TEST(UserCodecTest, EmptyUserWritesEveryValue) {
  auto stored = EncodeUser(User{});
  ASSERT_TRUE(stored);
  EXPECT_EQ(Hex(InnerOf(*stored)),
            Hex(Join({"03 06 00 00", "03 0C 00 00", "03 0A 00 00", kTimeDef65, kZeroTime65})));
}

TEST(UserCodecTest, RecentFileIsByteExact) {
  auto payload = EncodeRecentFile(SshFile());
  ASSERT_TRUE(payload);
  EXPECT_EQ(
      Hex(*payload),
      Hex(Join({"03 06 00 02", "03 06 00 03", "08 0C 00 05 61 2E 6C 6F 67", kTimeDef65, kTime65})));
  auto decoded = DecodeRecentFile(*payload);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, SshFile());
}

TEST(UserCodecTest, PreferencesRecordIsByteExact) {
  UserPreferences preferences{
      .view = ViewMode::kClassic, .colorLines = false, .recentFiles = {SshFile()}};
  auto stored = EncodePreferences(preferences);
  ASSERT_TRUE(stored);

  const std::string file =
      Join({"03 06 00 02", "03 06 00 03", "08 0C 00 05 61 2E 6C 6F 67", kTimeDef65, kTime65});
  // 4 + 4 + 9 + 17 + 20 = 54 bytes, the element length given in the list value below.
  ASSERT_EQ(file.size(), 0x36u);
  const std::string inner =
      Join({
          "03 06 00 01",                                // View 1
          "0D FF 81 02 01 02 FF 82 00 01 FF 84 00 00",  // def S = 65, list of 66
          "16 FF 83 05 01 01 0A 52 65 63 65 6E 74 46 69 6C 65 01 FF 84 00 00 00",  // def R = 66
                                                                                   // "RecentFile"
          "10 FF 85 05 01 01 04 54 69 6D 65 01 FF 86 00 00 00",  // def T = 67 "Time"
          "3B FF 82 00 01 36",                                   // value S: 1 element of 54 bytes
      }) +
      file + FromHex("03 02 00 00");  // ColorLines false
  // 4 for the view, 14 + 23 + 17 for the three definitions, 6 for the list's header, 54 for the
  // file and 4 for the flag make 122.
  ASSERT_EQ(inner.size(), 0x7Au);
  EXPECT_EQ(Hex(InnerOf(*stored)), Hex(inner));
  // P takes id 65 here, so the list, RecentFile and Time each move up by one compared with the
  // inner stream.
  const std::string outer =
      Join({
          "0A FF 81 05 01 02 FF 82 00 00 00",           // def P = 65
          "0D FF 83 02 01 02 FF 84 00 01 FF 86 00 00",  // def S = 66, list of 67
          "16 FF 85 05 01 01 0A 52 65 63 65 6E 74 46 69 6C 65 01 FF 86 00 00 00",  // def R = 67
          "10 FF 87 05 01 01 04 54 69 6D 65 01 FF 88 00 00 00",                    // def T = 68
          "7E FF 82 00 7A",  // value P, 122 bytes
      }) +
      inner;
  EXPECT_EQ(Hex(*stored), Hex(outer));

  auto decoded = DecodePreferences(*stored);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, preferences);
}

TEST(UserCodecTest, RecentListsKeepLengthAndOrder) {
  // Covers the empty list, a single entry and the full seven.
  for (size_t count : {size_t{0}, size_t{1}, kMaxRecentFiles}) {
    UserPreferences preferences;
    for (size_t i = 0; i < count; ++i) {
      // Ids fall from 100 while times rise, so a codec that sorted by id or swapped fields between
      // entries would be noticed. The 5 nanoseconds check that the part below a second survives.
      preferences.recentFiles.push_back(
          RecentFile{.path = "/var/log/" + std::to_string(i) + ".log",
                     .id = static_cast<sources::LogId>(100 - i),
                     .protocol = sources::LogProtocol::kFtp,
                     .lastOpen = Time::FromUnix(1'600'000'000 + i, 5)});
    }
    auto stored = EncodePreferences(preferences);
    ASSERT_TRUE(stored);
    auto decoded = DecodePreferences(*stored);
    ASSERT_TRUE(decoded) << count << ": " << decoded.error().Message();
    EXPECT_EQ(*decoded, preferences) << count << " files";
  }
}

// Preferences written by hand, as older or damaged files hold them.
std::string PreferencesOf(const std::function<void(ValueWriter&)>& fill) {
  ValueWriter inner;
  fill(inner);
  ValueWriter outer;
  // The type has no name and lists no contained types, so these records also show that decoding
  // does not depend on the definitions the encoders add. The user cases further down use the same
  // wrapper, since a user's outer type is nameless too.
  outer.WriteSelfEncoded(ValueType::SelfEncoded(""), inner.Bytes());
  return outer.Take();
}

TEST(UserCodecTest, PreferencesToleratePartialRecords) {
  // Built here because the codec's own type function is private to its source file.
  const ValueType recentType = ValueType::SelfEncoded("RecentFile", {ValueType::Time()});
  auto file = EncodeRecentFile(SshFile());
  ASSERT_TRUE(file);
  struct Case {
    std::string name;
    std::string stored;
    UserPreferences want;
  };
  const Case kCases[] = {
      {"view only", PreferencesOf([](ValueWriter& w) { w.WriteUint(1); }),
       UserPreferences{.view = ViewMode::kClassic, .colorLines = true, .recentFiles = {}}},
      {"no flag", PreferencesOf([&](ValueWriter& w) {
         // The record ends after the list, so the file is kept and the flag takes its default.
         w.WriteUint(0);
         w.WriteList(recentType, std::vector<std::string>{*file});
       }),
       UserPreferences{.view = ViewMode::kModern, .colorLines = true, .recentFiles = {SshFile()}}},
      {"unreadable list", PreferencesOf([](ValueWriter& w) {
         // Text stands where the list belongs. The false flag after it is not reached, which is
         // why colorLines is expected to be true.
         w.WriteUint(1);
         w.WriteString("not a list");
         w.WriteBool(false);
       }),
       UserPreferences{.view = ViewMode::kClassic, .colorLines = true, .recentFiles = {}}},
      {"unreadable element", PreferencesOf([&](ValueWriter& w) {
         w.WriteUint(1);
         // The first element is valid, yet the expected list is empty: a list is taken whole or
         // not at all.
         w.WriteList(recentType, std::vector<std::string>{*file, "junk"});
         w.WriteBool(false);
       }),
       UserPreferences{.view = ViewMode::kClassic, .colorLines = true, .recentFiles = {}}},
      {"unreadable flag", PreferencesOf([&](ValueWriter& w) {
         w.WriteUint(1);
         w.WriteList(recentType, std::vector<std::string>{});
         // A number in place of the bool: the flag falls back to true, while the view read before
         // it is kept.
         w.WriteUint(0);
       }),
       UserPreferences{.view = ViewMode::kClassic, .colorLines = true, .recentFiles = {}}},
  };
  // The partial records must decode successfully; an error here would mean that older preferences
  // are refused.
  for (const Case& c : kCases) {
    auto decoded = DecodePreferences(c.stored);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().Message();
    EXPECT_EQ(*decoded, c.want) << c.name;
  }
}

TEST(UserCodecTest, DecodersRejectBadRecords) {
  auto user = EncodeUser(User{.id = 3, .name = "n", .passHash = "", .updated = Time()});
  ASSERT_TRUE(user);
  auto preferences = EncodePreferences(UserPreferences{});
  ASSERT_TRUE(preferences);
  struct Case {
    std::string name;
    std::string stored;
  };
  // The id case uses 2^32, the first value that a 32-bit UserId cannot hold; it must be refused,
  // not cut to 0.
  const Case kUserCases[] = {
      {"empty", ""},
      {"garbage", "\x05\x01\x02\x03\x04\x05"},
      {"truncated", user->substr(0, user->size() - 1)},
      {"id above 32 bits", PreferencesOf([](ValueWriter& w) {
         (void)w.Write(uint64_t{1} << 32, "n", encoding::AsBytes(std::string_view()), Time());
       })},
      {"no time", PreferencesOf([](ValueWriter& w) {
         // Three of the four values are present; unlike preferences, a user has no defaults for a
         // missing one.
         w.WriteUint(1);
         w.WriteString("n");
         w.WriteBytes("");
       })},
      {"text for bytes", PreferencesOf([](ValueWriter& w) {
         // The hash is written as text instead of bytes: the shape is wrong even though the
         // content is empty and all four values are there.
         w.WriteUint(1);
         w.WriteString("n");
         w.WriteString("");
         (void)w.WriteTime(Time());
       })},
  };
  for (const Case& c : kUserCases) EXPECT_FALSE(DecodeUser(c.stored)) << c.name;
  // A missing view is an error, unlike a missing list or flag. The value 256 is the first that
  // does not fit the 8-bit ViewMode.
  const Case kPreferencesCases[] = {
      {"empty", ""},
      {"no view", PreferencesOf([](ValueWriter&) {})},
      {"view above 8 bits", PreferencesOf([](ValueWriter& w) { w.WriteUint(256); })},
      {"truncated", preferences->substr(0, preferences->size() - 1)},
  };
  for (const Case& c : kPreferencesCases) EXPECT_FALSE(DecodePreferences(c.stored)) << c.name;
  // Written by hand with a plain number, because 300 is more than the protocol field can hold; a
  // bare element payload needs no outer stream.
  ValueWriter protocol;
  (void)protocol.Write(1u, 300u, "p", Time());
  EXPECT_FALSE(DecodeRecentFile(protocol.Bytes())) << "protocol above 255";

  // Every cut of a valid record fails cleanly.
  for (size_t size = 0; size < user->size(); ++size)
    EXPECT_FALSE(DecodeUser(user->substr(0, size))) << size;
}

}  // namespace
}  // namespace tarnwick::users
