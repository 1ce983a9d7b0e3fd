// Tests of CDateTime: the fixed text forms, the zone offset of the value's own date
// (right on both sides of a daylight-saving change), start and end of day, and values
// that cannot be converted.
#include "shared/base/time/date_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "shared/base/time/cached_clock.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// Checks CDateTime against literal texts and times, many of them for one sample instant. TimeText
// and Text supply a buffer of kDateTimeTextSize, run one formatter and hand back a string, so
// expectations are plain comparisons. Tests of local fields set up a ScopedTimeZone before they
// build the date, because the constructor already fills the fields.
constexpr TimeValue kSample = 1055876580;  // Tue 2003-06-17 19:03:00 UTC

std::string TimeText(const CDateTime& date, bool withZone) {
  char text[kDateTimeTextSize];
  const int32_t length = date.FormatTime(text, withZone);
  EXPECT_EQ(length, static_cast<int32_t>(std::string(text).size()));
  return text;
}

std::string Text(const CDateTime& date, int32_t (CDateTime::*format)(char*) const) {
  char text[kDateTimeTextSize];
  (date.*format)(text);
  return text;
}

TEST(DateTime, UtcForms) {
  const CDateTime date(kSample, false);
  EXPECT_EQ(date.utc, 1);
  EXPECT_EQ(TimeText(date, true), "19:03:00 GMT");
  EXPECT_EQ(TimeText(date, false), "19:03:00 GMT");
  EXPECT_EQ(Text(date, &CDateTime::FormatDate), "Tue, 17 Jun 2003");
  EXPECT_EQ(Text(date, &CDateTime::FormatShort), "Tue, 17 Jun 2003 19:03");
  EXPECT_EQ(Text(date, &CDateTime::FormatIso), "2003-06-17T19:03:00");
  EXPECT_EQ(Text(date, &CDateTime::FormatTime12), " 7:03:00 pm GMT");
  // The time lies above 2147483647, so a value cut to 32 signed bits would give another date.
  EXPECT_EQ(Text(CDateTime(TimeValue{2214561600}, false), &CDateTime::FormatDate),
            "Mon, 05 Mar 2040");
}

TEST(DateTime, TwelveHourClock) {
  ScopedTimeZone scoped("UTC");
  const struct {
    int hour;
    const char* text;
  } cases[] = {{0, "12:03:00 am"}, {1, " 1:03:00 am"}, {11, "11:03:00 am"},
               {12, "12:03:00 pm"}, {13, " 1:03:00 pm"}, {23, "11:03:00 pm"}};
  for (const auto& c : cases) {
    // 1055808000 is midnight UTC on 17 June 2003 and 180 adds three minutes. The value is local in
    // zone UTC, so the hour is unchanged and no GMT follows the text.
    const CDateTime date(TimeValue{1055808000 + c.hour * 3600 + 180}, true);
    EXPECT_EQ(Text(date, &CDateTime::FormatTime12), c.text);
  }
}

// Each change of offset is tested as a pair one second apart. In New York in November 01:59:59
// -0400 is followed by 01:00:00 -0500, so the hour repeats and only the offset tells the two
// apart.
TEST(DateTime, LocalZoneOffsetIsThatOfTheDate) {
  const struct {
    const char* zone;
    TimeValue time;
    const char* text;
  } cases[] = {
      {"America/New_York", 1772953200 - 1, "01:59:59 -0500"},  // 2026-03-08
      {"America/New_York", 1772953200, "03:00:00 -0400"},
      {"America/New_York", 1793512800 - 1, "01:59:59 -0400"},  // 2026-11-01
      {"America/New_York", 1793512800, "01:00:00 -0500"},
      {"Europe/Berlin", 1774746000 - 1, "01:59:59 +0100"},     // 2026-03-29
      {"Europe/Berlin", 1774746000, "03:00:00 +0200"},
      {"Europe/Berlin", 1792890000 - 1, "02:59:59 +0200"},     // 2026-10-25
      {"Europe/Berlin", 1792890000, "02:00:00 +0100"},
      {"Europe/Berlin", 2224756800, "14:00:00 +0200"},         // 2040
      {"Asia/Kolkata", kSample, "00:33:00 +0530"},
      {"America/New_York", kSample, "15:03:00 -0400"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone scoped(c.zone);
    const CDateTime date(c.time, true);
    EXPECT_EQ(date.utc, 0);
    EXPECT_EQ(TimeText(date, true), c.text) << c.zone << " " << c.time;
  }
  ScopedTimeZone scoped("Europe/Berlin");
  EXPECT_EQ(TimeText(CDateTime(kSample, true), false), "21:03:00");
}

TEST(DateTime, StartAndEndOfDayReadTheFieldsAsUtc) {
  CDateTime date(TimeValue{kSample}, false);
  date.SetStartOfDay();
  EXPECT_EQ(date.time, kSample - 19 * 3600);  // minutes and seconds are kept
  date.SetEndOfDay();
  // Midnight, 1055808000, plus 86399 seconds.
  EXPECT_EQ(date.time, 1055894399);
  EXPECT_EQ(Text(date, &CDateTime::FormatIso), "2003-06-17T23:59:59");

  ScopedTimeZone scoped("Asia/Kolkata");
  CDateTime local(TimeValue{kSample}, true);  // 2003-06-18 00:33 local
  // The day comes from the local fields: 19:03 UTC plus 5:30 is already 18 June, so the result is
  // 1055808000 + 86400 + 86399.
  local.SetEndOfDay();
  EXPECT_EQ(local.time, 1055980799);  // 2003-06-18 23:59:59 counted as UTC
}

TEST(DateTime, FromText) {
  const TimeValue before = ReadSystemClock();
  // The cast gives all three items the type const char*, which the loop's braced list needs to
  // deduce one element type.
  for (const char* text : {"", "TODAY", static_cast<const char*>(nullptr)}) {
    const CDateTime date(text, false);
    EXPECT_GE(date.time, before);
    EXPECT_LE(date.time, ReadSystemClock());
  }
  EXPECT_EQ(CDateTime("Tue, 17 Jun 2003 19:03:00 GMT", false).time, kSample);
  EXPECT_EQ(CDateTime("today", false).time, 0);  // only the upper-case word means now
  const CDateTime now(true);
  EXPECT_GE(now.time, before);
}

TEST(DateTime, UnconvertibleValuesGiveZeroFields) {
  const CDateTime date(TimeValue{INT64_MAX}, false);
  EXPECT_EQ(date.tm.tm_year, 0);
  EXPECT_EQ(date.tm.tm_mday, 0);
  EXPECT_EQ(Text(date, &CDateTime::FormatIso), "1900-01-00T00:00:00");
  // Fields set out of range by a caller are folded into the name tables, never read past.
  CDateTime odd(kSample, false);
  odd.tm.tm_wday = -9;
  odd.tm.tm_mon = 40;
  odd.tm.tm_year = INT_MAX;
  // -9 folds to weekday 5 and 40 to month 4, both counted from 0. The year is 2147483647 + 1900,
  // which no longer fits a 32-bit int.
  EXPECT_EQ(Text(odd, &CDateTime::FormatDate), "Fri, 17 May 2147485547");
}

}  // namespace
