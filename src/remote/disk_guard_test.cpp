/*
 * Checks the floor on both sides of the point where the percentage takes over, and the two errors
 * a guard can give.
 */
#include "remote/disk_guard.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace tarnwick::remote {
namespace {

// 5 % of 20 GiB is exactly 1 GiB: smaller totals get the minimum, larger ones the percentage. The
// largest uint64_t shows that the product does not wrap.
TEST(DiskGuardTest, TheFloorIsFivePercentButAtLeastOneGibibyte) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  struct Case {
    uint64_t total;
    int64_t floor;
  } cases[] = {
      {0, int64_t{1} << 30},
      {8 * kGiB, int64_t{1} << 30},
      {20 * kGiB, int64_t{1} << 30},
      {40 * kGiB, int64_t{2} << 30},
      {1000 * kGiB, static_cast<int64_t>(50 * kGiB)},
      {~uint64_t{0}, static_cast<int64_t>(static_cast<unsigned __int128>(~uint64_t{0}) * 5 / 100)},
  };
  for (const Case& c : cases) EXPECT_EQ(FreeSpaceFloor(c.total), c.floor) << c.total;
}

TEST(DiskGuardTest, AWriteNoDiskCouldHoldIsRefusedAndAMissingFolderIsAnError) {
  testing::TempDir dir;
  DiskGuard guard(dir.Path());
  // 4 EiB, so that the outcome does not depend on the free space of the machine running the test.
  Result<void> huge = guard.Allow(int64_t{1} << 62);
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().Is(ErrorKind::kTooLarge));
  EXPECT_NE(huge.error().Message().find(
                "Not enough free disk space: a download may not leave less than "),
            std::string::npos)
      << huge.error().Message();

  // Construction asks the system nothing; the missing path shows at the first Allow.
  DiskGuard gone(dir.Join("missing/x"));
  Result<void> unknown = gone.Allow(1);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().Message().find("statvfs"), std::string::npos)
      << unknown.error().Message();
}

}  // namespace
}  // namespace tarnwick::remote
