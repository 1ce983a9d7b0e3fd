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


TEST(SmallNumbersTest, SquaresPowersAndAbsoluteValues) {
  EXPECT_EQ(SquareInt(-7), 49);
  EXPECT_EQ(SquareInt(INT32_MIN), int64_t{1} << 62);  // no 32-bit overflow
  EXPECT_EQ(Abs64(-5), 5);
  EXPECT_EQ(Abs64(INT64_MAX), INT64_MAX);
  EXPECT_EQ(Abs64(INT64_MIN), INT64_MAX);
  EXPECT_FLOAT_EQ(PowFloat(2.0f, 10.0f), 1024.0f);
  EXPECT_FLOAT_EQ(PowFloat(0.25f, 0.5f), 0.5f);
}

TEST(SmallNumbersTest, SqrtIntTruncates) {
  const struct {
    int64_t value;
    int64_t root;
  } cases[] = {{-1, 0}, {INT64_MIN, 0}, {0, 0}, {1, 1}, {3, 1}, {4, 2}, {99, 9}, {100, 10},
               {195075, 441},  // 3 x 255 x 255: the largest colour distance term
               {INT64_MAX, 3037000499}};
  for (const auto& row : cases) EXPECT_EQ(SqrtInt(row.value), row.root) << row.value;

  // Around every perfect square where the floating-point root could be off by one.
  std::mt19937_64 random(11);
  for (int i = 0; i < 100000; i++) {
    const int64_t value = static_cast<int64_t>(random() >> (1 + random() % 63));
    const __int128 root = SqrtInt(value);
    ASSERT_LE(root * root, value) << value;
    ASSERT_GT((root + 1) * (root + 1), value) << value;
  }
}

}  // namespace
