#include "base/strings.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(StringsTest, TrimBlanksCutsBlanksAtBothEndsOnly) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},           {" \t\r\n\v\f", ""},    {"a", "a"},
      {"  a b  ", "a b"}, {"\ta\tb\r\n", "a\tb"}, {"x ", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.want) << "'" << c.in << "'";
}

TEST(StringsTest, EscapeControlKeepsOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},    {"a\nINFO forged", "a\\nINFO forged"},
      {"cr\rtab\t", "cr\\rtab\\t"},    {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b[31m", "esc\\x1b[31m"}, {"C:\\logs\\app.log", "C:\\logs\\app.log"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapeControl(in), want) << in;
}

}  // namespace
}  // namespace tarnwick
