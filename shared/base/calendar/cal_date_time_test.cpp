// Tests of the calendar date-time value: its texts, seconds, zones, comparisons, field
// arithmetic, the current time and the binary form.
#include "shared/base/calendar/cal_date_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/calendar/calendar_date.h"
#include "shared/base/calendar/testing/scoped_calendar_defaults.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// The zone goes in before Parse because a text without "Z" keeps the zone the value already has.
// The check is EXPECT rather than ASSERT, as an ASSERT cannot be used in a function that returns a
// value; after a failure the test goes on with whatever the value holds.
CCalDateTime Parsed(const char* text, const CCalTimeZone* zone = nullptr) {
  CCalDateTime value;
  value.zone = zone;
  EXPECT_EQ(value.Parse(text), 0) << text;
  return value;
}

// Copies the text into a std::string, so the result does not depend on the local CStr, which ends
// with the call.
std::string Formatted(const CCalDateTime& value) {
  CStr out;
  value.Format(out);
  return out.GetTextOrEmpty();
}

// A zone one hour east of UTC all year.
struct PlusOneZone {
  // The TZID that gets written is the constructor's "CET", not the display text given here. Values
  // only borrow a pointer to the zone, so a PlusOneZone has to outlive every value parsed with it.
  PlusOneZone() { zone.SetFixedOffset(3600, "Central Europe Time"); }
  CCalTimeZone zone{"CET"};
};

