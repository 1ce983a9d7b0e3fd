// Tests of the local zone offset: both sides of the 2026 daylight-saving changes in New
// York and Berlin, a date past 2038, and tzset taking a new TZ.
#include "shared/platform/time_zone.h"

#include <gtest/gtest.h>

#include "shared/platform/testing/scoped_time_zone.h"

namespace {

struct OffsetCase {
  const char* zone;
  int64_t instant;
  int32_t offset;
};

TEST(LocalZoneOffset, FollowsDaylightSavingChanges) {
  const OffsetCase cases[] = {
      // 2026-03-08 07:00 UTC: New York springs forward at 02:00 local.
      {"America/New_York", 1772953200 - 1, -5 * 3600},
      {"America/New_York", 1772953200, -4 * 3600},
      // 2026-11-01 06:00 UTC: back to standard time.
      {"America/New_York", 1793512800 - 1, -4 * 3600},
      {"America/New_York", 1793512800, -5 * 3600},
      // 2026-03-29 and 2026-10-25, 01:00 UTC in Berlin.
      {"Europe/Berlin", 1774746000 - 1, 3600},
      {"Europe/Berlin", 1774746000, 7200},
      {"Europe/Berlin", 1792890000 - 1, 7200},
      {"Europe/Berlin", 1792890000, 3600},
      // 2040, beyond the signed 32-bit range.
      {"America/New_York", 2224756800, -4 * 3600},
      {"Europe/Berlin", 2210241600, 3600},
      {"Asia/Kolkata", 1055876580, 5 * 3600 + 1800},
      {"UTC", 1055876580, 0},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.instant);
    ScopedTimeZone zone(c.zone);
    int32_t offset = 12345;
    ASSERT_TRUE(LocalZoneOffsetAt(c.instant, &offset));
    EXPECT_EQ(offset, c.offset);
  }
}

TEST(LocalZoneOffset, ReloadTakesANewZone) {
  ScopedTimeZone zone("Europe/Berlin");
  int32_t offset = 0;
  ASSERT_TRUE(LocalZoneOffsetAt(1055876580, &offset));
  EXPECT_EQ(offset, 7200);
  setenv("TZ", "America/Los_Angeles", 1);
  ReloadTimeZoneSettings();
  ASSERT_TRUE(LocalZoneOffsetAt(1055876580, &offset));
  EXPECT_EQ(offset, -7 * 3600);
}

TEST(LocalZoneOffset, RejectsNullOutput) { EXPECT_FALSE(LocalZoneOffsetAt(0, nullptr)); }

}  // namespace
