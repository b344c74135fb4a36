#include "engine/text_detection.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/local_virtual_file.h"
#include "engine/page_reader.h"
#include "testing/temp_dir.h"

namespace tarnwick::engine {
namespace {

TEST(TextDetectionTest, IsTextLine) {
  struct Case {
    std::string bytes;
    bool want;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII, with punctuation!", true},
      {"\t  \t ", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // é, euro sign, emoji (So)
      {"nbsp\xC2\xA0here \xE3\x80\x80", true},              // U+00A0, U+3000
      {"line\xE2\x80\xA8sep", true},                        // U+2028 is white space
      {std::string("nul\0byte", 8), false},
      {"esc\x1B[0m", false},
      {"del\x7F", false},
      {"\xEF\xBB\xBF"
       "bom",
       false},                        // U+FEFF is a format character
      {"caf\xE9", false},             // Latin-1
      {"\xC3", false},                // cut short
      {"\xE0\x80\x80", false},        // overlong
      {"\xED\xA0\x80", false},        // surrogate
      {"\xF4\x90\x80\x80", false},    // beyond U+10FFFF
      {"\xC2\x85", true},             // U+0085 is white space
      {"\xC2\x80", false},            // a C1 control
      {"soft\xC2\xADhyphen", false},  // U+00AD is a format character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTextLine(c.bytes), c.want) << ::testing::PrintToString(c.bytes);
    // Fed byte by byte, the classifier gives the same answer.
    TextLineClassifier classifier;
    for (char b : c.bytes) classifier.Feed(std::string_view(&b, 1));
    EXPECT_EQ(classifier.IsText(), c.want) << "bytewise " << ::testing::PrintToString(c.bytes);
  }
}

TEST(TextDetectionTest, IsTextFile) {
  std::string elevenLines;
  for (int i = 0; i < 10; ++i) elevenLines += "line " + std::to_string(i) + "\n";
  std::string longFirst(3 * 4096 + 17, 'a');
  longFirst += "\xC3\xA9\x01\n";
  struct Case {
    const char* name;
    std::string content;
    bool want;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"no terminator", "abc", true},
      // The first byte that is not text decides, ended line or not.
      {"no terminator, binary", std::string("\0\x01\xFF\xFE", 4), false},
      {"NUL on line 1", std::string("a\0b\nsecond\n", 11), false},
      {"NUL on line 11", elevenLines + std::string("x\0y\n", 4), true},
      {"NUL after the last terminator", std::string("ok\nx\0", 5), false},
      {"incomplete UTF-8 after the last terminator", "ok\nx\xC3", true},
      {"Latin-1", "caf\xE9\n", false},
      {"byte-order mark", "\xEF\xBB\xBFhello\n", false},
      {"tabs and spaces", "\t \t\n  \n", true},
      {"CR LF lines", "one\r\ntwo\r\n", true},
      {"control at the end of a long first line", longFirst, false},
      {"UTF-8 across a block edge", std::string(4095, 'a') + "\xC3\xA9\n", true},
      {"invalid across a block edge", std::string(4095, 'a') + "\xC3(\n", false},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    LocalVirtualFile file(dir.Write("log", c.content));
    PageReader handler(file);
    Result<bool> got = handler.IsTextFile();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The walk ends at its first decision: a gigabyte of NULs after a word
// (sparse: nothing is written) is binary at once, and a line is judged
// after the scan limit as the page reader cuts it.
TEST(TextDetectionTest, IsTextFileStopsAtItsFirstDecision) {
  testing::TempDir dir;
  const std::string huge = dir.Write("huge", "start ");
  ASSERT_EQ(::truncate(huge.c_str(), int64_t{1} << 30), 0);
  const struct {
    std::string name;
    std::string path;
    int64_t lineScan;
    bool want;
  } cases[] = {
      {"NULs without a line end", huge, kMaxLineScanBytes, false},
      {"eleven cut pieces of text, then a control", dir.Write("cut", std::string(44, 'a') + "\x01"),
       4, true},
      {"a control in the third cut piece", dir.Write("third", std::string(8, 'a') + "\x01"), 4,
       false},
      {"a control just past the cut", dir.Write("past", std::string(4, 'a') + "\x01\n"), 4, false},
  };
  for (const auto& c : cases) {
    LocalVirtualFile file(c.path);
    PageReader handler(file, {.limits = {c.lineScan, kMaxPageTextBytes}});
    Result<bool> got = handler.IsTextFile();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(TextDetectionTest, MissingFileIsAnErrorNotBinary) {
  LocalVirtualFile file("/nonexistent/tarnwick/log");
  PageReader handler(file);
  Result<bool> got = handler.IsTextFile();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::kNotFound));
}

}  // namespace
}  // namespace tarnwick::engine
