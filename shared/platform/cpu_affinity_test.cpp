// The process's processor mask.
#include "shared/platform/cpu_affinity.h"

#include <gtest/gtest.h>

namespace {

TEST(CpuAffinity, ReadsAndSetsTheProcessMask) {
  uint64_t allowed = 0;
  ASSERT_TRUE(GetProcessCpuMask(&allowed));
  ASSERT_NE(allowed, 0u);
  // Narrowing to the lowest allowed processor and back to the whole set.
  const uint64_t lowest = allowed & (~allowed + 1);
  ASSERT_TRUE(SetProcessCpuMask(lowest));
  uint64_t now = 0;
  ASSERT_TRUE(GetProcessCpuMask(&now));
  EXPECT_EQ(now, lowest);
  EXPECT_TRUE(SetProcessCpuMask(allowed));
  ASSERT_TRUE(GetProcessCpuMask(&now));
  EXPECT_EQ(now, allowed);
  EXPECT_FALSE(SetProcessCpuMask(0));
  EXPECT_FALSE(GetProcessCpuMask(nullptr));
}

}  // namespace
