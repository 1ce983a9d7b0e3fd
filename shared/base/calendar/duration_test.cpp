// Tests of CDuration: the unit conversions with 365-day years and 30-day months, and the
// field-by-field comparison.
#include "shared/base/calendar/duration.h"

#include <gtest/gtest.h>

namespace {

TEST(Duration, ConvertsWithFixedYearAndMonthLengths) {
  const CDuration mixed(1, 1, 1, 48, 2880, 172800);
  EXPECT_EQ(mixed.ToDays(), 365 + 30 + 1 + 2 + 2 + 2);
  EXPECT_EQ(mixed.ToHours(), 8760 + 720 + 24 + 48 + 48 + 48);
  EXPECT_EQ(mixed.ToSeconds(), 31536000 + 2592000 + 86400 + 172800 + 172800 + 172800);
  EXPECT_EQ(CDuration(0, 0, 0, 0, 59, 3599).ToHours(), 0);  // parts of an hour count none
  EXPECT_EQ(CDuration(100, 0, 0).ToSeconds(), 3153600000);  // beyond 32 bits
  EXPECT_EQ(CDuration(-1, 0, 0).ToDays(), -365);
}

TEST(Duration, TheFirstUnequalFieldDecides) {
  const CDuration month(0, 1, 0);
  const CDuration manyDays(0, 0, 40);
  EXPECT_TRUE(month.Greater(manyDays));
  EXPECT_FALSE(month.LessOrEqual(manyDays));
  EXPECT_TRUE(manyDays.LessOrEqual(month));
  EXPECT_TRUE(CDuration(0, 0, 0, 0, 0, 1).Greater(CDuration()));
  EXPECT_TRUE(CDuration(1, 2, 3, 4, 5, 6).Equal(CDuration(1, 2, 3, 4, 5, 6)));
  EXPECT_TRUE(CDuration(1, 2, 3, 4, 5, 6).LessOrEqual(CDuration(1, 2, 3, 4, 5, 6)));
  EXPECT_FALSE(CDuration(1, 2, 3, 4, 5, 6).Equal(CDuration(1, 2, 3, 4, 6, 5)));
}

}  // namespace
