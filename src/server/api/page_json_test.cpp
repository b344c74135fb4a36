/*
 * Checks the hand-written JSON writer in three ways: fixed strings with their expected escapes,
 * random bytes compared with what Boost.JSON gives, and whole pages and failures. The first two go
 * through Quoted, which returns what AppendJsonString writes for a single text. The random test
 * covers combinations that the table of cases does not name.
 */
#include "server/api/page_json.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <random>

#include "server/api/log_access.h"
#include "server/http/replies.h"

namespace tarnwick::server {
namespace {

std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(PageJsonTest, EscapesStrings) {
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "INFO started", R"("INFO started")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"html characters", "</script>&", R"("\u003c/script\u003e\u0026")"},
      {"delete and slash kept", "\x7f/", "\"\x7f/\""},
      {"valid utf-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"stray continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"cut sequence at end", "a\xE2\x82", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.text), c.want) << c.name;
}

// The text must be exactly what encoding the repaired string with
// Boost.JSON and escaping "<", ">" and "&" gives (EncodeJson, which every
// other answer uses).
TEST(PageJsonTest, MatchesBoostJsonOnRandomBytes) {
  // The fixed seed gives the same texts in every run, so a reported round can be reproduced.
  std::mt19937 random(7);
  // The explicit length 17 counts the ASCII part. Bytes are drawn one at a time, so the multi-byte
  // characters in the second part mostly come out broken.
  const std::string alphabet = std::string("aZ09 \"\\<>&/\t\n\r\x01\x1f\x7f", 17) +
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xBF\xED\xA0\xC0\xF5\xFF";
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 39, enough for up to two 16-byte blocks and a tail in CleanRun.
    std::string text(random() % 40, ' ');
    for (char& c : text)
      c = random() % 3 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    std::string want = EncodeJson(boost::json::string(ValidUtf8(text)));
    ASSERT_EQ(Quoted(text), want) << "round " << round;
  }
}

TEST(PageJsonTest, WritesPagesAndFailures) {
  engine::LogLines page;
  // The writer writes the level each line carries.
  page.Lines = {
      {"ERROR disk <full>", 0, 16, engine::LogLevel::kError}, {"", 18, 17}, {"INFO ok", 19, 25}};
  page.Size = 26;
  const std::string text = PageJson(page);
  EXPECT_EQ(text.find('<'), std::string::npos);
  boost::json::value parsed = boost::json::parse(text);
  EXPECT_EQ(boost::json::serialize(parsed),
            R"({"ok":true,"reason":"","lines":[{"v":"ERROR disk <full>","l":"E","s":0,"e":16},)"
            R"({"v":"","l":"I","s":18,"e":17},{"v":"INFO ok","l":"I","s":19,"e":25}],"size":26})");

  page.Lines.clear();
  // Size is still 26: it is written from the page, not derived from the lines.
  EXPECT_EQ(PageJson(page), R"({"ok":true,"reason":"","lines":[],"size":26})");
  EXPECT_EQ(FailedPageJson("notFound"),
            R"({"ok":false,"reason":"notFound","lines":null,"size":0})");
}

}  // namespace
}  // namespace tarnwick::server
