#include "service/human_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnwick::service {
namespace {

TEST(HumanBytesTest, Table) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024;
  struct Case {
    uint64_t size;
    const char* want;
  } cases[] = {
      {0, "0B"},
      {9, "9B"},
      {10, "10B"},
      {512, "512B"},
      {1000, "1000B"},
      {1023, "1023B"},
      // Exact powers of the base land in the larger unit.
      {kKiB, "1kB"},
      {kMiB, "1MB"},
      {kGiB, "1GB"},
      {kTiB, "1TB"},
      {1536, "1.5kB"},
      {16 * kGiB, "16GB"},
      {17'179'869'184ULL, "16GB"},
      {931 * kMiB, "931MB"},
      {3 * kGiB / 2, "1.5GB"},
      {2 * kGiB, "2GB"},
      // 9.96 rounds to 10.0: no decimal above 9.
      {9 * kKiB + 983, "10kB"},
      {1234 * kGiB / 10, "123GB"},
      {500 * kGiB, "500GB"},
      // Half-way without a decimal rounds to even, like "%.0f".
      {123 * kKiB + kKiB / 2, "124kB"},
      {124 * kKiB + kKiB / 2, "124kB"},
      {UINT64_MAX, "16EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(humanBytes(c.size, SizeUnits(), 1024), c.want) << c.size;
  }
}

TEST(HumanBytesTest, OtherBase) {
  EXPECT_EQ(humanBytes(1500, SizeUnits(), 1000), "1.5kB");
  EXPECT_EQ(humanBytes(1'000'000, SizeUnits(), 1000), "1MB");
}

}  // namespace
}  // namespace tarnwick::service
