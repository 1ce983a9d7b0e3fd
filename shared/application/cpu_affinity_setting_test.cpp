// The processor masks of the affinity settings.
#include "shared/application/cpu_affinity_setting.h"

#include <gtest/gtest.h>

namespace {

TEST(CpuAffinitySetting, MaskTakesOnlyAllowedProcessors) {
  struct Case {
    uint64_t allowed;
    int32_t count;
    int32_t firstCpu;
    uint64_t mask;
  } cases[] = {
      {0xFF, 0, 0, 0},          // no limit asked
      {0xFF, -3, 0, 0},
      {0xFF, 1, 2, 0x04},       // one processor: the given one when allowed
      {0xF3, 1, 2, 0x10},       // ... else the next allowed one above it
      {0x01, 1, 3, 0},          // none at or above it
      {uint64_t{1} << 40, 1, 20, uint64_t{1} << 40},
      {0xFF, 2, 5, 0x03},       // two to four: from processor 0, the first one unused
      {0xFA, 3, 0, 0x1A},       // only allowed processors count
      {0xFF, 9, 0, 0x0F},       // at most four
      {0x05, 4, 0, 0x05},       // fewer allowed than asked
  };
  for (const Case& item : cases) {
    EXPECT_EQ(ComputeAffinityMask(item.allowed, item.count, item.firstCpu), item.mask)
        << item.allowed << " " << item.count << " " << item.firstCpu;
  }
}

}  // namespace
