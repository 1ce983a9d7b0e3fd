// The process's processor mask.
#include "shared/platform/cpu_affinity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// Threads that end while the mask is applied (a detached helper finishing) are no
// failure: every thread that still runs gets the mask.
TEST(CpuAffinity, ThreadsEndingMeanwhileDoNotFailTheCall) {
  uint64_t allowed = 0;
  ASSERT_TRUE(GetProcessCpuMask(&allowed));
  std::atomic<bool> stop{false};
  std::thread churn([&stop] {
    while (!stop) std::thread([] {}).join();
  });
  int failed = 0;
  for (int round = 0; round < 2000; round++) failed += SetProcessCpuMask(allowed) ? 0 : 1;
  stop = true;
  churn.join();
  EXPECT_EQ(failed, 0);
}

}  // namespace
