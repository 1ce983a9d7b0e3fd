// Tests of SecondsToNextInterval: anchor hour and minute in UTC fields, now in local
// fields, answers in 1..period.
#include "shared/base/time/next_interval.h"

#include <gtest/gtest.h>

#include "shared/platform/testing/scoped_time_zone.h"

namespace {

constexpr TimeValue kDay = 1055808000;  // 2003-06-17 00:00 UTC

TEST(NextInterval, SecondsUntilTheNextRun) {
  ScopedTimeZone scoped("UTC");
  const TimeValue anchor = 2 * 3600;  // 02:00 as a time of day
  EXPECT_EQ(SecondsToNextIntervalAt(anchor, 3600, kDay + 2 * 3600 + 600), 3000);  // 02:10
  EXPECT_EQ(SecondsToNextIntervalAt(anchor, 86400, kDay + 3 * 3600), 23 * 3600);
  EXPECT_EQ(SecondsToNextIntervalAt(anchor, 86400, kDay + 1 * 3600), 3600);  // before it
  EXPECT_EQ(SecondsToNextIntervalAt(anchor, 900, kDay + 2 * 3600 + 901), 899);
  EXPECT_EQ(SecondsToNextIntervalAt(anchor, 0, kDay), 0);
  // On the anchor itself a whole period is left.
  EXPECT_EQ(SecondsToNextIntervalAt(anchor, 3600, kDay + 2 * 3600), 3600);
}

TEST(NextInterval, NowIsReadInLocalTime) {
  ScopedTimeZone scoped("Europe/Berlin");  // UTC+2 in June
  // 00:10 UTC is 02:10 local: ten minutes after a 02:00 anchor.
  EXPECT_EQ(SecondsToNextIntervalAt(2 * 3600, 3600, kDay + 600), 3000);
  const int32_t now = SecondsToNextInterval(2 * 3600, 3600);
  EXPECT_GE(now, 1);
  EXPECT_LE(now, 3600);
}

}  // namespace
