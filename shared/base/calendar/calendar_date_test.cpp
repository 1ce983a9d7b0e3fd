// Tests of CCalendarDate: the edge cases of its setters, zones, arithmetic and text forms,
// under a pinned locale and zone.
#include "shared/base/calendar/calendar_date.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "shared/base/calendar/calendar_names.h"
#include "shared/base/calendar/testing/scoped_calendar_defaults.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"

namespace {

// 2012-03-14T00:00:00Z
constexpr TimeValue kMarch14 = 1331683200;

// Copies the bytes into a std::string, so EXPECT_EQ compares contents rather than pointers and
// prints both texts on a mismatch.
std::string Text(const CXStr& text) { return text.GetTextOrEmpty(); }

// Uses EXPECT because an ASSERT cannot return from a function with a result. A refused text is
// therefore reported and the caller still goes on with the date it gets back.
CCalendarDate FromIso(const char* text) {
  CCalendarDate date;
  EXPECT_EQ(date.SetFromIsoText(text), 1) << text;
  return date;
}

// GoogleTest builds a new fixture for each test, so the locale and zone are pinned before the body
// starts and stay pinned until it ends. Texts without a Z are read as Oslo time.
class CalendarDateTest : public ::testing::Test {
 protected:
  ScopedCalendarDefaults defaults{"en_US", "Europe/Oslo"};
};

TEST_F(CalendarDateTest, SettersTakeZeroBasedMonthsAndSetTheFlags) {
  CCalendarDate date;
  EXPECT_FALSE(date.HasValue());
  EXPECT_FALSE(date.IsValid());
  EXPECT_EQ(date.Clear(), 0);  // nothing to clear
  date.SetDate(2012, 4, 14);
  EXPECT_TRUE(date.HasValue());
  EXPECT_EQ(date.GetYear(), 2012);
  EXPECT_EQ(date.GetMonth(), 4);  // May
  EXPECT_EQ(date.GetDay(), 14);
  date.SetMonth(12);  // only 1..11 pass: 12 is January of the same year
  EXPECT_EQ(date.GetYear(), 2012);
  EXPECT_EQ(date.GetMonth(), 0);
  date.SetMonth(11);
  EXPECT_EQ(date.GetMonth(), 11);
  EXPECT_TRUE(date.IsValid());
  EXPECT_EQ(date.Clear(), 1);
  EXPECT_FALSE(date.HasValue());
  EXPECT_EQ(date.GetTimeInMillis(), 0);

  // The struct counts years from 1900 and months from 0, so 99 and 1 mean February 1999. Its month
  // passes through without a shift, since GetMonth is zero-based too.
  struct tm fields {};
  fields.tm_year = 99;
  fields.tm_mon = 1;
  fields.tm_mday = 28;
  date.SetDateFromTm(fields);
  EXPECT_EQ(date.GetYear(), 1999);
  EXPECT_EQ(date.GetMonth(), 1);
  EXPECT_EQ(date.GetDay(), 28);

  date.SetTimeFromText("13:45:30");
  EXPECT_EQ(date.GetHour(), 13);
  EXPECT_EQ(date.GetMinute(), 45);
  EXPECT_EQ(date.GetSecond(), 30);
}

TEST_F(CalendarDateTest, CopiesAreIndependentAndUnsetCopiesStayUnset) {
  CCalendarDate unset;
  CCalendarDate copyOfUnset(unset);
  EXPECT_FALSE(copyOfUnset.HasValue());
  CCalendarDate date = FromIso("2012-03-14T10:00:00Z");
  CCalendarDate copy(date);
  EXPECT_TRUE(copy.HasValue());
  EXPECT_TRUE(copy.Equal(date));
  EXPECT_TRUE(copy.IsUtc());
  // One day is added to the copy alone: it moves to 15 March while the source stays on the 14th,
  // which the comparisons below check from both sides.
  copy.AddDuration(CDuration(0, 0, 1));
  EXPECT_TRUE(copy.After(date));
  EXPECT_TRUE(date.Before(copy));
  EXPECT_TRUE(copy.AtOrAfter(date));
  EXPECT_TRUE(date.AtOrBefore(date));
  EXPECT_TRUE(copy.NotEqual(date));
  // Assignment has to carry the unset state as well, so a date that held a value loses it here.
  copy = unset;
  EXPECT_FALSE(copy.HasValue());
}

TEST_F(CalendarDateTest, ZoneSwitchesKeepTheInstant) {
  // Oslo is UTC+1 in winter and UTC+2 from the last Sunday of March.
  const struct {
    const char* text;
    TimeValue expected;
    bool utc;
  } cases[] = {
      {"2012-03-14T00:00:00Z", kMarch14, true},
      {"2012-03-14T01:00:00", kMarch14, false},
      {"2012-03-28T00:00:00Z", kMarch14 + 14 * 86400, true},
      {"2012-03-28T02:00:00", kMarch14 + 14 * 86400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalendarDate date = FromIso(c.text);
    EXPECT_EQ(date.IsUtc(), c.utc);
    EXPECT_EQ(date.IsLocalZone(), !c.utc);
    EXPECT_EQ(date.GetUnixTime(false), c.expected);
    EXPECT_EQ(date.GetUnixTime(true), c.expected);
    // The switches answer 0 when the date is already in the wanted zone and 1 when they changed
    // it. The instant must be the same after either.
    EXPECT_EQ(c.utc ? date.ToUtc() : date.ToLocalZone(), 0);  // already there
    EXPECT_EQ(c.utc ? date.ToLocalZone() : date.ToUtc(), 1);
    EXPECT_EQ(date.GetUnixTime(false), c.expected);
    // After the switch the hour is read in the other zone. Midnight UTC is 01:00 in Oslo on 14
    // March and 02:00 on 28 March, while both local cases become 00:00 UTC.
    EXPECT_EQ(date.GetHour(), c.utc ? (c.expected == kMarch14 ? 1 : 2) : 0);
  }
  // Fields set in one zone and switched before the library computed them.
  CCalendarDate date;
  // Midnight of 14 March in Oslo is 23:00 UTC on the 13th, hence kMarch14 - 3600. If ToUtc took
  // the pending fields as UTC fields, the result would be kMarch14 itself.
  date.SetDate(2012, 2, 14);
  date.ClearTime();
  date.ToUtc();
  EXPECT_EQ(date.GetUnixTime(false), kMarch14 - 3600);
  CCalendarDate fromTime;
  fromTime.SetUnixTimeUtc(kMarch14);
  EXPECT_TRUE(fromTime.IsUtc());
  EXPECT_EQ(fromTime.GetHour(), 0);
  fromTime.SetUnixTimeLocal(kMarch14);
  EXPECT_TRUE(fromTime.IsLocalZone());
  EXPECT_EQ(fromTime.GetHour(), 1);
  // Going back 1.5 seconds lands between kMarch14 - 2 and kMarch14 - 1. The lower second is
  // reported, and the remaining 500 ms show up in GetMillisecond.
  fromTime.AddMilliseconds(-1500);
  EXPECT_EQ(fromTime.GetUnixTime(false), kMarch14 - 2);  // whole seconds at or before
  EXPECT_EQ(fromTime.GetMillisecond(), 500);
}

TEST_F(CalendarDateTest, DifferenceTakesTheLargerFieldsFirst) {
  // In the first case 14 March 2012 plus 1 year, 2 months and 1 day is 15 May 2013, which leaves
  // 01:02:03. From 31 January one month reaches 29 February, and one day more is 1 March. On 25
  // March the Oslo clock jumps from 02:00 to 03:00, so 01:00 to 04:00 is 2 hours.
  const struct {
    const char* later;
    const char* earlier;
    CDuration expected;
  } cases[] = {
      {"2013-05-15T01:02:03Z", "2012-03-14T00:00:00Z", CDuration(1, 2, 1, 1, 2, 3)},
      {"2012-03-14T00:00:00Z", "2013-05-15T01:02:03Z", CDuration(-1, -2, -1, -1, -2, -3)},
      {"2012-03-14T00:00:00Z", "2012-03-14T00:00:00Z", CDuration()},
      // Month ends: each step pins the day, so 29 February + 1 year is 28 February.
      {"2013-03-28T00:00:00Z", "2012-02-29T00:00:00Z", CDuration(1, 1, 0)},
      {"2012-03-01T00:00:00Z", "2012-01-31T00:00:00Z", CDuration(0, 1, 1)},
      // Across the change to summer time the hours are elapsed hours.
      {"2012-03-25T04:00:00", "2012-03-25T01:00:00", CDuration(0, 0, 0, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.later) + " - " + c.earlier);
    CCalendarDate later = FromIso(c.later);
    CCalendarDate earlier = FromIso(c.earlier);
    const CDuration difference = later.Difference(earlier);
    EXPECT_TRUE(difference.Equal(c.expected))
        << difference.years << " " << difference.months << " " << difference.days << " "
        << difference.hours << " " << difference.minutes << " " << difference.seconds;
    // Adding the difference back gives the later date again.
    earlier.AddDuration(difference);
    // This holds for the negative case too: 15 May 2013 01:02:03 less 1 year, 2 months and 1 day
    // is 14 March 2012 01:02:03, and the time fields then bring it to midnight.
    EXPECT_TRUE(earlier.Equal(later));
  }
  CCalendarDate later = FromIso("2013-05-15T01:02:03Z");
  const CDuration difference = later.Difference(FromIso("2012-03-14T00:00:00Z"));
  // The terms are 365 days, 2 months of 30 days, 1 day, 1 hour, 2 minutes and 3 seconds. The sum
  // covers 426 days and the time, whereas the calendar distance is 427 days, so ToSeconds does not
  // measure the real span.
  EXPECT_EQ(difference.ToSeconds(), 31536000 + 5184000 + 86400 + 3600 + 120 + 3);
  // From 01:00:00 to 01:02:03 is 123 seconds, given in milliseconds.
  EXPECT_EQ(later.DifferenceMs(FromIso("2013-05-15T01:00:00Z")), 123000.0);
}

TEST_F(CalendarDateTest, WeekdaysWeeksAndMonthEnds) {
  CCalendarDate date;
  date.SetDate(2024, 0, 3);  // a Wednesday
  EXPECT_EQ(date.GetWeekday(), 3);
  // The week around 3 January 2024 runs from 1 to 7 January when Monday comes first, and from 31
  // December to 6 January when Sunday does. The flag thus decides which Sunday is meant.
  const struct {
    uint16_t weekday;
    bool mondayFirst;
    int32_t day;  // of the month, from Wednesday 3 January 2024
    int32_t month;
  } cases[] = {
      {1, true, 1, 0},    // Monday before
      {0, true, 7, 0},    // Sunday ends a Monday-first week
      {0, false, 31, 11}, // Sunday starts a Sunday-first week: 31 December 2023
      {6, false, 6, 0},
      {9, false, 31, 11},  // out of range: Sunday
      {3, true, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weekday);
    // Each case moves its own copy, so every one starts from the same Wednesday and not from where
    // the case before ended.
    CCalendarDate moved(date);
    moved.SetWeekday(c.weekday, c.mondayFirst);
    EXPECT_EQ(moved.GetDay(), c.day);
    EXPECT_EQ(moved.GetMonth(), c.month);
    EXPECT_EQ(moved.GetWeekday(), c.weekday <= 6 ? c.weekday : 0);
  }
  CCalendarDate last;
  for (const auto& [year, month, days] : {std::tuple{2024, 1, 29}, std::tuple{2023, 1, 28},
                                          std::tuple{2023, 3, 30}, std::tuple{2023, 11, 31}}) {
    // The 10th exists in every month, so the starting date is the same kind of day for all cases.
    // February gives 29 days in 2024 and 28 in 2023.
    date.SetDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), 10);
    date.LastDayOfMonth(last);
    EXPECT_EQ(last.GetDay(), days) << year << "-" << month;
    EXPECT_TRUE(last.IsSameDay(last));
    EXPECT_FALSE(last.IsSameDay(date));
  }
}

