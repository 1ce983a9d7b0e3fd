// Tests of CTimeRange: ranges within a day and over midnight, the excluded edges, the
// empty range, all in local time.
#include "shared/base/time/time_range.h"

#include <gtest/gtest.h>

#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// 2003-06-17 at the given local time in Berlin (UTC+2 in June).
TimeValue BerlinAt(int hour, int minute, int second = 0) {
  return 1055808000 - 7200 + hour * 3600 + minute * 60 + second;
}

TEST(TimeRange, ContainsLocalTimesOfDay) {
  ScopedTimeZone scoped("Europe/Berlin");
  CTimeRange night;
  night.SetHM(22, 0, 6, 0);
  EXPECT_EQ(night.Contains(BerlinAt(23, 0)), 1);
  EXPECT_EQ(night.Contains(BerlinAt(5, 0)), 1);
  EXPECT_EQ(night.Contains(BerlinAt(12, 0)), 0);

  CTimeRange office;
  office.SetHMS(9, 0, 0, 17, 0, 0);
  EXPECT_EQ(office.start, 32400);
  EXPECT_EQ(office.end, 61200);
  EXPECT_EQ(office.Contains(BerlinAt(12, 0)), 1);
  EXPECT_EQ(office.Contains(BerlinAt(9, 0)), 0);   // the start second is outside
  EXPECT_EQ(office.Contains(BerlinAt(9, 0, 1)), 1);
  EXPECT_EQ(office.Contains(BerlinAt(17, 0)), 0);
  EXPECT_EQ(office.Contains(BerlinAt(16, 59, 59)), 1);

  const CTimeRange always(0, 0);
  for (int hour = 0; hour < 24; ++hour) EXPECT_EQ(always.Contains(BerlinAt(hour, 0)), 1);

  const CTimeRange untilNoon(0, 12 * 3600);  // start 0: from midnight, midnight included
  EXPECT_EQ(untilNoon.Contains(BerlinAt(0, 0)), 1);
  EXPECT_EQ(untilNoon.Contains(BerlinAt(13, 0)), 0);
  const CTimeRange fromNoon(12 * 3600, 0);  // end 0: to midnight
  EXPECT_EQ(fromNoon.Contains(BerlinAt(13, 0)), 1);
  EXPECT_EQ(fromNoon.Contains(BerlinAt(23, 59, 59)), 1);
  EXPECT_EQ(fromNoon.Contains(BerlinAt(11, 0)), 0);
}

}  // namespace
