// Tests of file times: the 1601 scale against known values, calendar fields both ways,
// the range Windows accepts, and the local conversion on both sides of a daylight-saving
// change.
#include "shared/platform/file_time.h"

#include <gtest/gtest.h>

#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// Checks conversions between FileTime counts, Unix seconds and SystemTime fields, and then the
// shift to local time. A table of known instants runs through the conversions in both directions,
// and SameFields judges the calendar side, weekday included. The other tests cover rounding around
// 1970, refused values and the hour in which New York changes its offset. Outputs are often preset
// to a value the conversion must replace or, on refusal, leave alone.
struct KnownInstant {
  FileTime fileTime;
  int64_t unixSeconds;
  SystemTime fields;
};

// Values computed with Python's datetime.
const KnownInstant kKnown[] = {
    {127003501800000000, 1055876580, {2003, 6, 2, 17, 19, 3, 0, 0}},
    {0, -11644473600, {1601, 1, 1, 1, 0, 0, 0, 0}},
    {138586032000000000, 2214129600, {2040, 2, 3, 29, 12, 0, 0, 0}},
    {116444735990000000, -1, {1969, 12, 3, 31, 23, 59, 59, 0}},
    {2650467743999990000, 253402300799, {9999, 12, 5, 31, 23, 59, 59, 999}},
};

bool SameFields(const SystemTime& a, const SystemTime& b) {
  return a.year == b.year && a.month == b.month && a.dayOfWeek == b.dayOfWeek &&
         a.day == b.day && a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
         a.milliseconds == b.milliseconds;
}

TEST(FileTime, KnownInstantsBothWays) {
  for (const KnownInstant& k : kKnown) {
    SCOPED_TRACE(k.unixSeconds);
    EXPECT_EQ(FileTimeToUnixTime(k.fileTime), k.unixSeconds);
    SystemTime fields;
    ASSERT_TRUE(FileTimeToSystemTime(k.fileTime, &fields));
    EXPECT_TRUE(SameFields(fields, k.fields));
    // Starts at -1, which no row holds; a start of 0 would match the 1601 row even if nothing had
    // been written.
    FileTime back = -1;
    ASSERT_TRUE(SystemTimeToFileTime(k.fields, &back));
    EXPECT_EQ(back, k.fileTime);
    // Unix seconds carry no fraction, so the 9999 row cannot be rebuilt from them: 253402300799
    // gives 2650467743990000000, which is 9990000 units short of the row's value.
    if (k.fields.milliseconds == 0) {
      ASSERT_TRUE(UnixTimeToFileTime(k.unixSeconds, &back));
      EXPECT_EQ(back, k.fileTime);
    }
  }
}

TEST(FileTime, UnixTimeTruncatesTowardZero) {
  EXPECT_EQ(FileTimeToUnixTime(kFileTimeAtUnixEpoch + 9999999), 0);
  // Tells truncation from rounding down: -9999999 units are -0.9999999 seconds, which a floor
  // would turn into -1.
  EXPECT_EQ(FileTimeToUnixTime(kFileTimeAtUnixEpoch - 9999999), 0);
  EXPECT_EQ(FileTimeToUnixTime(kFileTimeAtUnixEpoch - 10000000), -1);
}

TEST(FileTime, RangeLimits) {
  FileTime value = 7;
  EXPECT_FALSE(UnixTimeToFileTime(-11644473601, &value));
  // Multiplied by 10000000 units per second, this count would overflow 64 bits, so the refusal has
  // to come before the result is used.
  EXPECT_FALSE(UnixTimeToFileTime(INT64_MAX / 10, &value));
  // Both refusals must have left the earlier 7 in place.
  EXPECT_EQ(value, 7);
  SystemTime fields;
  EXPECT_FALSE(FileTimeToSystemTime(-1, &fields));
  EXPECT_FALSE(FileTimeToSystemTime(INT64_MAX, &fields));  // year 30828

  // Each row puts one field out of range and keeps the others plausible, so a refusal points to
  // that field's check. 29 February fails here because 2003 is no leap year.
  const SystemTime invalid[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0}, {30828, 1, 0, 1, 0, 0, 0, 0},
      {2003, 13, 0, 1, 0, 0, 0, 0},  {2003, 0, 0, 1, 0, 0, 0, 0},
      {2003, 2, 0, 29, 0, 0, 0, 0},  {2003, 6, 0, 0, 0, 0, 0, 0},
      {2003, 6, 0, 17, 24, 0, 0, 0}, {2003, 6, 0, 17, 0, 60, 0, 0},
      {2003, 6, 0, 17, 0, 0, 60, 0}, {2003, 6, 0, 17, 0, 0, 0, 1000},
  };
  for (const SystemTime& fields : invalid) {
    EXPECT_FALSE(SystemTimeToFileTime(fields, &value)) << fields.year << "-" << fields.month;
  }
  // 2000 is a leap year because 400 divides it. The day was a Tuesday (2) but the field says 0, so
  // this also shows that the weekday is not checked on input.
  const SystemTime leapDay = {2000, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_TRUE(SystemTimeToFileTime(leapDay, &value));
}

TEST(FileTime, LocalFileTimeUsesTheOffsetOfThatInstant) {
  ScopedTimeZone zone("America/New_York");
  FileTime winter = 0;
  FileTime summer = 0;
  // 1772953200 is 07:00 UTC, so this instant is 06:59:59 UTC, or 01:59:59 at five hours behind.
  // One second later the offset is four hours and the local clock reads 03:00.
  ASSERT_TRUE(UnixTimeToFileTime(1772953200 - 1, &winter));  // just before 2026-03-08 02:00
  ASSERT_TRUE(UnixTimeToFileTime(1772953200, &summer));
  FileTime local = 0;
  ASSERT_TRUE(FileTimeToLocalFileTime(winter, &local));
  EXPECT_EQ(local - winter, -5 * 3600 * kFileTimeUnitsPerSecond);
  SystemTime fields;
  ASSERT_TRUE(FileTimeToSystemTime(local, &fields));
  EXPECT_EQ(fields.hour, 1);
  EXPECT_EQ(fields.minute, 59);
  ASSERT_TRUE(FileTimeToLocalFileTime(summer, &local));
  EXPECT_EQ(local - summer, -4 * 3600 * kFileTimeUnitsPerSecond);
  ASSERT_TRUE(FileTimeToSystemTime(local, &fields));
  EXPECT_EQ(fields.hour, 3);
  EXPECT_EQ(fields.minute, 0);

  EXPECT_FALSE(FileTimeToLocalFileTime(0, &local));  // would fall before 1601
  EXPECT_FALSE(FileTimeToLocalFileTime(-5, &local));
}

}  // namespace