TEST(CalendarDateWeeks, WeekOfYearFollowsTheFirstDayOfTheWeek) {
  ScopedCalendarDefaults defaults("de_DE", "Europe/Berlin");  // weeks need 4 days
  CCalendarDate date;
  date.SetDate(2021, 0, 3);  // Sunday 3 January 2021
  // 1 January 2021 is a Friday. With Monday first, the week ending on 3 January has only three
  // days in 2021, too few for week 1. With Sunday first, the week of 3 to 9 January is the first
  // with at least four.
  EXPECT_EQ(date.GetWeekOfYear(1), 53);  // Monday first: the last week of 2020
  EXPECT_EQ(date.GetWeekOfYear(2), 1);   // Sunday first: it starts week 1
}

TEST_F(CalendarDateTest, ICalAndIsoForms) {
  CCalendarDate date;
  date.SetDate(2012, 2, 14);
  CXStr out;
  date.FormatICal(out);
  EXPECT_EQ(Text(out), "20120314");  // no time of day was set
  // Setting just the hour is enough to make the date carry a time of day, so the iCalendar text
  // changes from the date form to the long form with zero minutes and seconds.
  date.SetHour(13);
  date.FormatICal(out);
  EXPECT_EQ(Text(out), "20120314T130000");
  EXPECT_EQ(date.FormatIso(out), 1);
  EXPECT_EQ(Text(out), "2012-03-14T13:00:00");
  // 13:00 in Oslo's winter time is 12:00 UTC, and both text forms now mark the zone with a
  // trailing Z.
  date.ToUtc();
  date.FormatICal(out);
  EXPECT_EQ(Text(out), "20120314T120000Z");
  date.FormatIso(out);
  EXPECT_EQ(Text(out), "2012-03-14T12:00:00Z");
  // A custom pattern with its own quoted Z is used in between, and it must leave no trace in the
  // ISO text formatted next.
  date.FormatWithPattern(out, "yyyy-MM-dd'T'HH:mm:ss'Z'");
  date.FormatIso(out);
  EXPECT_EQ(Text(out), "2012-03-14T12:00:00Z");  // exactly one Z

  CCalendarDate ical;
  EXPECT_EQ(ical.SetFromICalText("20240229T235958"), 1);
  EXPECT_EQ(ical.GetYear(), 2024);
  EXPECT_EQ(ical.GetMonth(), 1);
  EXPECT_EQ(ical.GetDay(), 29);
  EXPECT_EQ(ical.GetSecond(), 58);
  EXPECT_EQ(ical.SetFromICalText("2024022"), 0);  // malformed: refused, date unchanged
  EXPECT_EQ(ical.SetFromICalText(""), 0);
  EXPECT_EQ(ical.GetDay(), 29);

  CCalendarDate iso;
  EXPECT_EQ(iso.SetFromIsoText(""), 0);
  EXPECT_EQ(iso.SetFromIsoText("2012-03"), 0);
  // Having the separators of a date and time is not enough: fields that are all zero are refused
  // as well.
  EXPECT_EQ(iso.SetFromIsoText("0-0-0T0:00"), 0);
  EXPECT_EQ(iso.SetFromIsoText("1331683200"), 1);  // a time value, in UTC
  EXPECT_TRUE(iso.IsUtc());
  EXPECT_EQ(iso.GetUnixTime(false), kMarch14);
}

