// CCalRecurIterator: stepping a recurrence rule through its occurrences.
#include "shared/base/calendar/cal_recur_iterator.h"

#include <algorithm>

#include "shared/base/calendar/cal_arithmetic.h"
#include "shared/base/calendar/cal_day_list.h"

namespace {

using Rule = CCalRecurRule;

enum : int8_t { kUnknown = 0, kContract = 1, kExpand = 2, kNotAllowed = 3 };

// What a BY list (columns BYSECOND ... BYMONTH) does at each frequency (rows SECONDLY ...
// YEARLY, then none): coarser units filter the steps, finer ones expand each step.
constexpr int8_t kExpansion[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1, 1, 1},
    {2, 2, 2, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 3, 3, 1, 1}, {2, 2, 2, 2, 2, 3, 3, 1},
    {2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0},
};

// The day of the month a BYMONTHDAY entry names (negative entries count from the end), 0
// when the month has no such day.
int32_t ResolveMonthDay(int32_t entry, int32_t month, int32_t year) {
  const int32_t length = CalDaysInMonth(month, year);
  const int32_t day = entry < 0 ? length + entry + 1 : entry;
  return day >= 1 && day <= length ? day : 0;
}

int32_t YearLength(int32_t year) { return CalIsLeapYear(year) != 0 ? 366 : 365; }

CCalDateTime DateOf(int32_t year, int32_t month, int32_t day) {
  CCalDateTime date;
  date.year = static_cast<int16_t>(year);
  date.month = static_cast<int8_t>(month);
  date.day = static_cast<int8_t>(day);
  return date;
}

// Sorts the values of a list in place, each kept once (a list is a set of values), by
// the order given.
template <typename Less>
void SortList(Rule& rule, int32_t list, Less less) {
  int16_t* values = rule.List(list);
  const int32_t length = rule.ListLength(list);
  std::sort(values, values + length, less);
  auto same = [&](int16_t a, int16_t b) { return !less(a, b) && !less(b, a); };
  const int32_t kept = static_cast<int32_t>(std::unique(values, values + length, same) - values);
  if (kept < length) values[kept] = Rule::kListEnd;
}

// The range of each list's values (BYSECOND ... BYSETPOS); a negative lower bound allows
// the negated range too, and 0 is never a value there. BYDAY is checked on its own.
constexpr int16_t kValueRange[Rule::kListCount][2] = {
    {0, 60}, {0, 59}, {0, 23}, {0, 0}, {-31, 31}, {-366, 366}, {-53, 53}, {1, 12}, {-366, 366},
};

}  // namespace

bool CCalRecurIterator::DropInvalidValues() {
  for (int32_t list = 0; list < Rule::kListCount; ++list) {
    int16_t* values = rule.List(list);
    const int32_t length = rule.ListLength(list);
    int32_t kept = 0;
    for (int32_t i = 0; i < length; ++i) {
      const int32_t value = values[i];
      bool valid;
      if (list == Rule::kByDay) {
        const int32_t nth = CalDayCodePosition(value);
        valid = CalDayCodeWeekday(value) != kCalNoWeekday && nth >= -53 && nth <= 53;
      } else if (kValueRange[list][0] < 0) {
        valid = value != 0 && value >= kValueRange[list][0] && value <= kValueRange[list][1];
      } else {
        valid = value >= kValueRange[list][0] && value <= kValueRange[list][1];
      }
      if (valid) values[kept++] = static_cast<int16_t>(value);
    }
    if (kept < Rule::ListRoom(list)) values[kept] = Rule::kListEnd;
    if (HasData(list) && kept == 0) return false;
  }
  return true;
}

