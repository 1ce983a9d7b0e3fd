// Tests of the small numeric helpers.
#include "shared/base/numbers/small_numbers.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(CountBitsTest, EdgeValues) {
  EXPECT_EQ(CountBits(0), 0);
  EXPECT_EQ(CountBits(1), 1);
  EXPECT_EQ(CountBits(0x80000000u), 1);
  EXPECT_EQ(CountBits(0xFFFFFFFFu), 32);
  EXPECT_EQ(CountBits(static_cast<uint32_t>(-2)), 31);
  EXPECT_EQ(CountBits(4095), 12);
}

// Against a bit-by-bit count over random words.
TEST(CountBitsTest, MatchesShiftingCount) {
  std::mt19937 random(7);
  for (int i = 0; i < 10000; i++) {
    const uint32_t value = random();
    int expected = 0;
    for (uint32_t v = value; v != 0; v >>= 1) expected += static_cast<int>(v & 1);
    ASSERT_EQ(CountBits(value), expected) << value;
  }
}

}  // namespace
