// Tests of the recurrence iterator, the day list it collects days in, and the n-th
// weekday of a month.
#include "shared/base/calendar/cal_recur_iterator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/calendar/cal_arithmetic.h"
#include "shared/base/calendar/cal_day_list.h"
#include "shared/base/strings/str.h"

namespace {

// The first `limit` occurrences as texts, "null" after the last; "rejected" when Init
// refuses the rule.
std::vector<std::string> Occurrences(const char* ruleText, const char* startText,
                                     int32_t limit) {
  // The checks here are EXPECT rather than ASSERT because gtest's ASSERT macros return without a
  // value, which a function returning a vector cannot do.
  CCalRecurRule rule;
  EXPECT_EQ(rule.Parse(ruleText), 0);
  CCalDateTime start;
  EXPECT_EQ(start.Parse(startText), 0);
  CCalRecurIterator iterator;
  if (iterator.Init(rule, start) != 0) return {"rejected"};
  std::vector<std::string> texts;
  // The closing "null" takes one of the `limit` places: three occurrences and their end need a
  // limit of 4, as in the COUNT=3 case below.
  for (int32_t i = 0; i < limit; ++i) {
    const CCalDateTime next = iterator.Next();
    if (next.IsNull()) {
      texts.push_back("null");
      break;
    }
    CStr out;
    next.Format(out);
    texts.push_back(out.GetTextOrEmpty());
  }
  return texts;
}

using Texts = std::vector<std::string>;

TEST(CalRecurIteratorTest, ExpandsTheCommonRules) {
  // Some rows pin edge cases. A date-only UNTIL counts as midnight: with UNTIL=20300101 and a
  // 10:00 start, 20290101T100000 is the last occurrence. INTERVAL=0 steps like 1. BY lists may be
  // given unsorted, yet occurrences come out in time order. HOURLY with BYHOUR=23,1 keeps its
  // 22:00 start, while DAILY with BYHOUR=17,9 moves a 10:00 start to 17:00. BYMONTH=13 and an
  // unknown frequency are accepted by Init but give no occurrence.
  const struct {
    const char* rule;
    const char* start;
    Texts expected;
  } cases[] = {
      {"FREQ=DAILY;COUNT=3", "20240301T090000",
       {"20240301T090000", "20240302T090000", "20240303T090000", "null"}},
      // The Monday of the start's week lies before the start and is passed over.
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "20240306T100000",
       {"20240306T100000", "20240308T100000", "20240311T100000", "20240313T100000"}},
      {"FREQ=WEEKLY;BYDAY=FR,MO;INTERVAL=2;WKST=SU;COUNT=4", "20240304T100000",
       {"20240304T100000", "20240308T100000", "20240318T100000", "20240322T100000", "null"}},
      {"FREQ=MONTHLY;BYDAY=-1FR", "20240126",
       {"20240126", "20240223", "20240329"}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "20240101T170000",
       {"20240131T170000", "20240229T170000", "20240329T170000", "20240430T170000"}},
      // Months without a 31st or a fifth Monday are passed over, not rolled forward.
      {"FREQ=MONTHLY;BYMONTHDAY=31", "20240215T080000",
       {"20240331T080000", "20240531T080000", "20240731T080000"}},
      {"FREQ=MONTHLY", "20240131T080000",
       {"20240131T080000", "20240331T080000", "20240531T080000"}},
      {"FREQ=MONTHLY;BYDAY=5MO", "20240101",
       {"20240129", "20240429", "20240729"}},
      {"FREQ=MONTHLY;BYMONTHDAY=15,1,-1;COUNT=4", "20240110",
       {"20240115", "20240131", "20240201", "20240215", "null"}},
      // A monthly start that the rule does not hold is not an occurrence.
      {"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13", "20240101",
       {"20240913", "20241213", "20250613"}},
      // The daylight rule of a zone: the last Sunday of March.
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "19700329T020000",
       {"19700329T020000", "19710328T020000", "19720326T020000", "19730325T020000"}},
      {"FREQ=YEARLY;BYDAY=MO,TU;COUNT=4", "20240101",
       {"20240101", "20240102", "20240108", "20240109", "null"}},
      {"FREQ=YEARLY;BYDAY=53MO,-1TU", "20240101",
       {"20241230", "20241231", "20251230"}},
      {"FREQ=YEARLY;BYYEARDAY=1,-1,366", "20230101",
       {"20230101", "20231231", "20240101", "20241231"}},
      {"FREQ=YEARLY", "20240229", {"20240229", "20280229", "20320229"}},
      {"FREQ=YEARLY;UNTIL=20300101", "20250101T100000",
       {"20250101T100000", "20260101T100000", "20270101T100000", "20280101T100000",
        "20290101T100000", "null"}},
      {"FREQ=SECONDLY;INTERVAL=90", "20240301T100000",
       {"20240301T100000", "20240301T100130", "20240301T100300"}},
      {"FREQ=HOURLY;BYHOUR=23,1;BYMINUTE=0", "20241231T220000",
       {"20241231T220000", "20241231T230000", "20250101T010000", "20250101T230000"}},
      {"FREQ=DAILY;BYHOUR=17,9;BYMINUTE=30,0", "20240301T100000",
       {"20240301T170000", "20240301T173000", "20240302T090000", "20240302T093000"}},
      {"FREQ=DAILY;BYMONTH=1,3;BYDAY=SU", "20240128",
       {"20240128", "20240303", "20240310"}},
      {"FREQ=WEEKLY;BYMONTH=1,3", "20240129",
       {"20240129", "20240304", "20240311"}},
      {"FREQ=DAILY;INTERVAL=0;COUNT=2", "20240301", {"20240301", "20240302", "null"}},
      {"FREQ=WEEKLY;BYMONTHDAY=5", "20240301", {"rejected"}},
      {"FREQ=MONTHLY;BYWEEKNO=5", "20240301", {"rejected"}},
      {"FREQ=DAILY;BYYEARDAY=5", "20240301", {"rejected"}},
      {"FREQ=YEARLY;BYMONTH=13", "20240301", {"null"}},
      {"FREQ=NEVER", "20240301", {"null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " from " + c.start);
    // The limit is the length of the expected list, so a row without "null" checks only the first
    // occurrences, and a row ending in "null" also checks that the sequence stops there.
    EXPECT_EQ(Occurrences(c.rule, c.start, static_cast<int32_t>(c.expected.size())), c.expected);
  }
}

// Every sequence ends: at the year bound, or after a long run of steps that match
// nothing, so that a rule from an uploaded calendar cannot hold a worker.
TEST(CalRecurIteratorTest, EverySequenceEnds) {
  const struct {
    const char* rule;
    const char* start;
    // The occurrence expected just before "null"; nullptr where only the ending matters. The
    // weekly step from 20991225 would land on 1 January 2100, past the year bound, so the start is
    // also the last.
    const char* last;
  } cases[] = {
      {"FREQ=YEARLY", "20240315", "20990315"},
      {"FREQ=DAILY;INTERVAL=7", "20991225", "20991225"},
      {"FREQ=YEARLY;BYWEEKNO=20", "20240315", nullptr},
      {"FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30", "20240101T000000", nullptr},
      {"FREQ=MONTHLY;BYMONTHDAY=30;BYMONTH=2", "20240101", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // The limit is far above the longest dated sequence here (76 yearly occurrences, 2024 to
    // 2099). A sequence that ran on would fill it and leave a date, not "null", at the back.
    const Texts all = Occurrences(c.rule, c.start, 100000);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "null");
    if (c.last != nullptr) {
      // Without this check, a list of one text would make the unsigned size() - 2 wrap around and
      // index out of bounds.
      ASSERT_GE(all.size(), 2u);
      EXPECT_EQ(all[all.size() - 2], c.last);
    }
  }
}

TEST(CalRecurIteratorTest, NthWeekdayOfMonthCountsFromEitherEnd) {
  CCalDateTime march;  // March 2024: Friday the 1st, Sunday the 31st
  march.year = 2024;
  march.month = 3;
  // A day in mid-month: the expected results count from the month's ends, not from this day.
  march.day = 17;
  // Weekdays run from 1 for Sunday to 7 for Saturday, and position 0 counts as 1. The result is
  // not held within the month, so callers must check its range: the first Thursday is the 7th, so
  // the fifth is 7 + 28 = 35, and the last Monday is the 25th, so the fifth from the end is 25 -
  // 28 = -3.
  const struct {
    int32_t weekday;
    int32_t position;
    int32_t day;
  } cases[] = {
      {6, 1, 1},   {6, 0, 1},   {6, 5, 29},  {5, 1, 7},   {5, 5, 35},  {1, 1, 3},
      {1, -1, 31}, {6, -1, 29}, {6, -5, 1},  {7, -5, 2},  {2, -5, -3}, {2, 2, 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalNthWeekdayOfMonth(c.weekday, c.position, march), c.day)
        << c.weekday << " " << c.position;
  }
}

TEST(CalDayListTest, KeepsOrderAcrossInsertsAndRemovals) {
  CCalDayList list;
  // Captures the list by reference, so each call reads its current contents from head to tail.
  auto values = [&] {
    std::vector<int32_t> all;
    list.Apply([&](int32_t value) { all.push_back(value); });
    return all;
  };
  auto ascending = [](int32_t a, int32_t b) { return a - b; };
  // The second 5 is kept, not merged: an ordered insert allows duplicates.
  for (int32_t value : {5, 1, 9, 5, 7}) list.InsertOrdered(value, ascending);
  EXPECT_EQ(values(), (std::vector<int32_t>{1, 5, 5, 7, 9}));
  // Unshift and Push take no comparison; the list stays ascending only because 0 and 10 belong at
  // its ends.
  list.Unshift(0);
  list.Push(10);
  EXPECT_EQ(list.Count(), 7);
  CCalDayList::Element* seven = list.Find([](int32_t value) { return value > 5; });
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(CCalDayList::Value(seven), 7);
  // The search goes on behind the 7 that Find returned; one starting at the head would give 7
  // again.
  EXPECT_EQ(CCalDayList::Value(list.FindNext([](int32_t value) { return value > 5; })), 9);
  // The pointer to 7 stays usable while neighbours are added on both sides, and Remove then hands
  // back its value, leaving 6 and 8 adjacent.
  list.InsertBefore(seven, 6);
  list.InsertAfter(seven, 8);
  EXPECT_EQ(list.Remove(seven), 7);
  EXPECT_EQ(values(), (std::vector<int32_t>{0, 1, 5, 5, 6, 8, 9, 10}));
  EXPECT_EQ(list.Shift(), 0);
  EXPECT_EQ(list.Pop(), 10);
  EXPECT_EQ(CCalDayList::Value(CCalDayList::Next(list.Head())), 5);
  // The last match was 9, which is the tail now that 10 is popped, so even a predicate that
  // accepts everything finds nothing further.
  EXPECT_EQ(list.FindNext([](int32_t) { return true; }), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Head(), nullptr);
  // An empty list also gives 0, the same value Shift returned above for a stored 0, so only Count
  // or Head tells the two apart.
  EXPECT_EQ(list.Shift(), 0);
}

}  // namespace
