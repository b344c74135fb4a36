/*
 * These tests check that log ids and their text form map to each other and that the mapping stays
 * fixed. Expected values come from literal pairs and from a second encoder, built here with the
 * salt, length and alphabet spelled out, so a change to the shared encoder shows up as a mismatch.
 * The second encoder also makes inputs that HashId cannot, such as text holding two numbers or a
 * number wider than 32 bits.
 */
#include "sources/log_id.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "sources/hashids.h"

namespace tarnwick::sources {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ123456789";

// The encoder's parameters as handed out to browsers; this test fails if
// anyone changes them.
Hashids SameEncoder() { return *Hashids::Create("LogIdTw7qR", 5, kAlphabet); }

TEST(LogIdTest, ZeroAndEmptyMeanNoId) {
  EXPECT_EQ(HashId(0), "");
  EXPECT_EQ(LogIdFromHash(""), 0u);
}

TEST(LogIdTest, HashIdsNeverChange) {
  // Handed out ids live on in bookmarks; these must come out the same in
  // every build.
  const struct {
    LogId id;
    std::string_view text;
  } kFixed[] = {
      {1, "L9om2"}, {2, "X9bX2"}, {256, "M7pL9"}, {65535, "5rV3B"}, {4294967295u, "YK8Wobx"}};
  Hashids same = SameEncoder();
  for (const auto& row : kFixed) {
    EXPECT_EQ(HashId(row.id), row.text) << row.id;
    const std::array<uint64_t, 1> numbers{row.id};
    // Ties the local encoder to the same literal text, so that ids which other tests build with it
    // are in the service's format.
    EXPECT_EQ(*same.Encode(numbers), row.text) << row.id;
  }
}

TEST(LogIdTest, RoundTripsAndUsesOnlyTheAlphabet) {
  for (LogId id = 1; id <= 100'000; ++id) {
    const std::string text = HashId(id);
    ASSERT_GE(text.size(), 5u) << id;
    ASSERT_EQ(text.find_first_not_of(kAlphabet), std::string::npos) << id << " " << text;
    ASSERT_EQ(LogIdFromHash(text), id) << text;
  }
  EXPECT_EQ(LogIdFromHash(HashId(4294967295u)), 4294967295u);
}

TEST(LogIdTest, ChangedCharacterGivesZeroUnlessAnotherValidId) {
  Hashids same = SameEncoder();
  int rejected = 0;
  for (LogId id : {1u, 2u, 57u, 58u, 1000u, 99999u, 4000000000u}) {
    const std::string text = HashId(id);
    for (size_t pos = 0; pos < text.size(); ++pos) {
      for (char c : kAlphabet) {
        if (c == text[pos]) continue;
        std::string changed = text;
        changed[pos] = c;
        const LogId got = LogIdFromHash(changed);
        ASSERT_NE(got, id) << changed;
        if (got == 0) {
          ++rejected;
        } else {
          // A swapped character can happen to spell another id, so a non-zero result passes as
          // long as the encoder decodes that text too.
          ASSERT_TRUE(same.Decode(changed).has_value()) << changed;
        }
      }
    }
  }
  EXPECT_GT(rejected, 0);
}

TEST(LogIdTest, ForeignAndLookAlikeCharactersGiveZero) {
  const std::string text = HashId(42);
  // The explicit length 9 keeps the trailing NUL in the view; measured as a C string it would end
  // after the slash.
  for (char c : std::string_view("0OIl -_/\0", 9)) {
    for (size_t pos = 0; pos <= text.size(); ++pos) {
      std::string changed = text;
      changed.insert(pos, 1, c);
      EXPECT_EQ(LogIdFromHash(changed), 0u) << changed;
      changed = text;
      if (pos < text.size()) {
        changed[pos] = c;
        EXPECT_EQ(LogIdFromHash(changed), 0u) << changed;
      }
    }
  }
  EXPECT_EQ(LogIdFromHash(std::string(10'000, 'a')), 0u);
}

TEST(LogIdTest, SeveralNumbersGiveTheFirst) {
  const std::array<uint64_t, 2> numbers{7, 9};
  EXPECT_EQ(LogIdFromHash(*SameEncoder().Encode(numbers)), 7u);
  // A number beyond 32 bits keeps its low 32 bits.
  const std::array<uint64_t, 1> big{(uint64_t{1} << 32) + 5};
  EXPECT_EQ(LogIdFromHash(*SameEncoder().Encode(big)), 5u);
}

TEST(LogIdTest, SharedEncoderServesManyThreads) {
  std::vector<std::thread> threads;
  std::array<bool, 4> ok{};
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([t, &ok] {
      bool good = true;
      // Thread t takes ids 1+t, 5+t, 9+t and so on, so the four threads cover 1 to 4999 without
      // overlap.
      for (LogId id = 1 + LogId(t); id < 5000; id += 4) good &= LogIdFromHash(HashId(id)) == id;
      ok[t] = good;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (bool good : ok) EXPECT_TRUE(good);
}

}  // namespace
}  // namespace tarnwick::sources
