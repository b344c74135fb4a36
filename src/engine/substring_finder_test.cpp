// The block scanner against a plain find on random text made of few
// letters, so that anchors agree often and the whole-text compare decides.
#include "engine/substring_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarnwick::engine {
namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

std::string Folded(std::string s) {
  for (char& c : s) c = FoldAscii(c);
  return s;
}

TEST(SubstringFinderTest, AgreesWithFindOnRandomText) {
  std::mt19937 rng(4242);
  const std::string alphabet =
      "abAB-\n\r m\xC4\xB1@`[{";  // '@' '`' '[' '{' sit next to the letters
  const char* const kTexts[] = {"a",
                                "ab",
                                "aB",
                                "ba-",
                                "m m",
                                "\n",
                                "abba",
                                "a-b\nA",
                                "@`",
                                "[{",
                                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
                                "\xC4\xB1",
                                "b\xC4\xB1"
                                "a"};
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    std::string data(std::uniform_int_distribution<size_t>(0, 200)(rng), ' ');
    for (char& c : data)
      c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    for (const char* text : kTexts) {
      for (bool fold : {false, true}) {
        SubstringFinder finder(text, fold);
        std::string hay = fold ? Folded(data) : data;
        std::string needle = fold ? Folded(text) : std::string(text);
        EXPECT_EQ(finder.First(data.data(), data.size()), hay.find(needle))
            << "text '" << text << "' fold " << fold << " data '" << data << "'";
        EXPECT_EQ(finder.Last(data.data(), data.size()), hay.rfind(needle))
            << "text '" << text << "' fold " << fold << " data '" << data << "'";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// Every length from one byte to past a whole step, placed at each edge of
// the 16-, 32- and 64-position steps, in data full of near misses (copies
// of the text with one byte changed), so that the anchors agree often and
// the step that holds the match has candidates before and after it.
TEST(SubstringFinderTest, FindsTextOfEveryLengthAtStepEdges) {
  const std::string kAlphabet =
      "tq7-Xz:e";  // letters and other bytes, so that folding masks some anchors only
  // 4096 bytes of near misses make the scan give up two anchors for three
  // part of the way through; the places past 2000 lie after that.
  const size_t kSizes[] = {16, 31, 32, 33, 63, 64, 65, 127, 128, 129, 300, 4096};
  const size_t kPlaces[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 2000, 4000};
  int checked = 0;
  for (size_t length = 1; length <= 70; ++length) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i) text[i] = kAlphabet[(i * 5 + length) % kAlphabet.size()];
    for (bool fold : {false, true}) {
      SubstringFinder finder(text, fold);
      for (size_t size : kSizes) {
        if (size < length) continue;
        std::string miss;
        for (size_t k = 0; miss.size() < size; ++k) {
          std::string copy = text;
          copy[k % length] = '#';
          miss += copy;
        }
        miss.resize(size);
        std::vector<size_t> places(std::begin(kPlaces), std::end(kPlaces));
        places.push_back(size - length);
        for (size_t place : places) {
          if (place + length > size) continue;
          std::string data = miss;
          std::string placed = text;
          if (fold) {
            for (char& c : placed) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
          }
          data.replace(place, length, placed);
          std::string hay = fold ? Folded(data) : data;
          std::string needle = fold ? Folded(text) : text;
          EXPECT_EQ(finder.First(data.data(), data.size()), hay.find(needle))
              << "length " << length << " fold " << fold << " size " << size << " at " << place;
          EXPECT_EQ(finder.Last(data.data(), data.size()), hay.rfind(needle))
              << "length " << length << " fold " << fold << " size " << size << " at " << place;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 10000);
}

// Folding changes ASCII letters only: other bytes, those of UTF-8 text
// included, and the neighbours of the letters that differ from them by
// 0x20, match only themselves.
TEST(SubstringFinderTest, FoldsAsciiLettersOnly) {
  struct Case {
    const char* text;
    bool fold;
    const char* data;
    size_t first;
  };
  constexpr size_t npos = SubstringFinder::npos;
  const Case kCases[] = {
      {"error", true, "an ERROR here", 3},
      {"error", false, "an ERROR here", npos},
      {"ERROR", true, "an error here", 3},
      {"x", true, "abcX", 3},
      {"x", false, "abcX", npos},
      {"@", true, "`@", 1},        // '`' is '@' | 0x20
      {"[a]", true, "{A}[A]", 3},  // '{' and '}' are '[' and ']' | 0x20
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\x89T\xC3\x89 \xC3\xA9T\xC3\xA9", 6},  // É is not é here
      {"\xC3\xA9", true, "\xC3\x89", npos},
      {"\xC4\xB1", true, "I \xC4\xB0 \xC4\xB1", 5},
      {"stra\xC3\x9F"
       "e",
       true,
       "STRA\xC3\x9F"
       "E",
       0},
      {"-", true, "\r-", 1},
  };
  for (const Case& c : kCases) {
    SubstringFinder finder(c.text, c.fold);
    std::string data = c.data;
    for (size_t pad : {size_t{0}, size_t{64}}) {  // alone and behind a whole step
      std::string padded = std::string(pad, '.') + data;
      size_t want = c.first == npos ? npos : c.first + pad;
      EXPECT_EQ(finder.First(padded.data(), padded.size()), want)
          << "'" << c.text << "' in '" << c.data << "' pad " << pad;
      EXPECT_EQ(finder.Last(padded.data(), padded.size()), want)
          << "'" << c.text << "' in '" << c.data << "' pad " << pad;
    }
  }
}

}  // namespace
}  // namespace tarnwick::engine
