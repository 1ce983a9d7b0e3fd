// CCalendarDate over ICU's Gregorian calendar (see calendar_date.h).
#include "shared/base/calendar/calendar_date.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "shared/base/calendar/cal_date_time.h"
#include "shared/base/calendar/date_formatter.h"
#include "shared/base/calendar/icu_text.h"
#include "shared/base/calendar/iso_parts.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_zone_bias.h"

namespace {

// ICU holds an instant as a double counting milliseconds since 1970, while TimeValue counts
// seconds; every conversion between the two goes through this factor.
constexpr double kMillisecondsPerSecond = 1000.0;

// Gives null when ICU cannot build the calendar, which is why the methods below test the pointer
// before they use it.
std::unique_ptr<icu::GregorianCalendar> NewCalendar() {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

// The copy takes over the zone, the instant and any fields not yet resolved, and belongs to the
// caller. The cast is needed where clone() is declared to return the base class.
std::unique_ptr<icu::GregorianCalendar> CloneCalendar(const icu::GregorianCalendar& other) {
  return std::unique_ptr<icu::GregorianCalendar>(
      static_cast<icu::GregorianCalendar*>(other.clone()));
}

// Cuts the seconds of a formatted time: the last ':' and the digits behind it, so that
// "15:04:05" keeps "15:04" and "3:04:05 PM" keeps "3:04 PM".
void CutSeconds(CXStr& text) {
  const char* start = text.GetTextOrEmpty();
  const char* colon = std::strrchr(start, ':');
  if (colon == nullptr) return;
  const char* end = colon + 1;
  while (*end >= '0' && *end <= '9') ++end;
  // The result is built in a second string because start, colon and end point into text itself.
  // Callers count the colons first: "15:04" has only one and would be cut to "15".
  CXStr cut(static_cast<int32_t>(colon - start), start);
  cut.Append(end);
  text.Assign(cut);
}

int32_t CountColons(const CXStr& text) {
  int32_t count = 0;
  for (const char* p = text.GetTextOrEmpty(); *p != 0; ++p) {
    if (*p == ':') ++count;
  }
  return count;
}

}  // namespace

// --- State -------------------------------------------------------------------------------

CCalendarDate::CCalendarDate() : calendar(NewCalendar()) {
  // ICU starts a new calendar at the current time. Clearing it leaves all fields unset, so a date
  // set afterwards without a time can be recognised by IsDateOnly.
  if (calendar != nullptr) calendar->clear();
  ToLocalZone();
  hasValue = 0;
  changed = 0;
}

CCalendarDate::CCalendarDate(const CCalendarDate& other) : CCalendarDate() { Assign(other); }

CCalendarDate& CCalendarDate::operator=(const CCalendarDate& other) {
  if (this != &other) Assign(other);
  return *this;
}

// Defined here and not in the header, where GregorianCalendar is only forward-declared and
// unique_ptr could not delete it.
CCalendarDate::~CCalendarDate() = default;

void CCalendarDate::Assign(const CCalendarDate& other) {
  if (this == &other) return;
  // A source with a value passes on its zone as well. A source without one passes on nothing: the
  // target goes back to the cleared state in the local zone, whatever zone either had before.
  if (other.hasValue != 0 && other.calendar != nullptr) {
    calendar = CloneCalendar(*other.calendar);
    hasValue = 1;
    changed = 0;
    return;
  }
  calendar = NewCalendar();
  if (calendar != nullptr) calendar->clear();
  ToLocalZone();
  hasValue = 0;
  changed = 0;
}

void CCalendarDate::Recompute() {
  if (changed == 0 || calendar == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  // Called for its side effect: ICU resolves the fields set so far into an instant, in the zone
  // the calendar has now. The returned time is not needed.
  calendar->getTime(status);
  changed = 0;
}

// Instant 0 counts as no value, so exactly 1970-01-01 00:00:00 UTC is not valid even after being
// set. A missing calendar also reads as 0, which lets Clear use the pointer without its own test.
bool CCalendarDate::IsValid() const { return hasValue != 0 && GetTimeInMillis() != 0; }

int32_t CCalendarDate::Clear() {
  if (!IsValid()) return 0;
  calendar->clear();
  UErrorCode status = U_ZERO_ERROR;
  // Fixes the instant at 0 and keeps the zone, so the fields then read as the local time of that
  // instant: 01:00 in a zone one hour ahead of UTC.
  calendar->setTime(0, status);
  hasValue = 0;
  return 1;
}

void CCalendarDate::MarkSet() {
  hasValue = 1;
  changed = 1;
}

int32_t CCalendarDate::Get(int32_t field) const {
  if (calendar == nullptr) return 0;
  UErrorCode status = U_ZERO_ERROR;
  // ICU resolves pending fields on a read and fills in the ones nobody set. After any such read
  // the hour, minute and second count as set, which changes the answer of IsDateOnly.
  return calendar->get(static_cast<UCalendarDateFields>(field), status);
}

void CCalendarDate::SetField(int32_t field, int32_t value) {
  MarkSet();
  if (calendar != nullptr) calendar->set(static_cast<UCalendarDateFields>(field), value);
}

// --- Setters -----------------------------------------------------------------------------

void CCalendarDate::SetDate(uint16_t year, uint16_t month, uint16_t day) {
  MarkSet();
  if (calendar != nullptr) calendar->set(year, month <= 11 ? month : 0, day);
}

void CCalendarDate::SetYear(uint16_t year) { SetField(UCAL_YEAR, year); }

void CCalendarDate::SetMonth(uint16_t month) {
  // Zero and everything above 11 become January, including 65535, which is what -1 turns into when
  // cast to uint16_t.
  SetField(UCAL_MONTH, month >= 1 && month <= 11 ? month : 0);
}

void CCalendarDate::SetDay(uint16_t day) { SetField(UCAL_DATE, day); }
void CCalendarDate::SetHour(uint16_t hour) { SetField(UCAL_HOUR_OF_DAY, hour); }
void CCalendarDate::SetMinute(uint16_t minute) { SetField(UCAL_MINUTE, minute); }
void CCalendarDate::SetSecond(uint16_t second) { SetField(UCAL_SECOND, second); }

void CCalendarDate::SetMillisecond(uint16_t millisecond) {
  SetField(UCAL_MILLISECOND, millisecond);
}

// Sets the three fields to 0 and does not unset them, so IsDateOnly is false afterwards.
// Milliseconds stay as they are; SetToday clears those itself.
void CCalendarDate::ClearTime() {
  SetHour(0);
  SetMinute(0);
  SetSecond(0);
}

void CCalendarDate::SetDateFromTm(const struct tm& fields) {
  // The order day, month, year does no harm because ICU combines the fields only when something is
  // read. Day 31 set while the month is still February does not roll over if the month then
  // becomes March. Reading a field between these calls would break that.
  SetDay(static_cast<uint16_t>(fields.tm_mday));
  SetMonth(static_cast<uint16_t>(fields.tm_mon));
  SetYear(static_cast<uint16_t>(fields.tm_year + 1900));
}

void CCalendarDate::SetToday() {
  // The current instant comes first, since which day is today depends on the zone the calendar
  // already has.
  SetNow();
  ClearTime();
  SetMillisecond(0);
}

void CCalendarDate::SetInstant(double milliseconds) {
  hasValue = 1;
  if (calendar == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  // The instant replaces all earlier fields, so there is nothing left to resolve and the changed
  // flag need not be raised.
  calendar->setTime(milliseconds, status);
}

void CCalendarDate::SetNow() { SetInstant(icu::Calendar::getNow()); }

void CCalendarDate::SetUnixTimeLocal(TimeValue time) {
  ToLocalZone();
  SetInstant(static_cast<double>(time) * kMillisecondsPerSecond);
}

void CCalendarDate::SetUnixTimeUtc(TimeValue time) {
  ToUtc();
  SetInstant(static_cast<double>(time) * kMillisecondsPerSecond);
}

void CCalendarDate::AddMilliseconds(double milliseconds) {
  // Adds elapsed time, not calendar days: 86400000 across a daylight-saving change lands on a
  // different clock hour, whereas AddDuration with one day keeps the clock time.
  SetInstant(GetTimeInMillis() + milliseconds);
}

void CCalendarDate::SetWeekday(uint16_t weekday, bool mondayFirst) {
  // ICU's days of the week: 1 = Sunday .. 7 = Saturday.
  int32_t target = weekday <= 6 ? weekday + 1 : UCAL_SUNDAY;
  int32_t current = Get(UCAL_DAY_OF_WEEK);
  // Counting Sunday as 8 puts it at the end of the week. From a Wednesday (4), weekday 0 goes back
  // 3 days to target 1 when Sunday is first, but forward 4 days to target 8 when Monday is first.
  // The move therefore stays within the current week.
  if (mondayFirst) {
    if (target == UCAL_SUNDAY) target = 8;
    if (current == UCAL_SUNDAY) current = 8;
  }
  if (target == current) return;
  if (target < current) {
    SubtractDuration(CDuration(0, 0, current - target));
  } else {
    AddDuration(CDuration(0, 0, target - current));
  }
}

// --- Getters -----------------------------------------------------------------------------

int32_t CCalendarDate::GetYear() {
  Recompute();
  return Get(UCAL_YEAR);
}

int32_t CCalendarDate::GetMonth() const { return Get(UCAL_MONTH); }
int32_t CCalendarDate::GetDay() const { return Get(UCAL_DATE); }
int32_t CCalendarDate::GetHour() const { return Get(UCAL_HOUR_OF_DAY); }
int32_t CCalendarDate::GetMinute() const { return Get(UCAL_MINUTE); }
int32_t CCalendarDate::GetSecond() const { return Get(UCAL_SECOND); }
int32_t CCalendarDate::GetMillisecond() const { return Get(UCAL_MILLISECOND); }
// Shifts ICU's 1..7 to 0..6. Without a calendar Get returns 0, so the result is -1.
int32_t CCalendarDate::GetWeekday() const { return Get(UCAL_DAY_OF_WEEK) - UCAL_SUNDAY; }

int32_t CCalendarDate::GetWeekOfYear(int32_t firstDay) {
  // The first day of the week stays set on the calendar after the call, so this getter is not
  // const. Any other firstDay keeps the setting in force.
  if (calendar != nullptr) {
    if (firstDay == 1) calendar->setFirstDayOfWeek(UCAL_MONDAY);
    if (firstDay == 2) calendar->setFirstDayOfWeek(UCAL_SUNDAY);
  }
  return Get(UCAL_WEEK_OF_YEAR);
}

double CCalendarDate::GetTimeInMillis() const {
  if (calendar == nullptr) return 0;
  UErrorCode status = U_ZERO_ERROR;
  return calendar->getTime(status);
}

TimeValue CCalendarDate::GetUnixTime(bool utc) const {
  // An instant is the same in every zone, so utc does not change the answer.
  (void)utc;
  if (calendar == nullptr) return 0;
  // Whole seconds at or before the instant, also before 1970.
  return static_cast<TimeValue>(std::floor(GetTimeInMillis() / kMillisecondsPerSecond));
}

bool CCalendarDate::IsDateOnly() const {
  if (calendar == nullptr) return true;
  // Asks whether time fields were ever set, not whether the time is midnight. A fresh object given
  // only SetDate qualifies; one that took an instant, or whose fields were read, does not.
  return !calendar->isSet(UCAL_HOUR_OF_DAY) && !calendar->isSet(UCAL_MINUTE) &&
         !calendar->isSet(UCAL_SECOND);
}

bool CCalendarDate::IsSameDay(const CCalendarDate& other) const {
  // Each side is read in its own zone, so one instant can fall on two days: 23:30 in UTC is 00:30
  // on the next day one hour further east.
  return Get(UCAL_YEAR) == other.Get(UCAL_YEAR) && GetMonth() == other.GetMonth() &&
         GetDay() == other.GetDay();
}

void CCalendarDate::LastDayOfMonth(CCalendarDate& out) const {
  out.Assign(*this);
  if (out.calendar == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  // Depends on month and year, for example 29 for February 2024. The time of day is kept.
  const int32_t last = out.calendar->getActualMaximum(UCAL_DATE, status);
  out.SetDay(static_cast<uint16_t>(last));
}

// --- Zones -------------------------------------------------------------------------------

bool CCalendarDate::IsLocalZone() const {
  if (calendar == nullptr) return false;
  CDateFormatter& formatter = CDateFormatter::Get();
  std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
  // ICU's zone comparison includes the ID, so a zone with the same offset under another name is
  // not equal. The lock covers the comparison because the zone object belongs to the formatter.
  return formatter.localZone != nullptr && calendar->getTimeZone() == *formatter.localZone;
}

bool CCalendarDate::IsUtc() const {
  if (calendar == nullptr) return false;
  CDateFormatter& formatter = CDateFormatter::Get();
  std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
  return formatter.gmtZone != nullptr && calendar->getTimeZone() == *formatter.gmtZone;
}

int32_t CCalendarDate::SwitchZone(const icu::TimeZone& zone) {
  if (calendar == nullptr || calendar->getTimeZone() == zone) return 0;
  // Must come before setTimeZone. With 12:00 set in a zone two hours ahead of UTC, resolving first
  // makes a switch to UTC read 10:00; otherwise the pending fields would still say 12:00 and mean
  // another instant.
  Recompute();
  calendar->setTimeZone(zone);
  return 1;
}

int32_t CCalendarDate::ToLocalZone() {
  CDateFormatter& formatter = CDateFormatter::Get();
  std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
  if (formatter.localZone == nullptr) return 0;
  return SwitchZone(*formatter.localZone);
}

int32_t CCalendarDate::ToUtc() {
  CDateFormatter& formatter = CDateFormatter::Get();
  std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
  if (formatter.gmtZone == nullptr) return 0;
  return SwitchZone(*formatter.gmtZone);
}

// --- Comparisons -------------------------------------------------------------------------

bool CCalendarDate::Equal(const CCalendarDate& other) const {
  // Without a calendar on both sides Equal, After and Before are all false, so NotEqual is then
  // true while AtOrAfter and AtOrBefore are false.
  if (calendar == nullptr || other.calendar == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  return calendar->equals(*other.calendar, status) != 0;
}

bool CCalendarDate::After(const CCalendarDate& other) const {
  if (calendar == nullptr || other.calendar == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  return calendar->after(*other.calendar, status) != 0;
}

bool CCalendarDate::Before(const CCalendarDate& other) const {
  if (calendar == nullptr || other.calendar == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  return calendar->before(*other.calendar, status) != 0;
}

// --- Durations ---------------------------------------------------------------------------

void CCalendarDate::AddFields(const CDuration& duration, int32_t sign) {
  hasValue = 1;
  if (calendar != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    // Larger fields go first, and ICU shortens the day to fit the month after each step. 30
    // January 2024 plus one month and one day becomes 29 February, then 1 March; days first would
    // end on 29 February. For the same reason subtracting a duration does not always undo adding
    // it. Once status reports a failure, the remaining adds do nothing.
    calendar->add(UCAL_YEAR, sign * duration.years, status);
    calendar->add(UCAL_MONTH, sign * duration.months, status);
    calendar->add(UCAL_DATE, sign * duration.days, status);
    calendar->add(UCAL_HOUR, sign * duration.hours, status);
    calendar->add(UCAL_MINUTE, sign * duration.minutes, status);
    calendar->add(UCAL_SECOND, sign * duration.seconds, status);
  }
  Recompute();
}

void CCalendarDate::AddDuration(const CDuration& duration) { AddFields(duration, 1); }

void CCalendarDate::SubtractDuration(const CDuration& duration) { AddFields(duration, -1); }

CDuration CCalendarDate::Difference(const CCalendarDate& other) const {
  CDuration result;
  if (calendar == nullptr || other.calendar == nullptr) return result;
  // fieldDifference moves the calendar it is called on, so a copy is used and other stays as it
  // is. From 15 January 10:00 to 17 March 12:30 gives 2 months, 2 days, 2 hours and 30 minutes;
  // the fields are negative when this date is the earlier one.
  std::unique_ptr<icu::GregorianCalendar> walker = CloneCalendar(*other.calendar);
  UErrorCode status = U_ZERO_ERROR;
  const UDate target = calendar->getTime(status);
  // Each call moves the walker on, so every field holds what the larger ones left.
  result.years = walker->fieldDifference(target, UCAL_YEAR, status);
  result.months = walker->fieldDifference(target, UCAL_MONTH, status);
  result.days = walker->fieldDifference(target, UCAL_DATE, status);
  result.hours = walker->fieldDifference(target, UCAL_HOUR, status);
  result.minutes = walker->fieldDifference(target, UCAL_MINUTE, status);
  result.seconds = walker->fieldDifference(target, UCAL_SECOND, status);
  return result;
}

double CCalendarDate::DifferenceMs(const CCalendarDate& other) const {
  // Both instants are cut to whole seconds before subtracting: 2100 ms against 1900 ms gives 1000,
  // not 200.
  return static_cast<double>(GetUnixTime(false) - other.GetUnixTime(false)) *
         kMillisecondsPerSecond;
}

// --- Texts -------------------------------------------------------------------------------

int32_t CCalendarDate::FormatWith(icu::DateFormat* format, CXStr& out) {
  // The format is shared by the process, so callers hold the formatter's lock until this returns.
  if (calendar == nullptr || format == nullptr) return 0;
  icu::UnicodeString text;
  icu::FieldPosition position;
  // Formatting with the date's own calendar writes the fields of its zone.
  format->format(*calendar, text, position);
  FromUnicodeStringLatin1(text, out);
  return 1;
}

int32_t CCalendarDate::FormatWithPattern(CXStr& out, const char* pattern) {
  CDateFormatter& formatter = CDateFormatter::Get();
  std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
  return FormatWith(formatter.GetFormat(pattern), out);
}

int32_t CCalendarDate::FormatDateShort(CXStr& out) {
  CDateFormatter& formatter = CDateFormatter::Get();
  std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
  return FormatWith(formatter.dateFormat.get(), out);
}

int32_t CCalendarDate::FormatTimeShort(CXStr& out) {
  CDateFormatter& formatter = CDateFormatter::Get();
  std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
  return FormatWith(formatter.timeFormat.get(), out);
}

int32_t CCalendarDate::FormatDateTimeShort(CXStr& out) {
  CDateFormatter& formatter = CDateFormatter::Get();
  std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
  if (FormatWith(formatter.dateTimeFormat.get(), out) == 0) return 0;
  // Two colons mean the time shows seconds. With one colon the text is already hours and minutes,
  // and a cut would remove the minutes.
  if (CountColons(out) > 1) CutSeconds(out);
  return 1;
}

int32_t CCalendarDate::FormatDateTimeNoSeconds(CXStr& out) {
  if (FormatDateTimeShort(out) == 0) return 0;
  // A time that still shows seconds (a locale whose date part holds a ':' too).
  if (CountColons(out) > 1) CutSeconds(out);
  return 1;
}

int32_t CCalendarDate::FormatIso(CXStr& out) {
  CDateFormatter& formatter = CDateFormatter::Get();
  std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
  if (FormatWith(formatter.isoFormat.get(), out) == 0) return 0;
  const int32_t length = out.GetLength();
  // IsUtc takes the lock again, which works because the mutex is recursive. The length test guards
  // the index length - 1 on an empty text.
  if (IsUtc() && (length == 0 || out.GetTextOrEmpty()[length - 1] != 'Z')) out.Append("Z");
  return 1;
}

void CCalendarDate::FormatICal(CXStr& out) {
  // Must be asked before any getter, because the first read makes ICU fill in the time fields and
  // a plain date would then be written with a time. 5 March 2024 gives "20240305" as a date and
  // "20240305T143000" at 14:30.
  const bool dateOnly = IsDateOnly();
  const int32_t year = GetYear();
  if (dateOnly) {
    out.Format("%04d%02d%02d", year, GetMonth() + 1, GetDay());
  } else {
    out.Format("%04d%02d%02dT%02d%02d%02d", year, GetMonth() + 1, GetDay(), GetHour(),
               GetMinute(), GetSecond());
  }
  if (IsUtc()) out.Append("Z");
}

void CCalendarDate::FormatNumericDate(CXStr& out) {
  const int32_t year = GetYear();
  // The zone question is asked without this date, so the date's own zone has no say. 5 March 2024
  // gives "US(3/5/2024)" or "5/3/2024".
  if (IsAmericasTimeZone() != 0) {
    out.Format("US(%d/%d/%d)", GetMonth() + 1, GetDay(), year);
  } else {
    out.Format("%d/%d/%d", GetDay(), GetMonth() + 1, year);
  }
}

// --- Parsers -----------------------------------------------------------------------------

int32_t CCalendarDate::SetTimeFromText(const char* text) {
  hasValue = 1;
  const char* position = text != nullptr ? text : "";
  const int32_t hour = ReadDecimal(position);
  int32_t minute = 0;
  int32_t second = 0;
  if (*position == ':') {
    ++position;
    minute = ReadDecimal(position);
    if (*position == ':') {
      ++position;
      second = ReadDecimal(position);
    }
  }
  if (calendar != nullptr) {
    calendar->clear();
    // Only the time of day is meaningful afterwards: the earlier date is dropped and the zeros are
    // placeholders. Missing parts count as 0, so "15:04" sets 15, 4 and 0.
    calendar->set(0, 0, 0, hour, minute, second);
  }
  changed = 1;
  Recompute();
  return 1;
}

int32_t CCalendarDate::SetFromIsoText(const char* text) {
  hasValue = 1;
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, utc = 0;
  if (ParseIsoParts(text, year, month, day, hour, minute, second, utc) == 0) return 0;
  // The zone is chosen before the fields go in, because they are to be read in it. Switching
  // afterwards would convert the clock time instead.
  if (utc != 0) {
    ToUtc();
  } else {
    ToLocalZone();
  }
  if (calendar != nullptr) calendar->clear();
  if ((year <= 0 || month == 0 || day == 0) && (hour == 0 || minute == 0 || second == 0)) {
    return 0;
  }
  // ICU's months start at 0, hence the minus one. The clear above also dropped any old
  // milliseconds.
  if (calendar != nullptr) calendar->set(year, month - 1, day, hour, minute, second);
  changed = 1;
  Recompute();
  return 1;
}

int32_t CCalendarDate::ParseWithPattern(const char* text, const char* pattern) {
  if (calendar == nullptr) return 0;
  icu::UnicodeString unicodeText;
  ToUnicodeString(text, unicodeText);
  // Parsed into a copy, so that a text the pattern does not fit leaves the date alone.
  std::unique_ptr<icu::GregorianCalendar> parsed = CloneCalendar(*calendar);
  icu::ParsePosition position(0);
  {
    CDateFormatter& formatter = CDateFormatter::Get();
    std::lock_guard<std::recursive_mutex> scope(formatter.GetLock());
    icu::SimpleDateFormat* format = formatter.GetFormat(pattern);
    if (format == nullptr) return 0;
    // Fields the pattern does not mention keep what the copy had, so a pattern with only a time
    // keeps the date. The lock is held while the shared format is in use.
    format->parse(unicodeText, *parsed, position);
  }
  // Index 0 means nothing was read, and the error index stays at -1 unless parsing failed. Text
  // left over after a match is accepted.
  if (position.getIndex() == 0 || position.getErrorIndex() >= 0) return 0;
  calendar = std::move(parsed);
  hasValue = 1;
  changed = 1;
  Recompute();
  return 1;
}

int32_t CCalendarDate::SetFromICalText(const char* text) {
  CCalDateTime value;
  // Parse returns 0 on success. The fields are then set in the zone the calendar already has, and
  // a value that is only a date also sets the hour, so IsDateOnly is false afterwards.
  if (value.Parse(text) != 0 || value.IsNull()) return 0;
  SetDay(static_cast<uint16_t>(value.day));
  SetMonth(static_cast<uint16_t>(value.month - 1));
  SetYear(static_cast<uint16_t>(value.year));
  SetHour(static_cast<uint16_t>(value.hour));
  SetMinute(static_cast<uint16_t>(value.minute));
  SetSecond(static_cast<uint16_t>(value.second));
  Recompute();
  return 1;
}