int32_t CCalRecurIterator::Init(const CCalRecurRule& givenRule, const CCalDateTime& givenStart) {
  rule = givenRule;
  start = last = givenStart;
  occurrences = 0;
  dayIndex = 0;
  firstTaken = false;
  ended = false;
  for (int32_t i = 0; i < Rule::kListCount; ++i) {
    position[i] = 0;
    hadData[i] = rule.HasList(i) ? 1 : 0;
  }
  const int32_t frequency = rule.frequency;
  if (frequency < kCalSecondly || frequency >= kCalNoFrequency) return 0;  // Next ends at once
  // A WKST that names no weekday is taken as RFC 5545's default, Monday.
  weekStart = rule.weekStart >= kCalSunday && rule.weekStart <= kCalSaturday ? rule.weekStart : kCalMonday;
  // A zero or negative interval would never move; RFC 5545 allows positive ones only.
  interval = rule.interval > 0 ? rule.interval : 1;

  const bool byDay = HasData(Rule::kByDay);
  const bool byMonthDay = HasData(Rule::kByMonthDay);
  const bool byYearDay = HasData(Rule::kByYearDay);
  const bool byWeekNo = HasData(Rule::kByWeekNo);
  const bool byMonth = HasData(Rule::kByMonth);
  if (frequency == kCalMonthly && byWeekNo && !byDay && !byMonthDay && !byYearDay && !byMonth)
    return CCalDateTime::kParseFailed;
  if (frequency == kCalWeekly && byMonthDay && !byDay && !byYearDay && !byWeekNo && !byMonth)
    return CCalDateTime::kParseFailed;
  if (frequency != kCalYearly && byYearDay && !byDay && !byMonthDay && !byWeekNo && !byMonth)
    return CCalDateTime::kParseFailed;

  if (!DropInvalidValues()) {
    ended = true;  // a list that names only days or times that do not exist matches nothing
    return 0;
  }
  // Lists walked in turn are walked in time order; a weekly BYDAY in the order of the
  // week that begins on WKST.
  for (int32_t list : {Rule::kBySecond, Rule::kByMinute, Rule::kByHour, Rule::kByMonth}) {
    SortList(rule, list, [](int16_t a, int16_t b) { return a < b; });
  }
  if (frequency == kCalWeekly) {
    SortList(rule, Rule::kByDay, [this](int16_t a, int16_t b) {
      return PlaceInWeek(CalDayCodeWeekday(a)) < PlaceInWeek(CalDayCodeWeekday(b));
    });
  }

  struct Default {
    int32_t list;
    int8_t CCalDateTime::*field;
    int32_t owner;
  };
  static constexpr Default kDefaults[] = {
      {Rule::kBySecond, &CCalDateTime::second, kCalSecondly},
      {Rule::kByMinute, &CCalDateTime::minute, kCalMinutely},
      {Rule::kByHour, &CCalDateTime::hour, kCalHourly},
      {Rule::kByMonthDay, &CCalDateTime::day, kCalDaily},
      {Rule::kByMonth, &CCalDateTime::month, kCalMonthly},
  };
  for (const Default& unit : kDefaults) {
    if (frequency == unit.owner && rule.HasList(unit.list)) {
      // A list of the frequency's own unit is walked from the start's place in it: the
      // position rests on the last entry not after the start's field (-1: before them
      // all), so that the next step takes the next entry of the same day, hour or minute.
      const int16_t* values = rule.List(unit.list);
      const int32_t length = rule.ListLength(unit.list);
      int32_t place = -1;
      while (place + 1 < length && values[place + 1] <= last.*unit.field) ++place;
      position[unit.list] = static_cast<int16_t>(place);
      continue;
    }
    if (kExpansion[frequency][unit.list] == kContract) continue;
    int16_t* list = rule.List(unit.list);
    if (!rule.HasList(unit.list)) {
      list[0] = start.*unit.field;
      list[1] = Rule::kListEnd;
    }
    if (frequency != unit.owner && kExpansion[frequency][unit.list] == kExpand)
      last.*unit.field = static_cast<int8_t>(list[0]);
  }

  if (frequency == kCalWeekly) {
    const int32_t weekday = CalDayOfWeek(last);
    if (!byDay) {
      rule.byDay[0] = static_cast<int16_t>(CalDayOfWeek(start));
      rule.byDay[1] = Rule::kListEnd;
    } else {
      // The first listed day of the start's week, which may lie before the start.
      last.Adjust(PlaceInWeek(CalDayCodeWeekday(rule.byDay[0])) - PlaceInWeek(weekday), 0, 0, 0);
    }
  } else if (frequency == kCalYearly) {
    if (!FillYearDays(last.year) && !AdvanceToYearWithDays()) {
      ended = true;
      return 0;
    }
    SetDayFromTable();
  } else if (frequency == kCalMonthly && (byDay || byMonthDay)) {
    // The first step searches the start's month from its first day, so that BYSETPOS and
    // positions that some months lack are weighed there as in every later month.
    last.day = 0;
  }
  dayValid = DayIsValid();
  return 0;
}

