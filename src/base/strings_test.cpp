/*
 * Runs TrimBlanks over empty, all-blank and inner-blank input; quotes in the failure message make
 * blanks at the ends visible.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(StringsTest, TrimBlanksCutsBlanksAtBothEndsOnly) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""}, {" \t\r\n\v\f", ""}, {"a", "a"}, {"  a b  ", "a b"}, {"\ta\tb\r\n", "a\tb"}, {"x ", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.want) << "'" << c.in << "'";
}

}  // namespace
}  // namespace tarnwick
