// Tests of the calendar date-time texts and their conversion to seconds.
#include "shared/web/calendar/cal_date_time.h"

#include <gtest/gtest.h>

#include "shared/base/strings/str.h"

namespace {

// Pins down how CCalDateTime reads texts, writes them back and turns them into seconds since 1970,
// using tables of cases walked in a loop. Parsing and conversion judge separately: Parse checks
// the form of a text, and a month that does not exist shows up only in ToTime, as -1. The last
// test covers the leap year and month length helpers.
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
  // Both TZID forms for UTC, in either case and with ':' or ';', are written back with a plain Z.
  // Another zone name is refused, not read as local time.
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
  // Empty and null texts count as success and leave the value null, so a caller that needs a date
  // has to check for them itself.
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
  // Texts without Z are expected to give UTC seconds here, and a date alone counts from midnight.
  // Month 13 passes Parse but converts to -1, the same answer as for the second before 1970.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalDateTime value;
    ASSERT_EQ(value.Parse(c.text), 0);
    EXPECT_EQ(value.ToTime(true), c.seconds);
  }
  // A null value converts to 0, not to the -1 of a failed conversion.
  EXPECT_EQ(CCalDateTime().ToTime(true), 0);
}

TEST(CalDateTimeTest, MonthLengthsAndLeapYears) {
  EXPECT_EQ(CalIsLeapYear(1700), 1);  // before the Gregorian switch
  // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is divisible by 400 and
  // is one.
  EXPECT_EQ(CalIsLeapYear(1900), 0);
  EXPECT_EQ(CalIsLeapYear(2000), 1);
  EXPECT_EQ(CalDaysInMonth(2, 2024), 29);
  EXPECT_EQ(CalDaysInMonth(2, 2023), 28);
  EXPECT_EQ(CalDaysInMonth(4, 2023), 30);
  // A month out of range has 0 days.
  EXPECT_EQ(CalDaysInMonth(13, 2023), 0);
}

}  // namespace