CCalDateTime CCalRecurIterator::Next() {
  if (!ended && rule.count > 0 && occurrences >= rule.count) ended = true;
  if (!ended && !rule.until.IsNull() && Compare(last, rule.until) > 0) ended = true;
  if (ended || rule.frequency < kCalSecondly || rule.frequency >= kCalNoFrequency) {
    ended = true;
    return CCalDateTime();
  }
  if (!firstTaken) {
    firstTaken = true;
    // The start is the first occurrence as it stands; moved to the rule's first time, it
    // is one when the filtering lists hold it.
    const bool moved = Compare(last, start) != 0;
    if (DayIsValid() && Compare(last, start) >= 0 && (!moved || PassesContract())) {
      ++occurrences;
      return last;
    }
  }
  for (int32_t rejected = 0; rejected < kCalRecurMaxRejected; ++rejected) {
    const bool valid = Step();
    if (last.year > kCalRecurLastYear) break;
    if (!valid || !PassesContract() || Compare(last, start) < 0) continue;
    if (!rule.until.IsNull() && Compare(last, rule.until) > 0) break;
    ++occurrences;
    return last;
  }
  ended = true;
  return CCalDateTime();
}

bool CCalRecurIterator::Step() {
  switch (rule.frequency) {
    case kCalSecondly: NextSecond(); return true;
    case kCalMinutely: NextMinute(); return true;
    case kCalHourly: NextHour(); return true;
    case kCalDaily: NextDay(); return true;
    case kCalWeekly: NextWeek(); return true;
    case kCalMonthly: return NextMonth();
    default: NextYear(); return true;
  }
}

bool CCalRecurIterator::AdvanceList(int32_t list) {
  ++position[list];
  if (position[list] >= Rule::ListRoom(list) || rule.List(list)[position[list]] == Rule::kListEnd) {
    position[list] = 0;
    return true;
  }
  return false;
}

bool CCalRecurIterator::ListHolds(int32_t list, int32_t value) const {
  const int16_t* values = rule.List(list);
  const int32_t length = rule.ListLength(list);
  return std::find(values, values + length, value) != values + length;
}

bool CCalRecurIterator::MonthDayListHolds(int32_t day, int32_t month, int32_t year) const {
  const int16_t* values = rule.byMonthDay;
  const int32_t length = rule.ListLength(Rule::kByMonthDay);
  for (int32_t i = 0; i < length; ++i) {
    if (ResolveMonthDay(values[i], month, year) == day) return true;
  }
  return false;
}

bool CCalRecurIterator::DayMatchesByDay(int32_t day) const {
  const CCalDateTime date = DateOf(last.year, last.month, day);
  const int32_t weekday = CalDayOfWeek(date);
  const int32_t length = rule.ListLength(Rule::kByDay);
  for (int32_t i = 0; i < length; ++i) {
    const int32_t code = rule.byDay[i];
    const int32_t wanted = CalDayCodeWeekday(code);
    const int32_t nth = CalDayCodePosition(code);
    if (nth == 0 ? wanted == weekday : CalNthWeekdayOfMonth(wanted, nth, date) == day) return true;
  }
  return false;
}

