// The block scanner against a plain find on random text made of few
// letters, so that anchors agree often and the whole-text compare decides.
#include "engine/substring_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tarnwick::engine {
namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

std::string Folded(std::string s) {
  for (char& c : s) c = FoldAscii(c);
  return s;
}

TEST(SubstringFinderTest, AgreesWithFindOnRandomText) {
  std::mt19937 rng(4242);
  const std::string alphabet = "abAB-\n\r m\xC4\xB1@`[{";  // '@' '`' '[' '{' sit next to the letters
  const char* const kTexts[] = {"a", "ab", "aB", "ba-", "m m", "\n", "abba", "a-b\nA", "@`", "[{", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
                                "\xC4\xB1", "b\xC4\xB1" "a"};
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    std::string data(std::uniform_int_distribution<size_t>(0, 200)(rng), ' ');
    for (char& c : data) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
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

}  // namespace
}  // namespace tarnwick::engine
