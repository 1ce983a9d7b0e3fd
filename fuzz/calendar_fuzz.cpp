// libFuzzer target: the calendar readers that take uploaded calendars: the document and
// its components, property values and their escapes, time zones with their daylight
// rules, recurrence rules with their iterator, durations and alarm triggers.
//
// Input: the calendar's text (up to 256 KB; a zero byte ends it, as it would a C text).
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - a text escaped with CalEscape reads back with CalUnescape as itself (line breaks
//     as CR LF);
//   - a recurrence rule, once written with Format, reads back to the same text;
//   - occurrences never go back in time (up to 100 of them).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/base/calendar/cal_calendar.h"
#include "shared/base/calendar/cal_period.h"
#include "shared/base/calendar/cal_recur_iterator.h"
#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/calendar/cal_time_zone_table.h"
#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/lists/sz_list.h"

namespace {

void CheckEscapes(const char* text) {
  CStr escaped;
  CalEscape(text, escaped);
  CStr back;
  CalUnescape(escaped.GetTextOrEmpty(), back);
  std::string expected;
  for (const char* scan = text; *scan != 0; ++scan) {
    if (*scan == '\r' && scan[1] == '\n') continue;
    if (*scan == '\r' || *scan == '\n') {
      expected += "\r\n";
    } else {
      expected += *scan;
    }
  }
  Check(expected == back.GetTextOrEmpty(), "an escaped text reads back as itself");
}

void CheckRule(const char* text) {
  CCalRecurRule rule;
  rule.Parse(text);
  CStr written;
  if (!rule.Format(written)) return;
  // Once written, a rule reads back to the same text (the first writing may settle a
  // value: INTERVAL=0 is not written and reads back as the default 1).
  CCalRecurRule again;
  again.Parse(written.GetTextOrEmpty());
  CStr settled;
  again.Format(settled);
  CCalRecurRule third;
  third.Parse(settled.GetTextOrEmpty());
  CStr rewritten;
  third.Format(rewritten);
  Check(std::string(settled.GetTextOrEmpty()) == rewritten.GetTextOrEmpty(),
        "a written rule reads back the same");
  CCalDateTime start;
  start.Parse("20240229T093000");
  CCalRecurIterator iterator;
  if (iterator.Init(rule, start) != 0) return;
  CCalDateTime previous;
  for (int32_t i = 0; i < 100; ++i) {
    const CCalDateTime next = iterator.Next();
    if (next.IsNull()) break;
    Check(previous.IsNull() || Compare(previous, next) <= 0, "occurrences go forward");
    previous = next;
  }
}

void ReadItem(CCalItemText& item, const CCalTimeZoneTable* zones) {
  item.Prepare();
  CStr value;
  CStr parameters;
  item.GetPropertyParts(7, "SUMMARY", value, &parameters, false, true);
  CheckEscapes(value.GetTextOrEmpty());
  item.IsOpaque();
  item.GetClass();
  item.GetAlarmAction();
  item.IsRecurring();
  item.GetDuration();
  CSZList dates;
  item.CollectValues(5, "RDATE", dates);
  for (int32_t i = 0; i < dates.GetCount(); ++i) {
    CCalDateTime date;
    CalReadDateText(zones, dates.GetAt(i), date);
    CCalDateTimePeriod period;
    period.Parse(CalFindValue(dates.GetAt(i)));
  }
  const char* rule = item.GetProperty(6, "RRULE:", false);
  if (rule != nullptr) CheckRule(rule);
  const char* trigger = item.GetProperty(7, "TRIGGER", true);
  CCalDateTime alarm;
  CalParseTrigger(trigger, item.start, item.end, alarm);
  item.start.ToTime(true);
  ConvertToZone(item.start, CalUTCZone());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckEscapes(text.c_str());
  CheckRule(text.c_str());
  CCalDuration duration;
  duration.Parse(text.c_str());
  CCalendar calendar;
  CStr source(text.c_str());
  calendar.Parse(source);
  const CCalTimeZoneTable* zones = calendar.GetZoneTable();
  if (zones != nullptr) {
    CCalDateTime when;
    when.Parse("20240331T023000");
    zones->ForEach([&](const CCalTimeZone& zone) {
      zone.GetUtcOffset(when, nullptr);
      CStr written;
      zone.WriteVTimeZone(written);
    });
  }
  for (int32_t i = 0; i < calendar.GetItemCount(); ++i) ReadItem(*calendar.GetItem(i), zones);
  if (calendar.GetItemCount() > 0) calendar.TakeItem(0);
  return 0;
}