bool CCalRecurIterator::PassesContract() const {
  const int32_t frequency = rule.frequency;
  auto filters = [&](int32_t list) {
    return kExpansion[frequency][list] == kContract && rule.HasList(list);
  };
  if (filters(Rule::kBySecond) && !ListHolds(Rule::kBySecond, last.second)) return false;
  if (filters(Rule::kByMinute) && !ListHolds(Rule::kByMinute, last.minute)) return false;
  if (filters(Rule::kByHour) && !ListHolds(Rule::kByHour, last.hour)) return false;
  if (filters(Rule::kByDay) && !ListHolds(Rule::kByDay, CalDayOfWeek(last))) return false;
  if (filters(Rule::kByWeekNo) && !WeekNumberListHolds(last)) return false;
  if (filters(Rule::kByMonthDay) && !MonthDayListHolds(last.day, last.month, last.year))
    return false;
  if (filters(Rule::kByMonth) && !ListHolds(Rule::kByMonth, last.month)) return false;
  if (filters(Rule::kByYearDay)) {
    const int32_t day = CalDayOfYear(last.year, last.month, last.day);
    const int32_t fromEnd = day - YearLength(last.year) - 1;
    if (!ListHolds(Rule::kByYearDay, day) && !ListHolds(Rule::kByYearDay, fromEnd)) return false;
  }
  return true;
}

bool CCalRecurIterator::WeekNumberListHolds(const CCalDateTime& date) const {
  int32_t weeks = 0;
  const int32_t week = CalRecurWeekNumber(date, weekStart, &weeks);
  return ListHolds(Rule::kByWeekNo, week) || ListHolds(Rule::kByWeekNo, week - weeks - 1);
}

bool CCalRecurIterator::DayIsValid() const {
  return last.day >= 1 && last.day <= CalDaysInMonth(last.month, last.year);
}

// One unit (second, minute or hour): with its list, the next entry, wrapping to the first
// (then, at the unit's own frequency, one unit up is added); without it, at the unit's
// own frequency, the interval is added. Answers true when the list wrapped.
bool CCalRecurIterator::StepUnit(int32_t list, int32_t ownFrequency, int8_t& field,
                                 void (CCalRecurIterator::*carry)(int32_t),
                                 void (CCalRecurIterator::*self)(int32_t)) {
  if (rule.HasList(list)) {
    const bool wrapped = AdvanceList(list);
    field = static_cast<int8_t>(Entry(list));
    if (wrapped && rule.frequency == ownFrequency) (this->*carry)(1);
    return wrapped;
  }
  if (rule.frequency == ownFrequency) (this->*self)(interval);
  return false;
}

bool CCalRecurIterator::NextSecond() {
  return StepUnit(Rule::kBySecond, kCalSecondly, last.second, &CCalRecurIterator::IncrementMinute,
                  &CCalRecurIterator::IncrementSecond);
}

bool CCalRecurIterator::NextMinute() {
  if (!NextSecond()) return false;
  return StepUnit(Rule::kByMinute, kCalMinutely, last.minute, &CCalRecurIterator::IncrementHour,
                  &CCalRecurIterator::IncrementMinute);
}

bool CCalRecurIterator::NextHour() {
  if (!NextMinute()) return false;
  return StepUnit(Rule::kByHour, kCalHourly, last.hour, &CCalRecurIterator::IncrementMonthDay,
                  &CCalRecurIterator::IncrementHour);
}

void CCalRecurIterator::NextDay() {
  if (NextHour()) IncrementMonthDay(rule.frequency == kCalDaily ? interval : 1);
}

bool CCalRecurIterator::NextWeekdayInWeek() {
  if (!NextHour()) return false;
  if (!HasData(Rule::kByDay)) return true;
  bool wrapped = AdvanceList(Rule::kByDay);
  const int32_t weekBegin = CalWeekStartDayOfYear(last, weekStart);
  int32_t target = weekBegin + PlaceInWeek(CalDayCodeWeekday(Entry(Rule::kByDay)));
  while (target < 1 && !wrapped) {
    wrapped = AdvanceList(Rule::kByDay);
    target = weekBegin + PlaceInWeek(CalDayCodeWeekday(Entry(Rule::kByDay)));
  }
  const CCalDateTime date = CalDateFromDayOfYear(target, last.year);
  last.year = date.year;
  last.month = date.month;
  last.day = date.day;
  return wrapped;
}

