// Tests of the calendar date-time texts and their conversion to seconds.
#include "shared/base/calendar/cal_date_time.h"

#include <gtest/gtest.h>

#include "shared/base/calendar/calendar_date.h"
#include "shared/base/calendar/testing/scoped_calendar_defaults.h"
#include "shared/base/strings/str.h"

namespace {

TEST(CalDateTimeTest, ParsesTheTextForms) {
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
    CStr out;
    value.Format(out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.formatted);
  }
  CCalDateTime value;
  EXPECT_EQ(value.Parse(""), 0);
  EXPECT_EQ(value.Parse(nullptr), 0);
  EXPECT_TRUE(value.IsNull());
}

TEST(CalDateTimeTest, ConvertsToSeconds) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalDateTime value;
    ASSERT_EQ(value.Parse(c.text), 0);
    EXPECT_EQ(value.ToTime(true), c.seconds);
  }
  EXPECT_EQ(CCalDateTime().ToTime(true), 0);
}

TEST(CalDateTimeTest, MonthLengthsAndLeapYears) {
  EXPECT_EQ(CalIsLeapYear(1700), 1);  // before the Gregorian switch
  EXPECT_EQ(CalIsLeapYear(1900), 0);
  EXPECT_EQ(CalIsLeapYear(2000), 1);
  EXPECT_EQ(CalDaysInMonth(2, 2024), 29);
  EXPECT_EQ(CalDaysInMonth(2, 2023), 28);
  EXPECT_EQ(CalDaysInMonth(4, 2023), 30);
  EXPECT_EQ(CalDaysInMonth(13, 2023), 0);
}

TEST(CalDateTimeTest, ConvertsToAndFromTheCalendarDate) {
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
