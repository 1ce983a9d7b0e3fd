// Dates for headers, logs and pages: CStr::AppendTimeOfDay, SetTimeOfDay, AppendDate,
// SetDate and SetDateTime, through CDateTime's text forms ("Tue, 17 Jun 2003 19:03:00
// +0200", the date form of RFC 5322).
//
// The zone offset of a local time is the one in force on that date, so Date headers and
// log lines stay right across daylight-saving changes.
#include "shared/base/strings/str.h"
#include "shared/base/time/date_time.h"

int32_t CStr::AppendTimeOfDay(TimeValue time, bool local) {
  if (time <= 0) return length;
  char text[kDateTimeTextSize];
  CDateTime(time, local).FormatTime(text, false);
  return Append(text);
}

int32_t CStr::SetTimeOfDay(TimeValue time, bool local) {
  if (time <= 0) return length;
  Empty();
  return AppendTimeOfDay(time, local);
}

int32_t CStr::AppendDate(TimeValue time, bool local) {
  if (time <= 0) return length;
  char text[kDateTimeTextSize];
  CDateTime(time, local).FormatDate(text);
  return Append(text);
}

int32_t CStr::SetDate(TimeValue time, bool local) {
  if (time <= 0) return length;
  Empty();
  return AppendDate(time, local);
}

int32_t CStr::SetDateTime(TimeValue time, bool local, bool withZone) {
  if (time <= 0) return length;
  const CDateTime date(time, local);
  char text[kDateTimeTextSize];
  Empty();
  date.FormatDate(text);
  Append(text);
  AppendChar(' ');
  date.FormatTime(text, withZone);
  return Append(text);
}
