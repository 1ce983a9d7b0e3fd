// Tests of durations, periods, RDATE values and alarm triggers.
#include "shared/base/calendar/cal_duration.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/calendar/cal_period.h"
#include "shared/base/strings/str.h"

namespace {

// Checks durations, periods and triggers through their text forms: At turns a text into a
// date-time and the Text overloads turn results back, so expectations read as calendar values.
// These helpers lean on the Parse and Format of CCalDateTime, so a change there can fail tests
// here. The larger sets of cases sit in tables, whose loops name the failing entry through
// SCOPED_TRACE. Refused durations and triggers are checked for what they leave behind as well as
// for their result.
CCalDateTime At(const char* text) {
  CCalDateTime value;
  EXPECT_EQ(value.Parse(text), 0) << text;
  return value;
}

std::string Text(const CCalDateTime& value) {
  CStr out;
  value.Format(out);
  // The text is copied into the std::string before out is destroyed.
  return out.GetTextOrEmpty();
}

std::string Text(const CCalDuration& duration) {
  CStr out;
  duration.Format(out);
  return out.GetTextOrEmpty();
}

TEST(CalDurationTest, ParsesFieldsAndRefusesMalformedTexts) {
  // The braces fill CCalDuration in the order its fields are declared, so reordering those fields
  // would change what the literals in these tests mean.
  struct Case {
    const char* text;
    int32_t result;
    CCalDuration expected;  // negative, days, weeks, hours, minutes, seconds
  };
  // Refused entries also list the fields that were stored on the way: "PT1H1H" keeps its first
  // hour, and "P 1D" still gets its day after the blank.
  const Case cases[] = {
      {"P15DT5H0M20S", 0, {0, 15, 0, 5, 0, 20}},
      {"PT0M5M", 0, {0, 0, 0, 0, 5, 0}},  // a zero field counts as unset
      {"P7W", 0, {0, 0, 7, 0, 0, 0}},
      {"-PT15M", 0, {1, 0, 0, 0, 15, 0}},
      {"+P1D", 0, {0, 1, 0, 0, 0, 0}},
      {"P", 0, {}},
      {"P1W2D", -3, {0, 0, 1, 0, 0, 0}},  // days after weeks
      {"P1DT2h", -3, {0, 1, 0, 0, 0, 0}},
      {"1D", -3, {}},
      {"PT1H1H", -3, {0, 0, 0, 1, 0, 0}},
      {"P1H", -3, {}},
      {"PT1D", -3, {}},
      {"P1", -3, {}},
      {"P-1D", -3, {1, 1, 0, 0, 0, 0}},
      {"P 1D", -3, {0, 1, 0, 0, 0, 0}},
      {"P99999999999D", 0, {0, 2147483647, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CCalDuration duration;
    EXPECT_EQ(duration.Parse(c.text), c.result);
    EXPECT_TRUE(duration.Equals(c.expected));
    // Equals ignores the sign, so it needs a check of its own.
    EXPECT_EQ(duration.negative, c.expected.negative);
  }
  // Starts with one day set, to show that an empty or null text leaves the fields alone instead of
  // clearing them.
  CCalDuration untouched{0, 1, 0, 0, 0, 0};
  EXPECT_EQ(untouched.Parse(""), 0);
  EXPECT_EQ(untouched.Parse(nullptr), 0);
  EXPECT_EQ(untouched.days, 1);
}

TEST(CalDurationTest, FormatsMeasuresAndComparesWithoutSign) {
  EXPECT_EQ(Text(CCalDuration{0, 0, 1, 0, 0, 0}), "P1W");
  EXPECT_EQ(Text(CCalDuration{1, 0, 0, 0, 15, 0}), "-PT15M");
  // Zero minutes are left out, so the seconds follow the hours directly.
  EXPECT_EQ(Text(CCalDuration{0, 2, 1, 3, 0, 4}), "P1W2DT3H4S");
  EXPECT_EQ(Text(CCalDuration{}), "P");
  // One of each unit with the sign set, 694861 seconds back in time. The extra parentheses keep
  // the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((CCalDuration{1, 1, 1, 1, 1, 1}.ToSeconds()), -(604800 + 86400 + 3600 + 60 + 1));
  EXPECT_EQ((CCalDuration{0, 0, 3000, 0, 0, 0}.ToSeconds()), 3000LL * 604800);
  EXPECT_TRUE((CCalDuration{1, 0, 0, 0, 15, 0}.Equals(CCalDuration{0, 0, 0, 0, 15, 0})));
  EXPECT_FALSE((CCalDuration{0, 1, 0, 0, 0, 0}.Equals(CCalDuration{0, 0, 0, 24, 0, 0})));

  CCalDuration difference;
  difference.FromDifference(At("20240301T100000Z"), At("20240309T123000Z"));
  EXPECT_TRUE(difference.Equals(CCalDuration{0, 1, 1, 2, 30, 0}));
  EXPECT_EQ(difference.negative, 0);
  // Swapping the two times must change only the sign; the fields still hold the absolute distance.
  difference.FromDifference(At("20240309T123000Z"), At("20240301T100000Z"));
  EXPECT_TRUE(difference.Equals(CCalDuration{0, 1, 1, 2, 30, 0}));
  EXPECT_EQ(difference.negative, 1);
}

// A week is seven days with the time of day kept, as RFC 5545 counts it (an alarm of
// "P1W" on Monday 10:00 rings the next Monday at 10:00, not Sunday at midnight).
TEST(CalDurationTest, AddsDaysOnTheCalendarAndTimesOnTheClock) {
  // The dates cross month, year and leap day borders: 2024 has a 29 February, reached forwards by
  // an hour and backwards by a day. "P1DT12H" from noon on 31 December gives noon on 1 January,
  // then midnight at the start of the 2nd.
  const struct {
    const char* start;
    const char* duration;
    const char* expected;
  } cases[] = {
      {"20240304T100000", "P1W", "20240311T100000"},
      {"20240304T100000", "-P1W", "20240226T100000"},
      {"20240228T233000Z", "PT1H", "20240229T003000Z"},
      {"20241231T120000", "P1DT12H", "20250102T000000"},
      {"20240301", "-P1D", "20240229"},
      {"20240310T000000", "-PT1S", "20240309T235959"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    CCalDuration duration;
    ASSERT_EQ(duration.Parse(c.duration), 0);
    CCalDateTime value = At(c.start);
    value.AddDuration(duration);
    EXPECT_EQ(Text(value), c.expected);
  }
}

TEST(CalPeriodTest, ReadsEndsDurationsAndRefusesEmptyOnes) {
  CCalPeriod period;
  EXPECT_EQ(period.Parse("19970101T180000Z/19970102T070000Z"), 0);
  EXPECT_EQ(Text(period.start), "19970101T180000Z");
  EXPECT_EQ(Text(period.end), "19970102T070000Z");

  CCalPeriod withDuration;
  EXPECT_EQ(withDuration.Parse("19970101T180000Z/PT2H"), 0);
  EXPECT_EQ(Text(withDuration.start), "19970101T180000Z");
  // A null end is what tells a period with a duration from one with an end.
  EXPECT_TRUE(withDuration.end.IsNull());
  EXPECT_EQ(withDuration.duration.ToSeconds(), 7200);

  // The first two have a duration of zero length, "x" is neither an end nor a duration, and the
  // empty text is refused before a slash is looked for.
  for (const char* refused : {"19970101T180000Z/PT0S", "19970101T180000Z/P", "19970101T180000Z/x",
                              ""}) {
    CCalPeriod bad;
    EXPECT_EQ(bad.Parse(refused), -3) << refused;
  }
  // Without a slash nothing is read, so success alone does not mean that the period was filled.
  CCalPeriod startOnly;
  EXPECT_EQ(startOnly.Parse("19970101T180000Z"), 0);
  EXPECT_TRUE(startOnly.start.IsNull());

  CCalDateTimePeriod time;
  EXPECT_EQ(time.Parse("19970714T123000Z"), 0);
  EXPECT_EQ(Text(time.time), "19970714T123000Z");
  EXPECT_TRUE(time.period.start.IsNull());
  // The whole text must fail as a date-time, leaving time null, before it is tried as a period.
  CCalDateTimePeriod span;
  EXPECT_EQ(span.Parse("19960403T020000Z/PT2H"), 0);
  EXPECT_TRUE(span.time.IsNull());
  EXPECT_EQ(Text(span.period.start), "19960403T020000Z");
}

TEST(CalPeriodTest, TriggersCountFromStartOrEndOrNameTheirTime) {
  // Start and end lie an hour apart so that the base of a trigger shows in the result: five
  // minutes before the end is 10:55, before the start it would be 09:55.
  const CCalDateTime start = At("20240315T100000Z");
  const CCalDateTime end = At("20240315T110000Z");
  const struct {
    const char* text;
    int32_t result;
    const char* expected;
  } cases[] = {
      {";RELATED=END:-PT5M", 1, "20240315T105500Z"},
      {":-PT15M", 1, "20240315T094500Z"},
      {";RELATED=START:PT10M", 1, "20240315T101000Z"},
      {";VALUE=DURATION:P1W", 1, "20240322T100000Z"},
      {";VALUE=DATE-TIME:19970317T133000Z", 1, "19970317T133000Z"},
      {";RELATED=MIDDLE:-PT5M", 1, "20240315T100000Z"},
      {";VALUE=PERIOD:x", 1, "20240315T100000Z"},
      // An unreadable trigger is no alarm time: it is refused, not moved by half a value.
      {":-PT15X", 0, "20240315T100000Z"},
      {":-P1D2", 0, "20240315T100000Z"},
      {";RELATED=END:", 0, "20240315T100000Z"},
      {";VALUE=DATE-TIME:tomorrow", 0, "20240315T100000Z"},
      {"", 0, "20240315T100000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalDateTime out;
    EXPECT_EQ(CalParseTrigger(c.text, start, end, out), c.result);
    // The time is compared for refused triggers too, since out must then hold the start, even
    // where END had already been chosen.
    EXPECT_EQ(Text(out), c.expected);
  }
}

}  // namespace
