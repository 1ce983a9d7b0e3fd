// Tests of the conversions: normalisation against the C library's timegm over many
// out-of-range records, the edge cases of the range, and the local conversions of file
// times and UTC times on both sides of daylight-saving changes.
#include "shared/base/time/time_conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// Checks the conversions against literal times, against timegm and against wall-clock times on
// both sides of zone changes. Fields builds the input records from an ordinary year and a month
// counted from 1, and leaves tm_isdst at 0 so that no daylight correction applies unless a test
// sets it. NormaliseTmToTime rewrites the record it is given, so a test that needs the raw fields
// again rebuilds or copies them.
struct tm Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return fields;
}

TEST(NormaliseTmToTime, RollsFieldsOverAndRewritesTheRecord) {
  struct tm fields = Fields(2004, 2, 31);
  EXPECT_EQ(NormaliseTmToTime(&fields, 0, 0), 1078185600);  // 2 March 2004
  EXPECT_EQ(fields.tm_mon, 2);
  EXPECT_EQ(fields.tm_mday, 2);
  // Counted from 0: January has 31 days and February 29 in 2004, so 1 March is day 60.
  EXPECT_EQ(fields.tm_yday, 61);
  EXPECT_EQ(fields.tm_wday, 2);  // a Tuesday

  // Second -1 becomes 59 and borrows a minute, minute -1 becomes 59 and borrows an hour, hour -2
  // becomes 22 and borrows a day, which turns 1 January into 31 December.
  fields = Fields(2003, 1, 1, -1, 0, -1);  // borrow: 2002-12-31 22:59:59
  EXPECT_EQ(NormaliseTmToTime(&fields, 0, 0), 1041375599);
  EXPECT_EQ(fields.tm_year, 102);
  EXPECT_EQ(fields.tm_mon, 11);
  EXPECT_EQ(fields.tm_mday, 31);
  EXPECT_EQ(fields.tm_hour, 22);
  EXPECT_EQ(fields.tm_min, 59);
  EXPECT_EQ(fields.tm_sec, 59);
}

TEST(NormaliseTmToTime, RangeEdges) {
  struct tm fields = Fields(1969, 12, 31, 23, 59, 59);
  EXPECT_EQ(NormaliseTmToTime(&fields, 0, 0), -1);  // tm_year 69
  fields = Fields(1970, 1, 1);
  EXPECT_EQ(NormaliseTmToTime(&fields, 0, 0), 0);
  fields = Fields(1970, 1, 1);
  EXPECT_EQ(NormaliseTmToTime(&fields, -1, 0), -1);  // the offset pushes below 0
  // Times are 64-bit: the second after 2038-01-19 03:14:07 is an ordinary time.
  fields = Fields(2038, 1, 19, 3, 14, 8);
  EXPECT_EQ(NormaliseTmToTime(&fields, 0, 0), 2147483648LL);
  fields = Fields(2040, 3, 5, 12);
  EXPECT_EQ(NormaliseTmToTime(&fields, 0, 0), 2214561600LL);
  // A year that tm_year + 1900 cannot hold is refused.
  fields = Fields(2003, 1, 1);
  fields.tm_year = INT_MAX;
  EXPECT_EQ(NormaliseTmToTime(&fields, 0, 0), -1);
  EXPECT_EQ(NormaliseTmToTime(nullptr, 0, 0), -1);
}

TEST(NormaliseTmToTime, OffsetAndDaylightCorrection) {
  struct tm fields = Fields(2003, 6, 17, 19, 3);
  // tm_isdst is 0 here, so the 3600 is ignored and only the offset counts.
  EXPECT_EQ(NormaliseTmToTime(&fields, -7200, 3600), 1055876580 - 7200);
  // The first call left the record in normal form with the same date and time, so it can be used
  // again.
  fields.tm_isdst = 1;
  EXPECT_EQ(NormaliseTmToTime(&fields, -7200, 3600), 1055876580 - 7200 - 3600);
  fields = Fields(1970, 1, 1, 0, 0, 30);
  fields.tm_isdst = 1;
  EXPECT_EQ(NormaliseTmToTime(&fields, 0, 60), -1);  // the correction exceeds the time
  fields = Fields(2003, 6, 17);
  EXPECT_EQ(NormaliseTmToTime(&fields, INT64_MAX, 0), -1);
}

TEST(NormaliseTmToTime, AgreesWithTimegmOnOutOfRangeFields) {
  // The fixed seed repeats the same records on each run with the same library, so the index
  // printed on a failure finds the record again.
  std::mt19937 random(20030617);
  std::uniform_int_distribution<int> wide(-100000, 100000);
  for (int i = 0; i < 20000; ++i) {
    struct tm fields = Fields(1990 + static_cast<int>(random() % 60), 1, 1);
    // Up to 499 months either way moves the year by about 41, and 100000 days by about 273, so
    // records can fall before 1970.
    fields.tm_mon = wide(random) % 500;
    fields.tm_mday = wide(random);
    fields.tm_hour = wide(random);
    fields.tm_min = wide(random);
    fields.tm_sec = wide(random);
    struct tm reference = fields;
    const time_t expected = timegm(&reference);
    const TimeValue actual = NormaliseTmToTime(&fields, 0, 0);
    if (reference.tm_year < 70) {
      EXPECT_EQ(actual, -1);
      continue;
    }
    ASSERT_EQ(actual, expected) << i;
    EXPECT_EQ(fields.tm_year, reference.tm_year);
    EXPECT_EQ(fields.tm_mon, reference.tm_mon);
    EXPECT_EQ(fields.tm_mday, reference.tm_mday);
    EXPECT_EQ(fields.tm_hour, reference.tm_hour);
    EXPECT_EQ(fields.tm_wday, reference.tm_wday);
    EXPECT_EQ(fields.tm_yday, reference.tm_yday);
  }
}

