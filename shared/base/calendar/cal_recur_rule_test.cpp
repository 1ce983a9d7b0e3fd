// Tests of reading and writing recurrence rules.
#include "shared/base/calendar/cal_recur_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/strings/str.h"

namespace {

// Widens the stored 16-bit values to int32_t so that a whole list compares in one EXPECT_EQ and
// prints in full on a mismatch. ListLength bounds the copy, so whatever lies beyond the used part
// of the list is not read.
std::vector<int32_t> Values(const CCalRecurRule& rule, int32_t list) {
  const int16_t* values = rule.List(list);
  return std::vector<int32_t>(values, values + rule.ListLength(list));
}

// A refused Format comes back as "(false)", which a written rule cannot be mistaken for, so the
// table below can list successes and refusals side by side. The buffer has held text and been
// emptied, so leftovers of "old" would show up in the comparison.
std::string Formatted(const CCalRecurRule& rule) {
  CStr out("old");
  out.Empty();
  const bool written = rule.Format(out);
  return written ? out.GetTextOrEmpty() : "(false)";
}

TEST(CalRecurRuleTest, ReadsRulesAndWritesThemBackInOrder) {
  const struct {
    const char* text;
    const char* formatted;
  } cases[] = {
      {"FREQ=WEEKLY;UNTIL=20240630T000000Z;BYDAY=MO,WE,FR",
       "FREQ=WEEKLY;UNTIL=20240630T000000Z;INTERVAL=1;BYDAY=MO,WE,FR"},
      {"FREQ=MONTHLY;BYDAY=-1FR;COUNT=10", "FREQ=MONTHLY;COUNT=10;INTERVAL=1;BYDAY=-1FR"},
      {"FREQ=MONTHLY;BYDAY=2 TH, +1MO", "FREQ=MONTHLY;INTERVAL=1;BYDAY=2TH,1MO"},
      {"FREQ=YEARLY;INTERVAL=2;BYMONTH=1;BYDAY=SU;BYHOUR=8,9;BYMINUTE=30",
       "FREQ=YEARLY;INTERVAL=2;BYMINUTE=30;BYHOUR=8,9;BYDAY=SU;BYMONTH=1"},
      {"FREQ=DAILY;UNTIL=20301231;BYSETPOS=-1,+2;WKST=SU",
       "FREQ=DAILY;UNTIL=20301231;INTERVAL=1;WKST=SU;BYSETPOS=-1,2"},
      {"FREQ=DAILY;WKST=MO", "FREQ=DAILY;INTERVAL=1"},
      {"FREQ=DAILY;INTERVAL=0", "FREQ=DAILY"},  // reads back as the default 1
      {"FREQ=DAILY;FREQ=YEARLY", "FREQ=DAILY;INTERVAL=1"},
      // X- parts are allowed anywhere; what follows them still counts.
      {"FREQ=YEARLY;BYMONTH=3;X-FOO=1;COUNT=3", "FREQ=YEARLY;COUNT=3;INTERVAL=1;BYMONTH=3"},
      {"FREQ=DAILY;RSCALE;COUNT=2", "FREQ=DAILY;COUNT=2;INTERVAL=1"},
      {"freq=DAILY", "(false)"},  // names are case-sensitive
      {"FREQ", "(false)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CCalRecurRule rule;
    // Parse returns 0 even for the rows that expect "(false)": a misspelt name or a FREQ without a
    // value is no parse error, and shows up when Format finds no frequency to write.
    EXPECT_EQ(rule.Parse(c.text), 0);
    EXPECT_EQ(Formatted(rule), c.formatted);
  }
  CCalRecurRule rule;
  EXPECT_EQ(rule.Parse(""), -3);
  EXPECT_EQ(rule.Parse(nullptr), -3);
  EXPECT_EQ(rule.frequency, kCalNoFrequency);
}

TEST(CalRecurRuleTest, StoresDayCodesAndListValues) {
  CCalRecurRule rule;
  // In BYMONTHDAY the item "1x" gives 1, and "x", which has no digits, gives 0 but still takes its
  // place in the list, so the values after it keep their positions.
  ASSERT_EQ(rule.Parse("FREQ=WEEKLY;BYDAY=MO,WE,FR;WKST=SU;BYMONTHDAY=1x,x,-3;COUNT=4;"
                       "UNTIL=20240101;INTERVAL=3"),
            0);
  EXPECT_EQ(rule.frequency, kCalWeekly);
  EXPECT_EQ(Values(rule, CCalRecurRule::kByDay), (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(Values(rule, CCalRecurRule::kByMonthDay), (std::vector<int32_t>{1, 0, -3}));
  EXPECT_EQ(rule.weekStart, kCalSunday);
  EXPECT_EQ(rule.count, 4);
  EXPECT_EQ(rule.interval, 3);
  EXPECT_TRUE(rule.until.IsDateOnly());
  EXPECT_TRUE(rule.HasList(CCalRecurRule::kByMonthDay));
  EXPECT_FALSE(rule.HasList(CCalRecurRule::kByHour));
  EXPECT_FALSE(rule.HasList(9));
  EXPECT_EQ(rule.GetList("BYMONTHDAY=5"), rule.byMonthDay);
  // A name that matches no list falls back to byDay instead of null, so a caller can't use GetList
  // to find out whether a name is known.
  EXPECT_EQ(rule.GetList("BYSOMETHING"), rule.byDay);

  ASSERT_EQ(rule.Parse("FREQ=MONTHLY;BYDAY=-1FR,2MO,TU,-1SU,+3SA"), 0);
  // A day code is 8 times the position plus the weekday (Sunday 1 to Saturday 7), negated as a
  // whole for a negative position: -1FR is -(8 + 6) = -14, 2MO is 16 + 2 = 18, plain TU is 3 and
  // +3SA is 24 + 7 = 31.
  EXPECT_EQ(Values(rule, CCalRecurRule::kByDay), (std::vector<int32_t>{-14, 18, 3, -9, 31}));
  for (int32_t code : {-14, 18, 3, -9, 31}) {
    EXPECT_EQ(CalDayCode(CalDayCodeWeekday(code), CalDayCodePosition(code)), code);
  }
  EXPECT_EQ(CalDayCodePosition(-14), -1);
  EXPECT_EQ(CalDayCodeWeekday(-14), 6);

  EXPECT_EQ(CalFrequencyFromName("MONTHLY"), kCalMonthly);
  EXPECT_EQ(CalFrequencyFromName("MONTHLYX"), kCalNoFrequency);
  EXPECT_STREQ(CalFrequencyName(kCalSecondly), "SECONDLY");
  EXPECT_EQ(CalFrequencyName(kCalNoFrequency), nullptr);
  EXPECT_EQ(CalWeekdayFromName("SA,"), kCalSaturday);
  EXPECT_EQ(CalWeekdayFromName("sa"), kCalNoWeekday);
  EXPECT_EQ(CalWeekdayName(0), nullptr);
}

// A rule is written back whole, so rewriting one (a new COUNT) loses none of its days.
TEST(CalRecurRuleTest, FullListsFormatEveryValueAndStopAtTheirRoom) {
  CCalRecurRule rule;
  ASSERT_EQ(rule.Parse("FREQ=YEARLY;BYDAY=1MO,2MO,3MO,4MO,5MO,6MO,7MO,8MO,9MO,10MO"), 0);
  EXPECT_EQ(Formatted(rule),
            "FREQ=YEARLY;INTERVAL=1;BYDAY=1MO,2MO,3MO,4MO,5MO,6MO,7MO,8MO,9MO,10MO");

  std::string months = "FREQ=YEARLY;BYMONTH=";
  for (int32_t i = 1; i <= 20; ++i) months += std::to_string(i) + (i < 20 ? "," : "");
  // The same rule object is parsed again, and the text expected below has no BYDAY, so Parse has
  // to drop the lists of the rule before it.
  ASSERT_EQ(rule.Parse(months.c_str()), 0);
  EXPECT_EQ(rule.ListLength(CCalRecurRule::kByMonth), 13);  // full: no marker
  EXPECT_EQ(Formatted(rule), "FREQ=YEARLY;INTERVAL=1;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12,13");
  EXPECT_EQ(rule.ListLength(CCalRecurRule::kByMonthDay), 0);  // the next list untouched

  std::string days = "FREQ=YEARLY;BYDAY=";
  for (int32_t i = 0; i < 400; ++i) days += i > 0 ? ",SU" : "SU";
  ASSERT_EQ(rule.Parse(days.c_str()), 0);
  // 400 days were given and 364 are kept; Parse still returns 0, so a cut list is not reported to
  // the caller.
  EXPECT_EQ(rule.ListLength(CCalRecurRule::kByDay), 364);
}

}  // namespace
