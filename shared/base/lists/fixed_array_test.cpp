// Tests of CIntArray and CInt64FixedArray: stores, growth, failed growth, sorting, emptying.
#include "shared/base/lists/fixed_array.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/testing/realloc_failure.h"

namespace {

// Exercises the two value arrays through the same store path: growth, gaps, emptying, failed
// reallocation and sorting. Capacities are recorded while appending to show the different growth
// steps, and contents are read back to show that values survive a move of the block. This
// comparison uses < and >, because subtracting INT32_MIN from a positive value would overflow.
int CompareAscending(const int32_t* first, const int32_t* second) {
  return *first < *second ? -1 : *first > *second;
}

// Serves both array types and lists the starting capacity followed by each new one. It uses
// EXPECT_NE because the ASSERT macros need a function that returns void.
template <class Array>
std::vector<int32_t> CapacitiesWhileAppending(Array& array, int32_t appends) {
  std::vector<int32_t> capacities{array.capacity};
  for (int32_t n = 0; n < appends; n++) {
    EXPECT_NE(array.SetAtGrow(-1, n), nullptr);
    if (array.capacity != capacities.back()) {
      capacities.push_back(array.capacity);
    }
  }
  return capacities;
}

// CIntArray doubles up to 4096, then adds 2048 at a time. The wide array adds 8 more at each step,
// such as 12 + 12 + 8 = 32.
TEST(FixedArrayTest, GrowthOfTheTwoArrays) {
  CIntArray ints(2);
  EXPECT_EQ(CapacitiesWhileAppending(ints, 7000),
            (std::vector<int32_t>{2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 6144,
                                  8192}));
  CInt64FixedArray wide(2);
  EXPECT_EQ(CapacitiesWhileAppending(wide, 200),
            (std::vector<int32_t>{2, 12, 32, 72, 152, 312}));
  for (int32_t n = 0; n < 7000; n++) {
    ASSERT_EQ(ints.items[n], n);
  }
}

TEST(FixedArrayTest, StoresAppendReplaceAndFillGaps) {
  CIntArray array(4);
  EXPECT_EQ(array.capacity, 4);
  EXPECT_EQ(array.count, 0);
  // Doubling 4 gives 8 slots, too few for index 10, so the needed size decides. The address
  // answered holds until a later store moves the block.
  int32_t* slot = array.SetAtGrow(10, 77);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot, &array.items[10]);
  EXPECT_EQ(array.count, 11);
  for (int32_t n = 0; n < 10; n++) {
    EXPECT_EQ(array.items[n], 0) << n;
  }
  EXPECT_EQ(*array.SetAtGrow(-1, 5), 5);
  EXPECT_EQ(array.count, 12);
  EXPECT_EQ(array.SetAtGrow(3, -9), &array.items[3]);
  EXPECT_EQ(array.items[3], -9);
  EXPECT_EQ(array.count, 12);
  EXPECT_EQ(array.SetAtGrow(-2, 1), nullptr);
  EXPECT_EQ(array.count, 12);
}

// After emptying, a gap reads zeros, not the values that stood there before.
TEST(FixedArrayTest, RemoveAll3EmptiesWithoutFreeing) {
  CIntArray array(2);
  for (int32_t value : {4, 5, 6}) {
    array.SetAtGrow(-1, value);
  }
  const int32_t capacity = array.capacity;
  int32_t* items = array.items;
  EXPECT_EQ(array.RemoveAll3(), 0);
  EXPECT_EQ(array.count, 0);
  EXPECT_EQ(array.capacity, capacity);
  EXPECT_EQ(array.items, items);
  // The count is 0 again, so slots 0 and 1 form a gap, although they held 4 and 5 earlier.
  array.SetAtGrow(2, 9);
  EXPECT_EQ(array.items[0], 0);
  EXPECT_EQ(array.items[1], 0);
  EXPECT_EQ(array.items[2], 9);
}

TEST(FixedArrayTest, FailedGrowthKeepsTheValues) {
  CIntArray array(4);
  for (int32_t value = 1; value <= 12; value++) {
    array.SetAtGrow(-1, value);
  }
  // 12 values plus four free slots fill 16 exactly, so the thirteenth append must reallocate and
  // meets the failure.
  ASSERT_EQ(array.capacity, 16);
  int32_t* failedStore;
  {
    ScopedReallocFailure failure;
    failedStore = array.SetAtGrow(-1, 13);
  }
  EXPECT_EQ(failedStore, nullptr);
  EXPECT_EQ(array.capacity, 0);
  EXPECT_EQ(array.count, 12);

  // The next store grows again and keeps every value, also an overwrite of a low index.
  ASSERT_NE(array.SetAtGrow(0, 100), nullptr);
  EXPECT_EQ(array.count, 12);
  EXPECT_EQ(array.items[0], 100);
  for (int32_t n = 1; n < 12; n++) {
    EXPECT_EQ(array.items[n], n + 1) << n;
  }
  EXPECT_NE(array.SetAtGrow(-1, 13), nullptr);
  EXPECT_EQ(array.items[12], 13);
}

TEST(FixedArrayTest, SortWithCompareAndTheFlag) {
  CIntArray array(2);
  for (int32_t value : {5, -3, 2, INT32_MIN, 0}) {
    array.SetAtGrow(-1, value);
  }
  array.Sort();
  EXPECT_EQ(array.sorted, 1);
  EXPECT_EQ(array.items[0], 5);  // no comparison: only marked
  // The flag must be cleared by hand: setting a comparison does not touch it, and Sort would take
  // the array as already ordered.
  array.sorted = 0;
  array.compare = CompareAscending;
  EXPECT_EQ(array.Sort(), 0);
  EXPECT_EQ(std::vector<int32_t>(array.items, array.items + array.count),
            (std::vector<int32_t>{INT32_MIN, -3, 0, 2, 5}));
  array.SetAtGrow(0, 9);
  EXPECT_EQ(array.sorted, 0);
}

TEST(FixedArrayTest, Int64ValuesFromTwoWords) {
  CInt64FixedArray array(3);
  EXPECT_EQ(array.capacity, 3);
  EXPECT_EQ(array.items[2], 0);
  // The high word 1 becomes bit 32 and the low word fills the bits beneath it. Because low is
  // unsigned, its top bit does not spread into the high half.
  int64_t* slot = array.SetAtGrow(-1, 0xFFFFFFFFu, 1u);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, INT64_C(0x1FFFFFFFF));
  EXPECT_EQ(*array.SetAtGrow(-1, 0u, 0x80000000u), INT64_MIN);
  EXPECT_EQ(*array.SetAtGrow(4, INT64_C(-5)), -5);
  EXPECT_EQ(array.count, 5);
  EXPECT_EQ(array.items[2], 0);
  EXPECT_EQ(array.items[3], 0);
}

// Growth by min(capacity, 2048) adds nothing at capacity 0, so the size the store needs must drive
// the first step.
TEST(FixedArrayTest, ZeroCapacityArrayStillGrows) {
  CIntArray array(0);
  EXPECT_EQ(array.capacity, 0);
  EXPECT_NE(array.SetAtGrow(-1, 1), nullptr);
  EXPECT_NE(array.SetAtGrow(-1, 2), nullptr);
  EXPECT_EQ(array.count, 2);
  EXPECT_EQ(array.items[1], 2);
}

}  // namespace
