#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tarnwick {
namespace {

// Neither converts to a text nor streams, so String() is its only way into the formatter.
struct Named {
  std::string String() const { return "named"; }
};

TEST(FormatTest, Verbs) {
  EXPECT_EQ(Format("Starting %s service", "Tarnwick"), "Starting Tarnwick service");
  EXPECT_EQ(Format("port [ %d ]", 1714), "port [ 1714 ]");
  EXPECT_EQ(Format("%t/%t", true, false), "true/false");
  EXPECT_EQ(Format("Disk usage: %d%% (%s / %s)", 24, "123GB", "500GB"),
            "Disk usage: 24% (123GB / 500GB)");
  EXPECT_EQ(Format("Unable to initialize: %v", Error("boom")), "Unable to initialize: boom");
  EXPECT_EQ(Format("%s", Error("as text")), "as text");
  EXPECT_EQ(Format("%v %v %v", 7, true, std::string("x")), "7 true x");
  EXPECT_EQ(Format("%v", Named{}), "named");
  EXPECT_EQ(Format("%s", std::string_view("sv")), "sv");
  EXPECT_EQ(Format("no verbs"), "no verbs");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%q", "a\"b\\c\nd\te\x01\x7f"), "\"a\\\"b\\\\c\\nd\\te\\x01\\x7f\"");
}

TEST(FormatTest, Integers) {
  // The magnitude of this minimum does not fit into int64_t, and the maximum below would print as
  // -1 if read as signed.
  EXPECT_EQ(Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Format("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(Format("%02d:%02d", 5, 30), "05:30");
  // The width of 3 includes the sign, leaving room for one zero.
  EXPECT_EQ(Format("%03d", -5), "-05");
  EXPECT_EQ(Format("%x %X", 255, 255), "ff FF");
  EXPECT_EQ(Format("[%-4d]", 7), "[7   ]");
  EXPECT_EQ(Format("[%4s]", "ab"), "[  ab]");
  // Only plain char counts as a text; unsigned char is formatted as a number.
  EXPECT_EQ(Format("%d", static_cast<unsigned char>(200)), "200");
}

TEST(FormatTest, Floats) {
  EXPECT_EQ(Format("%v", 1.5), "1.5");
  EXPECT_EQ(Format("%.1f", 812.64), "812.6");
  EXPECT_EQ(Format("%f", 2.0), "2.000000");
}

TEST(FormatTest, RuntimeMismatchesAreWrittenIntoTheText) {
  struct Case {
    std::string_view format;
    std::string want;
  } cases[] = {
      {"%d", "%!d(MISSING)"}, {"%s %s", "%!s(MISSING) %!s(MISSING)"},
      {"%", "%!(NOVERB)"},    {"%y", "%!y(BADVERB)"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRuntime(c.format), c.want) << c.format;
  EXPECT_EQ(FormatRuntime("%d", "text"), "%!d(BADTYPE)");
  EXPECT_EQ(FormatRuntime("%t", 1), "%!t(BADTYPE)");
  EXPECT_EQ(FormatRuntime("", 1), "%!(EXTRA)");
  EXPECT_EQ(FormatRuntime("%s=%d", "a", 1), "a=1");
}

TEST(FormatTest, ValuesSeparatedOnlyBetweenNonTexts) {
  EXPECT_EQ(FormatValues("a", "b"), "ab");
  EXPECT_EQ(FormatValues(1, 2), "1 2");
  // Only 1 and 2 are neighbouring non-texts, hence the single blank; "y" suppresses it on both
  // sides.
  EXPECT_EQ(FormatValues("x", 1, 2, "y", 3), "x1 2y3");
  // FormatValues counts only types convertible to string_view as texts, so an Error gets a blank
  // although "%s" accepts it.
  EXPECT_EQ(FormatValues(true, Error("e")), "true e");
  EXPECT_EQ(FormatValues(), "");
}

TEST(FormatTest, ErrorfAndErrno) {
  Error e = Errorf("Service %s already exists", "Tarnwick");
  EXPECT_EQ(e.Message(), "Service Tarnwick already exists");
  EXPECT_TRUE(ErrnoError(ENOENT).Is(ErrorKind::kNotFound));
  EXPECT_EQ(ErrnoError("open /x", ENOENT).Message(), "open /x: No such file or directory");
}

TEST(FormatTest, OnlyAFailureThatMayPassSaysSo) {
  const struct {
    Error error;
    bool mayPass;
  } cases[] = {
      {ErrnoError("connect", ECONNREFUSED), true},
      {ErrnoError("read", ETIMEDOUT), true},
      {Error("Download cancelled", ErrorKind::kCancelled), true},
      {ErrnoError("open", ENOENT), false},
      {ErrnoError("open", EACCES), false},
      {Error("bad port", ErrorKind::kInvalidArgument), false},
      {Error("damaged", ErrorKind::kCorrupt), false},
  };
  for (const auto& c : cases) EXPECT_EQ(MayPass(c.error), c.mayPass) << c.error.Message();
}

}  // namespace
}  // namespace tarnwick
