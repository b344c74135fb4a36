/*
 * Checks Hashids from both ends: fixed texts pin the exact output, and the remaining cases cover
 * refusals and extreme numbers. The table in kVectors drives Create, Encode and Decode in turn, so
 * a row has to hold in both directions. The tests share no state, since each one builds its own
 * Hashids from a salt, a minimum length and an alphabet. Failures are read from the returned
 * Result.
 */
#include "sources/hashids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarnwick::sources {
namespace {

constexpr std::string_view kDefaultAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

// One row of the table: three parameters for Create, then a list and a text that must convert into
// each other exactly.
struct Vector {
  std::string_view salt;
  size_t minLength;
  std::string_view alphabet;
  std::vector<uint64_t> numbers;
  std::string_view text;
};

// Lets the assertions print the whole row with "<< v", so a failure inside the loop shows which
// parameters caused it.
std::ostream& operator<<(std::ostream& os, const Vector& v) {
  os << "salt=\"" << v.salt << "\" min=" << v.minLength << " alphabet=" << v.alphabet
     << " numbers=";
  for (uint64_t n : v.numbers) os << n << ",";
  return os << " text=" << v.text;
}

// Published results of other hashids implementations: matching them shows we
// run the same algorithm, so ids stay stable and portable.
const Vector kVectors[] = {
    {"", 0, kDefaultAlphabet, {12345}, "j0gW"},
    {"", 0, kDefaultAlphabet, {1}, "jR"},
    {"", 0, kDefaultAlphabet, {22}, "Lw"},
    {"", 0, kDefaultAlphabet, {333}, "Z0E"},
    {"", 0, kDefaultAlphabet, {9999}, "w0rR"},
    {"", 0, kDefaultAlphabet, {1, 2, 3}, "o2fXhV"},
    {"", 0, kDefaultAlphabet, {99, 25}, "3lKfD"},
    {"", 0, kDefaultAlphabet, {683, 94108, 123, 5}, "vJvi7On9cXGtD"},
    {"Arbitrary string", 0, kDefaultAlphabet, {683, 94108, 123, 5}, "QWyf8yboH7KT2"},
    {"Arbitrary string", 0, kDefaultAlphabet, {1, 2, 3}, "neHrCa"},
    {"Arbitrary string", 0, kDefaultAlphabet, {1337}, "VOd"},
    {"this is my salt", 0, kDefaultAlphabet, {1, 2, 3}, "laHquq"},
    {"this is my salt", 0, kDefaultAlphabet, {1, 2, 3, 4}, "agHLu9hm"},
    {"this is my salt", 0, kDefaultAlphabet, {1, 1, 1, 1}, "2bHEH5HY"},
    {"This is my salt", 0, kDefaultAlphabet, {1234567}, "Pdzxp"},
    // Padding with guards and alphabet halves.
    {"This is my salt", 10, kDefaultAlphabet, {1234567}, "PlRPdzxpR7"},
    {"This is my salt", 10, "abcdefghijABCDxFGHIJ1234567890", {1234567}, "3GJ956J9B9"},
    // Few separators in the alphabet: some are borrowed from it.
    {"this is my salt", 0, "0123456789abcdef", {1234567}, "b332db5"},
};

TEST(HashidsTest, MatchesPublishedVectors) {
  for (const Vector& v : kVectors) {
    Result<Hashids> h = Hashids::Create(v.salt, v.minLength, v.alphabet);
    // ASSERT, not EXPECT, because h is dereferenced next; a failure here ends the test and leaves
    // the later rows unchecked.
    ASSERT_TRUE(h.has_value()) << v;
    Result<std::string> text = h->Encode(v.numbers);
    ASSERT_TRUE(text.has_value()) << v;
    EXPECT_EQ(*text, v.text) << v;
    // Decodes the expected text rather than the one just produced, so a wrong Encode cannot hide a
    // wrong Decode.
    Result<std::vector<uint64_t>> numbers = h->Decode(v.text);
    ASSERT_TRUE(numbers.has_value()) << v;
    EXPECT_EQ(*numbers, v.numbers) << v;
  }
}

TEST(HashidsTest, RejectsBadAlphabets) {
  // Each entry breaks one rule only: the second still has 16 distinct characters, a to p, so just
  // its repeated "a" can get it refused.
  const std::string_view bad[] = {
      "abcdefghijklmno",            // 15 characters
      "abcdefghijklmnopa",          // a repeat
      "abcdefgh ijklmnopqrstuvwx",  // a space
  };
  for (std::string_view alphabet : bad) {
    EXPECT_FALSE(Hashids::Create("salt", 0, alphabet).has_value()) << alphabet;
  }
}

TEST(HashidsTest, EncodeOfNothingFails) {
  Hashids h = *Hashids::Create("salt", 0, kDefaultAlphabet);
  EXPECT_FALSE(h.Encode({}).has_value());
}

TEST(HashidsTest, LargestNumbersRoundTrip) {
  Hashids h = *Hashids::Create("salt", 8, kDefaultAlphabet);
  // The 64-bit maximum must survive without overflow, and the 0 between two large numbers must not
  // vanish from the list.
  const std::vector<uint64_t> numbers = {std::numeric_limits<uint64_t>::max(), 0,
                                         std::numeric_limits<uint32_t>::max()};
  Result<std::string> text = h.Encode(numbers);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*h.Decode(*text), numbers);
}

TEST(HashidsTest, DecodeRejectsMalformedTexts) {
  Hashids h = *Hashids::Create("this is my salt", 0, kDefaultAlphabet);
  // Several entries are variations of "laHquq", which this salt gives for {1, 2, 3} in kVectors.
  const std::string_view bad[] = {
      "",
      "laHquq!",             // a character of no set
      "laHqu",               // cut short
      "alHquq",              // swapped
      "laHquqlaHquq",        // doubled
      "zzzzzzzzzzzzzzzzzz",  // a number beyond 64 bits
      "c",                   // a lone separator
  };
  for (std::string_view text : bad) EXPECT_FALSE(h.Decode(text).has_value()) << text;
}

}  // namespace
}  // namespace tarnwick::sources