void CCalRecurIterator::NextWeek() {
  if (!NextWeekdayInWeek()) return;
  if (!HasData(Rule::kByWeekNo)) {
    IncrementMonthDay(7 * interval);
    return;
  }
  const bool wrapped = AdvanceList(Rule::kByWeekNo);
  last.Adjust(7 * Entry(Rule::kByWeekNo), 0, 0, 0);
  if (wrapped) IncrementYear(1);
}

bool CCalRecurIterator::NextMonth() {
  if (!NextHour()) return dayValid;
  const bool byDay = HasData(Rule::kByDay);
  const bool byMonthDay = HasData(Rule::kByMonthDay);
  const int32_t length = CalDaysInMonth(last.month, last.year);
  const int32_t from = std::max(last.day + 1, 1);
  if (byDay && byMonthDay) {
    for (int32_t day = from; day <= length; ++day) {
      if (DayMatchesByDay(day) && MonthDayListHolds(day, last.month, last.year)) {
        last.day = static_cast<int8_t>(day);
        return dayValid = true;
      }
    }
    last.day = 1;
    IncrementMonth();
    return dayValid = DayMatchesByDay(1) && MonthDayListHolds(1, last.month, last.year);
  }
  if (byDay) {
    const bool bySetPos = HasData(Rule::kBySetPos);
    int32_t total = 0;
    int32_t counter = 0;
    if (bySetPos) {
      for (int32_t day = 1; day <= length; ++day) {
        if (!DayMatchesByDay(day)) continue;
        ++total;
        if (day < from) ++counter;
      }
    }
    for (int32_t day = from; day <= length; ++day) {
      if (!DayMatchesByDay(day)) continue;
      if (!bySetPos || ListHolds(Rule::kBySetPos, counter + 1) ||
          ListHolds(Rule::kBySetPos, counter - total)) {
        last.day = static_cast<int8_t>(day);
        return dayValid = true;
      }
      ++counter;
    }
    last.day = 1;
    IncrementMonth();
    if (!DayMatchesByDay(1)) return dayValid = false;
    if (!bySetPos) return dayValid = true;
    int32_t nextTotal = 0;
    const int32_t nextLength = CalDaysInMonth(last.month, last.year);
    for (int32_t day = 1; day <= nextLength; ++day) nextTotal += DayMatchesByDay(day) ? 1 : 0;
    return dayValid = ListHolds(Rule::kBySetPos, 1) || ListHolds(Rule::kBySetPos, -nextTotal);
  }
  if (byMonthDay) {
    // The rule's days of this month after the current one, else the first of a later
    // month; a month that lacks every listed day is passed over.
    for (int32_t tries = 0; tries < 2; ++tries) {
      int32_t best = 0;
      const int32_t count = rule.ListLength(Rule::kByMonthDay);
      for (int32_t i = 0; i < count; ++i) {
        const int32_t day = ResolveMonthDay(rule.byMonthDay[i], last.month, last.year);
        if (day >= (tries == 0 ? from : 1) && (best == 0 || day < best)) best = day;
      }
      if (best != 0) {
        last.day = static_cast<int8_t>(best);
        return dayValid = true;
      }
      if (tries == 0) IncrementMonth();
    }
    last.day = 0;  // the next step looks at the month after
    return dayValid = false;
  }
  IncrementMonth();
  return dayValid = DayIsValid();
}

void CCalRecurIterator::NextYear() {
  if (!NextHour()) return;
  ++dayIndex;
  if (dayIndex >= kDayTableSize || dayTable[dayIndex] == Rule::kListEnd) {
    dayIndex = 0;
    if (!AdvanceToYearWithDays()) return;
  }
  SetDayFromTable();
}

bool CCalRecurIterator::AdvanceToYearWithDays() {
  do {
    IncrementYear(interval);
    if (last.year > kCalRecurLastYear) return false;
  } while (!FillYearDays(last.year));
  return true;
}

void CCalRecurIterator::SetDayFromTable() {
  const CCalDateTime date = CalDateFromDayOfYear(dayTable[dayIndex], last.year);
  last.month = date.month;
  last.day = date.day;
}

