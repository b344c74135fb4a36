#include "platform/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace tarnwick::platform {
namespace {

// Whatever soft limit the process starts with (the usual 1,024, one already
// at the hard limit), it ends at the hard limit; the hard one never moves.
TEST(DescriptorLimitTest, SoftLimitEndsAtTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  for (rlim_t soft : {rlim_t{256}, original.rlim_max}) {
    SCOPED_TRACE(soft);
    rlimit lowered{std::min(soft, original.rlim_max), original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const uint64_t raised = RaiseDescriptorLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    EXPECT_EQ(now.rlim_max, original.rlim_max);
    EXPECT_EQ(raised, now.rlim_cur);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
}  // namespace tarnwick::platform
