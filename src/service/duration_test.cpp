/*
 * Compares FormatDuration with the exact text expected for a table of nanosecond counts.
 */
#include "service/duration.h"

#include <gtest/gtest.h>

namespace tarnwick::service {
namespace {

using std::chrono::nanoseconds;

// INT64_MIN has no positive counterpart in int64_t, so its row exercises the unsigned magnitude.
// The rows 1m0s and 1h0m0s show that lower units stay, even at zero, once a higher one appears.
TEST(FormatDurationTest, Table) {
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\u00b5s"},
      {1'500, "1.5\u00b5s"},
      {812'600'000, "812.6ms"},
      {1'000'000, "1ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'250'000'000, "1.25s"},
      {123'500'000'000, "2m3.5s"},
      {60'000'000'000, "1m0s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'723'000'000'001, "1h2m3.000000001s"},
      {-1'500'000'000, "-1.5s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want) << c.ns;
}

}  // namespace
}  // namespace tarnwick::service