void CCalRecurIterator::IncrementSecond(int32_t count) {
  const int64_t total = static_cast<int64_t>(last.second) + count;
  last.second = static_cast<int8_t>(total % 60);
  if (total >= 60) IncrementMinute(static_cast<int32_t>(total / 60));
}

void CCalRecurIterator::IncrementMinute(int32_t count) {
  const int64_t total = static_cast<int64_t>(last.minute) + count;
  last.minute = static_cast<int8_t>(total % 60);
  if (total >= 60) IncrementHour(static_cast<int32_t>(total / 60));
}

void CCalRecurIterator::IncrementHour(int32_t count) {
  const int64_t total = static_cast<int64_t>(last.hour) + count;
  last.hour = static_cast<int8_t>(total % 24);
  if (total >= 24) IncrementMonthDay(static_cast<int32_t>(total / 24));
}

void CCalRecurIterator::IncrementMonthDay(int32_t count) {
  for (int32_t i = 0; i < count && last.year <= kCalRecurLastYear; ++i) {
    ++last.day;
    const int32_t length = CalDaysInMonth(last.month, last.year);
    if (last.day > length) {
      last.day = static_cast<int8_t>(last.day - length);
      IncrementMonth();
    }
  }
}

void CCalRecurIterator::IncrementMonth() {
  // Jumping to the next listed month is exact where every month is walked (monthly rules,
  // and daily or finer ones stepping one unit); elsewhere the jump would shift the
  // weekday or the interval's rhythm, and BYMONTH filters instead.
  const bool jump = rule.frequency == kCalMonthly || (rule.frequency <= kCalDaily && interval == 1);
  if (HasData(Rule::kByMonth) && jump) {
    // The next listed month after the current one (the list is sorted), else the first
    // of the next year.
    const int32_t count = rule.ListLength(Rule::kByMonth);
    int32_t next = 0;
    while (next < count && rule.byMonth[next] <= last.month) ++next;
    if (next == count) {
      next = 0;
      IncrementYear(1);
    }
    last.month = static_cast<int8_t>(rule.byMonth[next]);
    return;
  }
  int32_t month = last.month + (rule.frequency == kCalMonthly ? interval : 1);
  IncrementYear((month - 1) / 12);
  last.month = static_cast<int8_t>((month - 1) % 12 + 1);
}