TEST(NormaliseTmToTime, HugeFieldsTakeConstantTime) {
  struct tm fields = Fields(1970, 1, 1);
  fields.tm_mday = INT_MAX;
  fields.tm_hour = INT_MAX;
  fields.tm_min = INT_MAX;
  fields.tm_sec = INT_MAX;
  // Month INT_MAX adds about 179 million years and day INT_MAX about 6 million, so the year still
  // fits tm_year and a real time is expected, not -1.
  fields.tm_mon = INT_MAX;
  struct tm reference = fields;
  EXPECT_EQ(NormaliseTmToTime(&fields, 0, 0), static_cast<TimeValue>(timegm(&reference)));
}

TEST(Conversions, BrokenDownTimes) {
  ScopedTimeZone scoped("Europe/Berlin");
  const struct tm* utc = UtcTimeOf(1055876580);
  ASSERT_NE(utc, nullptr);
  EXPECT_EQ(utc->tm_hour, 19);
  // Overwrites the buffer that utc points to, which is why the UTC hour is checked before this
  // call.
  const struct tm* local = LocalTimeOf(1055876580);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->tm_hour, 21);
  EXPECT_EQ(local->tm_isdst, 1);
  EXPECT_EQ(UtcTimeOf(INT64_MAX), nullptr);

  struct tm out;
  const TimeValue time = 2214561600;
  EXPECT_EQ(GmTimeInto(&time, &out), &out);
  EXPECT_EQ(out.tm_year, 140);
  const TimeValue tooLarge = INT64_MAX;
  // out still holds the fields of 2040, so the comparison shows that a failed conversion clears
  // them.
  GmTimeInto(&tooLarge, &out);
  struct tm zero {};
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0);
  GmTimeInto(nullptr, &out);
  EXPECT_EQ(out.tm_year, 0);
}

TEST(Conversions, LocalWallClockOnBothSidesOfDaylightSavingChanges) {
  const struct {
    const char* zone;
    TimeValue utc;
    TimeValue wallClock;  // the local fields counted as UTC
  } cases[] = {
      {"America/New_York", 1772953200 - 1, 1772953200 - 1 - 5 * 3600},
      {"America/New_York", 1772953200, 1772953200 - 4 * 3600},
      {"America/New_York", 1793512800, 1793512800 - 5 * 3600},
      {"Europe/Berlin", 1774746000 - 1, 1774746000 - 1 + 3600},
      {"Europe/Berlin", 1774746000, 1774746000 + 7200},
      {"Europe/Berlin", 1792890000, 1792890000 + 3600},
      {"Europe/Berlin", 2224756800, 2224756800 + 7200},
  };
  // Both routes, the direct offset and the one through file times, must give the same wall clock.
  // In New York one second across the March change moves it by 3601 seconds, from 5 to 4 hours
  // behind UTC.
  for (const auto& c : cases) {
    ScopedTimeZone scoped(c.zone);
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.utc);
    EXPECT_EQ(UtcToLocalUnixTime(c.utc), c.wallClock);
    FileTime fileTime = 0;
    ASSERT_TRUE(UnixTimeToFileTime(c.utc, &fileTime));
    EXPECT_EQ(FileTimeToLocalUnixTime(&fileTime), c.wallClock);
  }
  EXPECT_EQ(FileTimeToLocalUnixTime(nullptr), 0);
  const FileTime invalid = -1;
  EXPECT_EQ(FileTimeToLocalUnixTime(&invalid), 0);
}

TEST(Conversions, SystemTimes) {
  SystemTime fields;
  ASSERT_TRUE(UnixTimeToSystemTime(1055876580, &fields));
  EXPECT_EQ(fields.year, 2003);
  EXPECT_EQ(fields.month, 6);
  EXPECT_EQ(fields.day, 17);
  EXPECT_EQ(fields.dayOfWeek, 2);
  EXPECT_EQ(fields.hour, 19);
  EXPECT_EQ(SystemTimeToUnixTime(fields), 1055876580);
  fields.month = 13;
  // Month 13 is refused here, whereas NormaliseTmToTime would carry it into the next year.
  EXPECT_EQ(SystemTimeToUnixTime(fields), -1);
  EXPECT_FALSE(UnixTimeToSystemTime(INT64_MAX, &fields));
  EXPECT_FALSE(UnixTimeToSystemTime(0, nullptr));
}

}  // namespace
