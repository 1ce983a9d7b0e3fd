// CDateTime: setting and the fixed text forms.
#include "shared/base/time/date_time.h"

#include <cstdio>
#include <cstring>

#include "shared/base/time/cached_clock.h"
#include "shared/base/time/date_names.h"
#include "shared/base/time/date_parse.h"
#include "shared/base/time/time_conversions.h"
#include "shared/base/time/time_zone_bias.h"

namespace {

// In C++ the remainder keeps the sign of the dividend, so a single % could give a negative table
// index. With a count of 7, -1 gives -1, then 6, and stays 6.
int FoldIndex(int value, int count) { return ((value % count) + count) % count; }

// tm_year + 1900 in a type that cannot overflow for any tm_year.
long long PrintedYear(const struct tm& fields) { return fields.tm_year + 1900LL; }

// snprintf into the fixed-size caller buffer; answers the length actually stored.
template <typename... Arguments>
int32_t FormatInto(char* buffer, const char* format, Arguments... arguments) {
  // The buffer must hold kDateTimeTextSize bytes, since its real size is not known here. A null
  // buffer gives length 0.
  if (buffer == nullptr) return 0;
  const int needed = std::snprintf(buffer, kDateTimeTextSize, format, arguments...);
  if (needed < 0) {
    buffer[0] = 0;
    return 0;
  }
  // snprintf answers the length the whole text would need, so for a text cut short the stored
  // length is the size less the terminating zero.
  return needed < kDateTimeTextSize ? needed : kDateTimeTextSize - 1;
}

}  // namespace

CDateTime::CDateTime(bool local) { Set(ReadSystemClock(), local); }

CDateTime::CDateTime(TimeValue time, bool local) { Set(time, local); }

CDateTime::CDateTime(const char* text, bool local) { SetFromText(text, local); }

// Sets the instant, the UTC flag and the broken-down fields together. The constructors and
// SetFromText all end here, and the text forms read what it leaves behind.
void CDateTime::Set(TimeValue value, bool local) {
  time = value;
  utc = local ? 0 : 1;
  const time_t converted = static_cast<time_t>(value);
  struct tm* result = local ? localtime_r(&converted, &tm) : gmtime_r(&converted, &tm);
  // The conversion fails when the year does not fit into tm. The fields are then all zero, while
  // time keeps the value it was given.
  if (result == nullptr) std::memset(&tm, 0, sizeof(tm));
}

void CDateTime::SetFromText(const char* text, bool local) {
  // "TODAY" must match exactly: "today" goes to ParseDateTime, finds no number there and gives 0,
  // the start of 1970.
  const bool now = text == nullptr || *text == 0 || std::strcmp(text, "TODAY") == 0;
  Set(now ? ReadSystemClock() : ParseDateTime(text), local);
}

void CDateTime::SetStartOfDay() {
  tm.tm_hour = 0;
  time = NormaliseTmToTime(&tm, 0, 0);
}

void CDateTime::SetEndOfDay() {
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  time = NormaliseTmToTime(&tm, 0, 0);
}

const char* CDateTime::WeekdayAbbreviation() const {
  return kEnglishWeekdayAbbreviations[FoldIndex(tm.tm_wday, 7)];
}

const char* CDateTime::MonthAbbreviation() const {
  return kEnglishMonthAbbreviations[FoldIndex(tm.tm_mon, kMonthNameCount)];
}

int32_t CDateTime::FormatTime(char* buffer, bool withZone) const {
  // A UTC object gets "GMT" whatever withZone says; the flag matters only for local time.
  if (utc != 0) {
    return FormatInto(buffer, "%02d:%02d:%02d GMT", tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  if (!withZone) return FormatInto(buffer, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The bias is taken at the object's own instant, not at the current time, because daylight
  // saving may differ between the two.
  const int32_t bias = GetTimeZoneBiasAt(time);
  const int32_t magnitude = bias < 0 ? -bias : bias;
  // The bias counts minutes west of UTC, so its sign is turned round for the text: -120 prints as
  // "+0200" and 300 as "-0500".
  return FormatInto(buffer, "%02d:%02d:%02d %c%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                    bias > 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

int32_t CDateTime::FormatDate(char* buffer) const {
  return FormatInto(buffer, "%s, %02d %s %lld", WeekdayAbbreviation(), tm.tm_mday,
                    MonthAbbreviation(), PrintedYear(tm));
}

int32_t CDateTime::FormatShort(char* buffer) const {
  return FormatInto(buffer, "%s, %02d %s %lld %02d:%02d", WeekdayAbbreviation(), tm.tm_mday,
                    MonthAbbreviation(), PrintedYear(tm), tm.tm_hour, tm.tm_min);
}

int32_t CDateTime::FormatIso(char* buffer) const {
  // No zone is written, and ParseIsoDateTime takes such a text as UTC, so the text of a local
  // object reads back shifted by its offset.
  return FormatInto(buffer, "%lld-%02d-%02dT%02d:%02d:%02d", PrintedYear(tm), tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int32_t CDateTime::FormatTime12(char* buffer) const {
  // Hours 0 and 12 both show as 12, and the half of the day tells them apart: 0 is "12 am", 12 is
  // "12 pm" and 19 is "7 pm", padded with a blank to two places.
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  const char* half = tm.tm_hour < 12 ? "am" : "pm";
  return FormatInto(buffer, utc != 0 ? "%2d:%02d:%02d %s GMT" : "%2d:%02d:%02d %s", hour,
                    tm.tm_min, tm.tm_sec, half);
}