// The days of the year that the rule's day lists name, sorted, each once, within the year.
bool CCalRecurIterator::FillYearDays(int32_t year) {
  const bool byDay = HasData(Rule::kByDay);
  const bool byMonthDay = HasData(Rule::kByMonthDay);
  const bool byYearDay = HasData(Rule::kByYearDay);
  const bool byWeekNo = HasData(Rule::kByWeekNo);
  const bool byMonth = HasData(Rule::kByMonth);
  const int32_t length = YearLength(year);
  const int32_t monthCount = rule.ListLength(Rule::kByMonth);
  const int32_t monthDayCount = rule.ListLength(Rule::kByMonthDay);
  const int32_t dayCount = rule.ListLength(Rule::kByDay);
  CCalDayList days;
  auto addDate = [&](int32_t month, int32_t day) {
    if (month >= 1 && month <= 12 && day != 0) days.Push(CalDayOfYear(year, month, day));
  };
  // The days of the year that BYDAY names, over the whole year.
  auto addYearWeekdays = [&](CCalDayList& out) {
    const int32_t first = CalDayOfWeek(DateOf(year, 1, 1));
    const int32_t lastWeekday = CalDayOfWeek(DateOf(year, 12, 31));
    for (int32_t i = 0; i < dayCount; ++i) {
      const int32_t weekday = CalDayCodeWeekday(rule.byDay[i]);
      const int32_t nth = CalDayCodePosition(rule.byDay[i]);
      if (weekday == kCalNoWeekday) continue;
      if (nth == 0) {
        for (int32_t day = (weekday - first + 7) % 7 + 1; day <= length; day += 7) out.Push(day);
      } else if (nth > 0) {
        out.Push(weekday - first + 1 + (weekday < first ? 7 : 0) + (nth - 1) * 7);
      } else {
        out.Push(length - lastWeekday + weekday - (weekday > lastWeekday ? 7 : 0) - (-nth - 1) * 7);
      }
    }
  };
  auto dateOfDay = [&](int32_t day) { return CalDateFromDayOfYear(day, year); };

  if (!byDay && !byMonthDay && !byYearDay && !byWeekNo && !byMonth) {
    addDate(start.month, ResolveMonthDay(start.day, start.month, year));
  } else if (byMonth && !byDay && !byMonthDay && !byYearDay && !byWeekNo) {
    for (int32_t m = 0; m < monthCount; ++m) {
      addDate(rule.byMonth[m], ResolveMonthDay(start.day, rule.byMonth[m], year));
    }
  } else if (byMonthDay && !byDay && !byYearDay && !byWeekNo) {
    const int32_t monthsUsed = byMonth ? monthCount : 1;
    for (int32_t m = 0; m < monthsUsed; ++m) {
      const int32_t month = byMonth ? rule.byMonth[m] : start.month;
      for (int32_t d = 0; d < monthDayCount; ++d) {
        addDate(month, ResolveMonthDay(rule.byMonthDay[d], month, year));
      }
    }
  } else if (byDay && !byYearDay && !byWeekNo && (byMonthDay || !byMonth)) {
    CCalDayList weekdays;
    addYearWeekdays(weekdays);
    weekdays.Apply([&](int32_t day) {
      const CCalDateTime date = dateOfDay(day);
      if (date.month == 0) return;
      if (byMonthDay && !MonthDayListHolds(date.day, date.month, year)) return;
      if (byMonth && !ListHolds(Rule::kByMonth, date.month)) return;
      days.Push(day);
    });
  } else if (byDay && byWeekNo && !byMonthDay && !byYearDay && !byMonth) {
    CCalDayList weekdays;
    addYearWeekdays(weekdays);
    weekdays.Apply([&](int32_t day) {
      const CCalDateTime date = dateOfDay(day);
      if (date.month != 0 && WeekNumberListHolds(date)) days.Push(day);
    });
  } else if (byMonth && byDay && !byMonthDay && !byYearDay && !byWeekNo) {
    for (int32_t m = 0; m < monthCount; ++m) {
      const int32_t month = rule.byMonth[m];
      const int32_t monthLength = CalDaysInMonth(month, year);
      if (monthLength == 0) continue;
      // DayMatchesByDay reads the month from last.
      const CCalDateTime saved = last;
      last.year = static_cast<int16_t>(year);
      last.month = static_cast<int8_t>(month);
      if (HasData(Rule::kBySetPos)) {
        int32_t matching[31];
        int32_t count = 0;
        for (int32_t day = 1; day <= monthLength; ++day) {
          if (DayMatchesByDay(day)) matching[count++] = day;
        }
        for (int32_t p = 1; p <= count; ++p) {
          if (ListHolds(Rule::kBySetPos, p) || ListHolds(Rule::kBySetPos, p - 1 - count)) {
            addDate(month, matching[p - 1]);
          }
        }
      } else {
        for (int32_t day = 1; day <= monthLength; ++day) {
          if (DayMatchesByDay(day)) addDate(month, day);
        }
      }
      last = saved;
    }
  } else if (byYearDay && !byDay && !byMonthDay && !byWeekNo && !byMonth) {
    const int32_t count = rule.ListLength(Rule::kByYearDay);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t entry = rule.byYearDay[i];
      days.Push(entry < 0 ? length + entry + 1 : entry);
    }
  }

  int32_t stored = 0;
  for (CCalDayList::Element* element = days.Head(); element != nullptr;
       element = CCalDayList::Next(element)) {
    const int32_t day = CCalDayList::Value(element);
    if (day >= 1 && day <= length) dayTable[stored++] = static_cast<int16_t>(day);
    if (stored == kDayTableSize) break;
  }
  std::sort(dayTable, dayTable + stored);
  stored = static_cast<int32_t>(std::unique(dayTable, dayTable + stored) - dayTable);
  std::fill(dayTable + stored, dayTable + kDayTableSize, Rule::kListEnd);
  return stored > 0;
}