TEST_F(CalendarDateTest, NumericDateFollowsTheZonesContinent) {
  CCalendarDate date = FromIso("2012-03-14T12:00:00");
  CXStr out;
  date.FormatNumericDate(out);
  EXPECT_EQ(Text(out), "14/3/2012");
  ScopedCalendarDefaults american("en_US", "America/New_York");
  date.FormatNumericDate(out);
  EXPECT_EQ(Text(out), "US(3/14/2012)");
}

TEST_F(CalendarDateTest, ParsingWithAPatternLeavesTheDateAloneOnFailure) {
  CCalendarDate date;
  EXPECT_EQ(date.ParseWithPattern("14.03.2012 01:02", "dd.MM.yyyy HH:mm"), 1);
  // 01:02 in Oslo is 00:02 UTC, two minutes after kMarch14. The same value is expected after the
  // failed parse, so a failure may not leave half-read fields behind.
  EXPECT_EQ(date.GetUnixTime(false), kMarch14 + 2 * 60);
  EXPECT_EQ(date.ParseWithPattern("no date", "dd.MM.yyyy HH:mm"), 0);
  EXPECT_EQ(date.GetUnixTime(false), kMarch14 + 2 * 60);
}

TEST(CalendarNames, NamesOfTheLocaleAndLookupsBack) {
  // The names are ISO-8859-1 bytes, where \xE4 and \xF8 are one byte each. The lookups compare
  // bytes, so UTF-8 spellings of these names would not match.
  const struct {
    const char* locale;
    const char* march;
    const char* marchShort;
    const char* saturday;
    const char* saturdayShort;
  } cases[] = {
      {"en_US", "March", "Mar", "Saturday", "Sat"},
      {"de_DE", "M\xE4rz", "M\xE4r", "Samstag", "Sa."},
      {"nb_NO", "mars", "mar", "l\xF8rdag", "l\xF8r."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    ScopedCalendarDefaults defaults(c.locale, "Europe/Oslo");
    CXStr out;
    MonthName(2, out);
    EXPECT_EQ(Text(out), c.march);
    WeekdayName(6, true, out);
    EXPECT_EQ(Text(out), c.saturday);
    WeekdayName(6, false, out);
    EXPECT_EQ(Text(out), c.saturdayShort);
    // MonthName takes March as 2, but the lookup answers 3: its results start at 1 so that 0 can
    // mean that no name matched.
    EXPECT_EQ(MonthFromName(c.march), 3);
    EXPECT_EQ(MonthFromName(c.marchShort), 3);
    EXPECT_EQ(MonthFromName("Marchember"), 0);
    EXPECT_EQ(WeekdayFromName(c.saturday), 6);
    EXPECT_EQ(WeekdayFromName(c.saturdayShort), 7);  // only full names are looked up
    EXPECT_EQ(WeekdayFromName("Notaday"), 7);
    CXSZList list;
    // An entry placed first shows that both functions append instead of replacing. It shifts
    // January to index 1, March to 3, Sunday to 13 and Saturday to 19.
    list.AddCopy("first");
    GetMonthNames(list);
    GetWeekdayNames(list);
    ASSERT_EQ(list.GetCount(), 1 + 12 + 7);
    EXPECT_STREQ(list.GetAt(0), "first");
    EXPECT_STREQ(list.GetAt(3), c.march);
    EXPECT_STREQ(list.GetAt(19), c.saturday);
  }
  ScopedCalendarDefaults english("en_US", "UTC");
  CXSZList list;
  GetMonthNames(list);
  GetWeekdayNames(list);
  EXPECT_STREQ(list.GetAt(0), "January");
  EXPECT_STREQ(list.GetAt(11), "December");
  EXPECT_STREQ(list.GetAt(12), "Sunday");
  CXStr out;
  MonthName(12, out);  // as SetMonth takes it: January
  EXPECT_EQ(Text(out), "January");
}

TEST_F(CalendarDateTest, ThreadsShareTheFormatsSafely) {
  // Each thread alternates two custom patterns, so the one cached format is replaced
  // under the others' feet unless its users are serialised.
  std::vector<std::thread> threads;
  // Worker threads add to this counter at the same time, so it has to be atomic.
  std::atomic<int32_t> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    // Each thread has its own day, 14 to 17, so a text taken from another thread's date would be
    // noticed.
    threads.emplace_back([&wrong, t] {
      CCalendarDate date;
      date.SetUnixTimeUtc(kMarch14 + t * 86400);
      const std::string day = std::to_string(14 + t);
      for (int i = 0; i < 300; ++i) {
        CXStr out;
        date.FormatWithPattern(out, i % 2 == 0 ? "d" : "'day' d");
        if (Text(out) != (i % 2 == 0 ? day : "day " + day)) ++wrong;
        // The ISO form is mixed in so that it, too, is formatted while other threads are busy with
        // custom patterns.
        date.FormatIso(out);
        if (Text(out) != "2012-03-" + day + "T00:00:00Z") ++wrong;
      }
    });
  }
  // All threads must be joined before the counter is read and goes out of scope, and destroying a
  // std::thread that is still joinable ends the process.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