TEST(CalDateTimeTest, ParsesTheTextForms) {
  // A row with result -3 leaves its flags and formatted text unused. The two "TZID=" spellings of
  // UTC come back with a "Z", so formatting does not always reproduce the input.
  const struct {
    const char* text;
    int32_t result;
    uint8_t flags;
    const char* formatted;
  } cases[] = {
      {"20240229", 0, CCalDateTime::kDateOnly, "20240229"},
      {"20240229Z", 0, CCalDateTime::kDateOnly | CCalDateTime::kUtc, "20240229Z"},
      {"20240229T235958", 0, 0, "20240229T235958"},
      {"20240229T235958Z", 0, CCalDateTime::kUtc, "20240229T235958Z"},
      {"TZID=utc:20240229T235958", 0, CCalDateTime::kUtc, "20240229T235958Z"},
      {"TZID=UTC;20240229T235958", 0, CCalDateTime::kUtc, "20240229T235958Z"},
      {"TZID=Europe/Berlin:20240229T235958", -3, 0, ""},
      {"2024022", -3, 0, ""},
      {"20240229X", -3, 0, ""},
      {"20240229 235958", -3, 0, ""},
      {"20240229T23595Z", -3, 0, ""},
      {"2024-2-29", -3, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalDateTime value;
    EXPECT_EQ(value.Parse(c.text), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(value.IsNull());  // a refused text leaves the value alone
      continue;
    }
    EXPECT_EQ(value.flags, c.flags);
    // UTC texts set both the flag and the zone pointer. The others leave the zone as it was, which
    // is null here because each value starts out floating.
    EXPECT_EQ(value.zone, (c.flags & CCalDateTime::kUtc) != 0 ? CalUTCZone() : nullptr);
    CStr out;
    value.Format(out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.formatted);
  }
  CCalDateTime value;
  EXPECT_EQ(value.Parse(""), 0);
  EXPECT_EQ(value.Parse(nullptr), 0);
  EXPECT_TRUE(value.IsNull());
}

TEST(CalDateTimeTest, FormatsTheZoneAndKeepsItAcrossDateTimes) {
  PlusOneZone cet;
  CCalDateTime value = Parsed("20240301T100000", &cet.zone);
  EXPECT_EQ(Formatted(value), "TZID=CET:20240301T100000");
  // The date form replaces the fields and flags but not the borrowed zone, so the pointer itself
  // is compared.
  EXPECT_EQ(Parsed("20240301", &cet.zone).zone, &cet.zone);  // a date keeps the zone
  CStr parameter;
  EXPECT_TRUE(value.AppendTZIDParam(parameter));
  EXPECT_STREQ(parameter.GetTextOrEmpty(), "TZID=CET");
  // The UTC zone without the UTC flag still writes "Z" and no TZID.
  CCalDateTime utc = Parsed("20240301T100000", CalUTCZone());
  // Without a "Z" Parse does not set kUtc, so IsUtc can only be answering from the zone here.
  EXPECT_EQ(utc.flags, 0);
  EXPECT_TRUE(utc.IsUtc());
  EXPECT_FALSE(utc.AppendTZIDParam(parameter));
  EXPECT_EQ(Formatted(utc), "20240301T100000Z");
  // A zone without a name writes no parameter.
  CCalTimeZone unnamed(nullptr);
  EXPECT_EQ(Formatted(Parsed("20240301T100000", &unnamed)), "20240301T100000");
}

TEST(CalDateTimeTest, ConvertsToSeconds) {
  // Parse accepts month 13, since it checks the shape of the text and not the calendar; it is
  // ToTime that answers -1. 4294967295 is the largest unsigned 32-bit number, an ordinary time in
  // memory although the binary form uses that pattern for "no time".
  const struct {
    const char* text;
    TimeValue seconds;
  } cases[] = {
      {"19700101T000001Z", 1},
      {"20380117T235959Z", 2147385599},
      {"20380119T031408Z", 2147483648},  // past the 32-bit end: times are 64-bit
      {"20240229T120000", 1709208000},
      {"20000301", 951868800},
      {"19691231T235959Z", -1},
      {"20241301T000000Z", -1},
      {"21060207T062815Z", 4294967295},
      {"99991231T235959Z", 253402300799},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalDateTime value;
    ASSERT_EQ(value.Parse(c.text), 0);
    EXPECT_EQ(value.ToTime(true), c.seconds);
  }
  // The first second of 1970 also gives 0, so a result of 0 does not by itself tell a null value
  // from a real time.
  EXPECT_EQ(CCalDateTime().ToTime(true), 0);

  // A zoned value is moved to UTC only when asked; a floating one never.
  PlusOneZone cet;
  const CCalDateTime zoned = Parsed("20240301T100000", &cet.zone);
  // 10:00 in a zone one hour east is 09:00 UTC, hence 3600 seconds less; with false the wall clock
  // is counted as if it were UTC.
  EXPECT_EQ(zoned.ToTime(true), 1709287200 - 3600);
  EXPECT_EQ(zoned.ToTime(false), 1709287200);
  EXPECT_EQ(Parsed("20240301T100000").ToTime(true), 1709287200);
  // 00:30 on 1 January 1970 in this zone is 23:30 UTC on the day before, so a date that looks
  // valid still falls before the range.
  EXPECT_EQ(Parsed("19700101T003000", &cet.zone).ToTime(true), -1);  // before 1970 in UTC
}

TEST(CalDateTimeTest, ComparesInUtcWithDatesBeforeTimes) {
  PlusOneZone cet;
  // The two answers differ only where a date meets midnight of the same day: Compare puts the date
  // first, the other finds equal times. In the row with 1 March 00:00 CET the UTC time is 23:00 on
  // 29 February, earlier than 23:30Z, although its written date is the later one.
  const struct {
    CCalDateTime a, b;
    int32_t compare, ignoringDateOnly;
  } cases[] = {
      {Parsed("20240301"), Parsed("20240301T000000"), -1, 0},
      {Parsed("20240301T000000"), Parsed("20240301"), 1, 0},
      {Parsed("20240301T120000"), Parsed("20240301"), 1, 1},
      {Parsed("20240301"), Parsed("20240301Z"), 0, 0},
      {Parsed("20240302"), Parsed("20240301T235959"), 1, 1},
      {Parsed("20240301T100000", &cet.zone), Parsed("20240301T090000Z"), 0, 0},
      {Parsed("20240301T100000", &cet.zone), Parsed("20240301T093000Z"), -1, -1},
      {Parsed("20240301T000000", &cet.zone), Parsed("20240229T233000Z"), -1, -1},
      {Parsed("20240301T100000"), Parsed("20240301T100000Z"), 0, 0},  // floating: relabelled
      {Parsed("20231231T235959Z"), Parsed("20240101T000000Z"), -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Formatted(c.a) + " vs " + Formatted(c.b));
    EXPECT_EQ(Compare(c.a, c.b), c.compare);
    EXPECT_EQ(CompareIgnoringDateOnly(c.a, c.b), c.ignoringDateOnly);
  }
}

TEST(CalDateTimeTest, ConvertsBetweenZones) {
  PlusOneZone cet;
  // Moving 00:30 back one hour crosses midnight and the month end, landing on 29 February because
  // 2024 is a leap year. The way back must restore the first text.
  CCalDateTime utc = ConvertToZone(Parsed("20240301T003000", &cet.zone), CalUTCZone());
  EXPECT_EQ(Formatted(utc), "20240229T233000Z");
  EXPECT_EQ(utc.zone, CalUTCZone());
  EXPECT_EQ(Formatted(ConvertToZone(utc, &cet.zone)), "TZID=CET:20240301T003000");
  // A floating value is relabelled, a date is left alone.
  EXPECT_EQ(Formatted(ConvertToZone(Parsed("20240301T003000"), &cet.zone)),
            "TZID=CET:20240301T003000");
  EXPECT_EQ(Formatted(ConvertToZone(Parsed("20240301", &cet.zone), CalUTCZone())),
            "TZID=CET:20240301");
  // A value that carries only the UTC flag (as the binary form and the calendar date give
  // it) is UTC: it is moved, not relabelled.
  CCalDateTime flagged = CCalDateTime::FromTimeFields(1709249400);  // 2024-02-29 23:30 UTC
  // Confirms that the value has no zone pointer, so the conversion below has only the flag to tell
  // it apart from a floating value.
  EXPECT_EQ(flagged.zone, nullptr);
  EXPECT_EQ(Formatted(ConvertToZone(flagged, &cet.zone)), "TZID=CET:20240301T003000");

  CCalDateTime inPlace = Parsed("20240301T003000", &cet.zone);
  inPlace.ConvertToUtcInPlace();
  EXPECT_EQ(Formatted(inPlace), "20240229T233000Z");
}

TEST(CalDateTimeTest, AdjustCarriesAcrossFieldsMonthsAndYears) {
  // monthLength is the length of the last month looked at, not always that of the starting month:
  // 31 January plus one day gives 29, for February. For 400 days, day 15 becomes 415; less the 366
  // days of 2024 that is 49, and less January's 31 it is 18 February 2025. The last two rows
  // differ because 2000 is a leap year and 2100 is not.
  const struct {
    const char* text;
    int32_t days, hours, minutes, seconds;
    const char* adjusted;
    int32_t monthLength;
  } cases[] = {
      {"20240131", 1, 0, 0, 0, "20240201", 29},
      {"20240301", -1, 0, 0, 0, "20240229", 29},
      {"20241231T235959", 0, 0, 0, 1, "20250101T000000", 31},
      {"20240101T000000", 0, 0, 0, -1, "20231231T235959", 31},
      {"20240115T103000", 0, -35, -30, 0, "20240113T230000", 31},
      {"20240115T103000", 0, 0, 150, 0, "20240115T130000", 31},
      {"20240115", 400, 0, 0, 0, "20250218", 28},
      {"20240115", -400, 0, 0, 0, "20221211", 31},
      {"20000228T120000", 0, 36, 0, 0, "20000301T000000", 31},
      {"21000228T120000", 0, 36, 0, 0, "21000302T000000", 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalDateTime value = Parsed(c.text);
    EXPECT_EQ(value.Adjust(c.days, c.hours, c.minutes, c.seconds), c.monthLength);
    EXPECT_EQ(Formatted(value), c.adjusted);
  }
  // Months out of range are brought back first, carrying whole years both ways.
  CCalDateTime value = Parsed("20241315");
  // Normalize returns a copy, so value keeps year 2024 and the later cases change only its month.
  // Month 0 is December of the year before, and month -12 is December two years before.
  EXPECT_EQ(Formatted(value.Normalize()), "20250115");
  value.month = 0;
  EXPECT_EQ(Formatted(value.Normalize()), "20231215");
  value.month = -12;
  EXPECT_EQ(Formatted(value.Normalize()), "20221215");
}

TEST(CalDateTimeTest, AddsMonthsAndMovesToAWeekNumber) {
  const struct {
    int32_t months;
    const char* result;
  } months[] = {{1, "20240215"}, {11, "20241215"}, {12, "20250115"}, {-1, "20231215"},
                {-12, "20230115"}, {-13, "20221215"}, {25, "20260215"}};
  for (const auto& m : months) {
    CCalDateTime value = Parsed("20240115");
    value.AddMonths(m.months);
    EXPECT_EQ(Formatted(value), m.result) << m.months;
  }
  // 2024-01-17 is a Wednesday in week (17 - 3 + 1) / 7 + 1 = 3; week 10 is seven weeks on.
  CCalDateTime value = Parsed("20240117T081500");
  value.SetWeekNumber(10);
  EXPECT_EQ(Formatted(value), "20240306T081500");
  // This starts from the 6 March result, which is in week 10, so week 1 is nine weeks or 63 days
  // back. The weekday and the clock time stay the same.
  value.SetWeekNumber(1);
  EXPECT_EQ(Formatted(value), "20240103T081500");
}

TEST(CalDateTimeTest, BuildsValuesFromTimesAndTheClock) {
  ScopedTimeZone local("Asia/Kolkata");  // +05:30 all year
  const TimeValue leapDay = 1709249400;   // 2024-02-29 23:30:00 UTC
  EXPECT_EQ(Formatted(FromTime(leapDay, false, nullptr)), "20240229T233000Z");
  EXPECT_EQ(FromTime(leapDay, false, nullptr).flags, 0);  // UTC by its zone
  EXPECT_EQ(Formatted(FromTime(leapDay, true, nullptr)), "20240229Z");
  PlusOneZone cet;
  // Only the label changes: the fields remain the UTC 23:30 and are not moved to 00:30 CET.
  EXPECT_EQ(Formatted(FromTime(leapDay, false, &cet.zone)), "TZID=CET:20240229T233000");
  // Passing the UTC zone explicitly sets the flag, while a null zone above leaves it clear; both
  // values count as UTC.
  EXPECT_EQ(FromTime(leapDay, false, CalUTCZone()).flags, CCalDateTime::kUtc);

  CCalDateTime fromTime;
  fromTime.SetFromTime(leapDay, false);
  // With utc false the fields are local: 23:30 UTC plus 5:30 is 05:00 the next day, and the value
  // is floating.
  EXPECT_EQ(Formatted(fromTime), "20240301T050000");
  // Thirty years of 365 days leave out the leap days, so the result is 21 February 2054 and not
  // the end of the month.
  fromTime.SetFromTime(leapDay + 86400 * 365 * 30, true);  // past 2038
  EXPECT_EQ(Formatted(fromTime), "20540221T233000Z");
  EXPECT_EQ(Formatted(CCalDateTime::FromTimeFields(leapDay)), "20240229T233000Z");

  // The clock is read before and after the calls, so the test needs no fixed time: the UTC result
  // must lie between the two readings.
  const TimeValue before = time(nullptr);
  const CCalDateTime utcNow = CalNow(0);
  const CCalDateTime localNow = CalNow(1);
  const CCalDateTime today = CalToday();
  const CCalDateTime zonedNow = CalNowInZone(&cet.zone);
  const TimeValue after = time(nullptr);
  EXPECT_GE(utcNow.ToTime(true), before);
  EXPECT_LE(utcNow.ToTime(true), after);
  EXPECT_EQ(localNow.zone, nullptr);
  // ToTime(false) counts the local wall clock as UTC, so the difference is the zone's offset, 5.5
  // hours or 19800 seconds. The tolerance of 2 allows for the clock moving on between the two
  // calls.
  EXPECT_NEAR(static_cast<double>(localNow.ToTime(false) - utcNow.ToTime(true)), 19800, 2);
  EXPECT_TRUE(today.IsDateOnly());
  // Today is the UTC date, not the local one; in this time zone the two differ from 18:30 UTC
  // until midnight.
  EXPECT_EQ(today.day, utcNow.day);
  EXPECT_EQ(zonedNow.zone, &cet.zone);
}

TEST(CalDateTimeTest, BinaryFormIsFiveBytesWithAnUnsignedTime) {
  // The first four bytes are the time, lowest byte first: 78 13 e1 65 is 0x65e11378, or
  // 1709249400. The fifth is the flags byte, the sole difference between the UTC and the floating
  // row. For a time before 1970 the fields read back as zeros, but the flag survives and still
  // writes the "Z".
  const struct {
    const char* text;
    const char* bytes;  // hexadecimal
    const char* readBack;
  } cases[] = {
      {"20240229T233000Z", "7813e165" "01", "20240229T233000Z"},
      {"20240229T233000", "7813e165" "00", "20240229T233000"},
      {"20240229", "00c9df65" "02", "20240229"},
      {"21000101T000000Z", "005786f4" "01", "21000101T000000Z"},  // past 2038
      {"19691231T000000Z", "ffffffff" "01", "00000000T000000Z"},  // no 32-bit time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Parsed(c.text).WriteBinary(file), CCalDateTime::kBinarySize);
    // C requires a repositioning between writing and reading on the same stream.
    rewind(file);
    // The buffer is larger than the record, so a write of more than five bytes would show in the
    // count fread returns.
    unsigned char bytes[8];
    ASSERT_EQ(fread(bytes, 1, sizeof(bytes), file), 5u);
    char hex[11];
    for (int i = 0; i < 5; ++i) snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    EXPECT_STREQ(hex, c.bytes);
    rewind(file);
    // Starts with other fields and a zone, so the checks below show that ReadBinary replaces the
    // fields and clears the zone.
    CCalDateTime back = Parsed("20000101T000000", CalUTCZone());
    EXPECT_EQ(back.ReadBinary(file), CCalDateTime::kBinarySize);
    EXPECT_EQ(back.zone, nullptr);
    EXPECT_EQ(Formatted(back), c.readBack);
    fclose(file);
  }
  FILE* shortFile = tmpfile();
  ASSERT_NE(shortFile, nullptr);
  // Three bytes are too few for the four-byte time, so the read must answer 0 and leave the date
  // untouched.
  fwrite("\x01\x02\x03", 1, 3, shortFile);
  rewind(shortFile);
  CCalDateTime unchanged = Parsed("20240229");
  EXPECT_EQ(unchanged.ReadBinary(shortFile), 0);
  EXPECT_EQ(Formatted(unchanged), "20240229");
  fclose(shortFile);
}

TEST(CalDateTimeTest, ConvertsToAndFromTheCalendarDate) {
  // Floating values are read in this default zone, so it must be in place before the conversions.
  // Oslo is one hour ahead of UTC on 14 March 2012, as summer time has not begun, which gives the
  // 3600 in the second row.
  ScopedCalendarDefaults defaults("en_US", "Europe/Oslo");
  const struct {
    const char* text;
    TimeValue instant;
    bool utc;
  } cases[] = {
      {"20120314T010203Z", 1331686923, true},
      {"20120314T010203", 1331686923 - 3600, false},  // floating: local time
      {"20381231T235959Z", 2177452799, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalDateTime value;
    ASSERT_EQ(value.Parse(c.text), 0);
    CCalendarDate date;
    EXPECT_TRUE(value.ToCalendarDate(date));
    EXPECT_EQ(date.IsUtc(), c.utc);
    EXPECT_EQ(date.GetUnixTime(false), c.instant);
    EXPECT_EQ(value.CompareDate(date), 0);
    CCalDateTime back;
    EXPECT_TRUE(back.FromCalendarDate(date));
    CStr text;
    back.Format(text);
    EXPECT_STREQ(text.GetTextOrEmpty(), c.text);
  }
  CCalDateTime value;
  ASSERT_EQ(value.Parse("20120314"), 0);
  // SetDate counts months from 0, so month 2 is March. The first field that differs, in the order
  // year, month, day, gives the result as value minus date: 2010 gives 2 whatever its month and
  // day, and month 4 (May) gives 3 - 5 = -2. The number is therefore not a count of days; only its
  // sign orders the dates.
  const struct {
    uint16_t year, month, day;
    int32_t difference;
  } dates[] = {{2012, 2, 14, 0}, {2013, 2, 14, -1}, {2010, 0, 1, 2}, {2012, 4, 1, -2},
               {2012, 2, 20, -6}, {2012, 2, 1, 13}};
  for (const auto& d : dates) {
    CCalendarDate date;
    date.SetDate(d.year, d.month, d.day);
    EXPECT_EQ(value.CompareDate(date), d.difference) << d.year << "-" << d.month << "-" << d.day;
  }
}

}  // namespace
