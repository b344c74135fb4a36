#include "logging/line_format.h"

#include <gtest/gtest.h>

#include "testing/logging_test_util.h"

namespace tarnwick::logging {
namespace {

using testing_util::FixedTime;

// Values without a name still fill the column: an empty tag gets six blanks, so the date starts at
// the same place in every line.
TEST(LevelTest, StringsAndTags) {
  struct Case {
    Level level;
    std::string_view text;
    std::string tag;
  } cases[] = {
      {kDebug, "DEBUG", "DEBUG "}, {kInfo, "INFO", "INFO  "}, {kWarn, "WARN", "WARN  "},
      {kError, "ERROR", "ERROR "}, {kOff, "", "      "},      {-1, "", "      "},
      {99, "", "      "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelString(c.level), c.text) << c.level;
    std::string line;
    AppendLine(line, c.level, FixedTime(), {false, false}, "", "m");
    EXPECT_EQ(line.substr(0, 6), c.tag) << c.level;
  }
}

// The width is a minimum, so 12345 at width 2 stays whole. Zero at width 0 still prints one digit,
// and the largest 64-bit value needs all 20 places of the digit buffer.
TEST(LineFormatTest, AppendDecimalPadsButNeverCuts) {
  struct Case {
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {0, 0, "0"},       {0, 1, "0"},         {0, 2, "00"},
      {5, 6, "000005"},  {7, 2, "07"},        {12345, 2, "12345"},
      {2023, 4, "2023"}, {10000, 4, "10000"}, {18446744073709551615ull, 0, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendDecimal(out, c.value, c.width);
    EXPECT_EQ(out, c.want) << c.value << " width " << c.width;
  }
}

// Fractions are cut, not rounded: 999 / 1000 gives 0 microseconds. An offset of -19800 seconds is
// -330 minutes, printed as a sign, 5 and 30; -3659 seconds truncates to -60 minutes, hence -01:00.
TEST(LineFormatTest, TimeFractionAndZoneOffset) {
  struct Case {
    const char* name;
    int64_t nanos;
    int32_t offsetSeconds;
    LineOptions options;
    std::string want;
  } cases[] = {
      {"service log", 123456789, 3600, {true, true}, "2023-02-20 07:44:36.123456+01:00"},
      {"user log", 123456789, 3600, {false, false}, "2023-02-20 07:44:36"},
      {"5000 ns", 5000, 0, {true, false}, "2023-02-20 07:44:36.000005"},
      {"999 ns truncated", 999, 0, {true, false}, "2023-02-20 07:44:36.000000"},
      {"last microsecond", 999999999, 0, {true, false}, "2023-02-20 07:44:36.999999"},
      {"minus five and a half",
       0,
       -(5 * 3600 + 30 * 60),
       {false, true},
       "2023-02-20 07:44:36-05:30"},
      {"UTC", 0, 0, {false, true}, "2023-02-20 07:44:36+00:00"},
      {"Nepal", 0, 5 * 3600 + 45 * 60, {false, true}, "2023-02-20 07:44:36+05:45"},
      {"fourteen east", 0, 14 * 3600, {false, true}, "2023-02-20 07:44:36+14:00"},
      {"seconds truncated", 0, -(3600 + 59), {false, true}, "2023-02-20 07:44:36-01:00"},
      {"both", 5000, -(9 * 3600 + 30 * 60), {true, true}, "2023-02-20 07:44:36.000005-09:30"},
  };
  for (const auto& c : cases) {
    LocalTime time = FixedTime();
    time.nanos = c.nanos;
    time.offsetSeconds = c.offsetSeconds;
    std::string line;
    AppendLine(line, kInfo, time, c.options, "[A] ", "m");
    EXPECT_EQ(line, "INFO  " + c.want + " [A] m\n") << c.name;
  }
}

// A five-digit year widens the line, while 999 is padded to four digits.
TEST(LineFormatTest, DateFieldsArePaddedNeverCut) {
  LocalTime time{.year = 10001, .month = 1, .day = 2, .hour = 3, .minute = 4, .second = 5};
  std::string line;
  AppendLine(line, kWarn, time, {false, false}, "", "m");
  EXPECT_EQ(line, "WARN  10001-01-02 03:04:05 m\n");
  time.year = 999;
  // AppendLine adds to what is there, so the first line has to go before the second comparison.
  line.clear();
  AppendLine(line, kWarn, time, {false, false}, "", "m");
  EXPECT_EQ(line, "WARN  0999-01-02 03:04:05 m\n");
}

// A message is one line whatever it holds: control characters are
// escaped, a final line feed is the line's own.
TEST(LineFormatTest, LineFeedRule) {
  struct Case {
    std::string message;
    std::string want;  // what follows the prefix
  } cases[] = {
      {"hello", "hello\n"},
      {"hello\n", "hello\n"},
      {"", "\n"},
      {"\n", "\n"},
      {"two\nlines", "two\\nlines\n"},
      {"ends in cr\r", "ends in cr\\r\n"},
      {"a\nINFO  2023-02-20 07:44:36 [Admin] forged",
       "a\\nINFO  2023-02-20 07:44:36 [Admin] forged\n"},
      {"tab\tand esc\x1b[31m", "tab\\tand esc\\x1b[31m\n"},
      {"two feeds\n\n", "two feeds\\n\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    AppendLine(line, kDebug, FixedTime(), {false, false}, "[Tarnwick] ", c.message);
    EXPECT_EQ(line, "DEBUG 2023-02-20 07:44:36 [Tarnwick] " + c.want) << c.message;
  }
}

// Blanks go inside the bracket: B at width 5 gets four, and a name that fills the width gets none.
TEST(LineFormatTest, PrefixesShareOneWidth) {
  struct Case {
    std::string name;
    size_t width;
    std::string want;
  } cases[] = {
      {"Alpha", 5, "[Alpha] "}, {"B", 5, "[B    ] "},        {"Tarnwick", 8, "[Tarnwick] "},
      {"-", 8, "[-       ] "},  {"Admin", 8, "[Admin   ] "}, {"StdLog", 8, "[StdLog  ] "},
  };
  for (const auto& c : cases) EXPECT_EQ(MakePrefix(c.name, c.width), c.want) << c.name;
}

}  // namespace
}  // namespace tarnwick::logging
