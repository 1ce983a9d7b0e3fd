// CWeekSchedule: filling the slots from "<day><hour>" texts and the hourly test.
#include "shared/base/time/week_schedule.h"

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_names.h"
#include "shared/base/time/leading_int.h"
#include "shared/base/time/time_conversions.h"

namespace {

// The weekday whose abbreviation equals the first three bytes of text, or -1.
int32_t WeekdayOf(const char* text) {
  for (int32_t day = 0; day < 7; ++day) {
    if (AsciiStrEqualNoCaseN(text, kEnglishWeekdayAbbreviations[day], 3)) return day;
  }
  return -1;
}

}  // namespace

int32_t CWeekSchedule::Set(std::unique_ptr<CSZList> list, int32_t value) {
  // Cleared before the null check, so a null list still empties the schedule.
  for (int32_t& slot : slots) slot = 0;
  if (!list) return 1;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    const char* text = list->GetAt(i);
    if (text == nullptr) continue;
    const int32_t day = WeekdayOf(text);
    // A match on three letters also guarantees that text + 3 lies within the string or on its
    // terminator.
    if (day < 0) continue;
    const int32_t hour = LeadingInt(text + 3);
    // The range check keeps an hour inside its own day: "Tue24" would otherwise land in slot 72,
    // Wednesday 00:00.
    if (hour >= 0 && hour <= 23) slots[day * 24 + hour] = value;
  }
  return 1;
}

int CWeekSchedule::IsActive(int32_t value, TimeValue time) const {
  if (time <= 0) time = ReadSystemClock();
  const struct tm* local = LocalTimeOf(time);
  if (local == nullptr) return 0;
  // Tuesday 15:03 reads slot 2 * 24 + 15 = 63. Asking for value 0 matches the hours left unset.
  return slots[local->tm_wday * 24 + local->tm_hour] == value ? 1 : 0;
}
