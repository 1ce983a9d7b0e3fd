// CCalDateTime: parsing and text forms, conversion to and from seconds and zones,
// comparison, field arithmetic and the binary form.
#include "shared/base/calendar/cal_date_time.h"

#include <cstring>
#include <ctime>

#include "shared/base/calendar/cal_arithmetic.h"
#include "shared/base/calendar/cal_time_zone.h"
#include "shared/base/calendar/calendar_date.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_conversions.h"
#include "shared/base/time/time_zone_bias.h"

namespace {

// Holds a calendar date and time as separate fields with flags and a borrowed zone pointer, and
// turns it into and out of text, seconds, CCalendarDate and a short binary form. UTC can be marked
// in two ways, by the kUtc flag or by the zone pointer, and some functions set only one of them,
// so IsUtc tests both and ConvertToZone accepts either. Arithmetic goes through Adjust, which
// carries from seconds up to years. Comparisons first bring both values to UTC with ConvertToZone,
// which leaves date-only values as they are.
constexpr char kZonePrefix[] = "TZID=";
constexpr char kUtcZoneName[] = "UTC";

// count decimal digits at text as a number; false when any byte is not a digit.
bool ReadDigits(const char* text, int32_t count, int32_t* value) {
  int32_t number = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The terminating zero isn't a digit either, so a text that is too short fails here before
    // anything behind it is read.
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
  }
  *value = number;
  return true;
}

bool ReadDate(const char* text, int32_t* year, int32_t* month, int32_t* day) {
  return ReadDigits(text, 4, year) && ReadDigits(text + 4, 2, month) &&
         ReadDigits(text + 6, 2, day);
}

// "YYYYMMDDTHHMMSS" at text (15 bytes known to be there).
bool ReadDateTime(const char* text, int32_t fields[6]) {
  // The checks run left to right and stop at the first failure, so fields may be partly filled
  // when this returns false.
  return ReadDate(text, &fields[0], &fields[1], &fields[2]) && text[8] == 'T' &&
         ReadDigits(text + 9, 2, &fields[3]) && ReadDigits(text + 11, 2, &fields[4]) &&
         ReadDigits(text + 13, 2, &fields[5]);
}

// The binary form's time: 32 bits read unsigned; this value stands for "no time".
constexpr uint32_t kNoBinaryTime = 0xFFFFFFFFu;

// Divides value by divisor (> 0) rounding down, leaving the remainder in value.
int64_t CarryDown(int64_t& value, int64_t divisor) {
  // C++ division rounds toward zero, so a negative remainder is corrected: -10 by 60 gives carry 0
  // and remainder -10, which becomes carry -1 and value 50.
  int64_t carry = value / divisor;
  value %= divisor;
  if (value < 0) {
    value += divisor;
    --carry;
  }
  return carry;
}

// Brings month into 1-12, carrying whole years both ways (month 0 is December of the year
// before).
void NormalizeMonth(int64_t& year, int64_t& month) {
  // Month 14 gives one more year and month 2. Month -12 gives two years less and month 12, as -12
  // / 12 - 1 is -2.
  if (month > 12) {
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
  } else if (month <= 0) {
    year += month / 12 - 1;
    month = month % 12 + 12;
  }
}

void SetFields(CCalDateTime& value, const struct tm& fields) {
  // struct tm counts years from 1900 and months from 0.
  value.year = static_cast<int16_t>(fields.tm_year + 1900);
  value.month = static_cast<int8_t>(fields.tm_mon + 1);
  value.day = static_cast<int8_t>(fields.tm_mday);
  value.hour = static_cast<int8_t>(fields.tm_hour);
  value.minute = static_cast<int8_t>(fields.tm_min);
  value.second = static_cast<int8_t>(fields.tm_sec);
}

int32_t Sign(int32_t difference) { return difference > 0 ? 1 : (difference < 0 ? -1 : 0); }

// -1, 0 or 1 by year, month and day.
int32_t CompareDates(const CCalDateTime& a, const CCalDateTime& b) {
  if (a.year != b.year) return Sign(a.year - b.year);
  if (a.month != b.month) return Sign(a.month - b.month);
  return Sign(a.day - b.day);
}

int32_t CompareTimes(const CCalDateTime& a, const CCalDateTime& b) {
  if (a.hour != b.hour) return Sign(a.hour - b.hour);
  if (a.minute != b.minute) return Sign(a.minute - b.minute);
  return Sign(a.second - b.second);
}

}  // namespace

bool CCalDateTime::IsUtc() const { return (flags & kUtc) != 0 || zone == CalUTCZone(); }

// Midnight on 1 January 1970 also counts as not set, since that is what a time of 0 turns into.
bool CCalDateTime::IsSet() const {
  if (IsNull()) return false;
  return !(year == 1970 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0);
}

// The form is chosen by length: 8 or 9 for a date, 15 or 16 for a date with time, anything else
// only as "TZID=UTC" followed by a date with time. Null or empty text returns 0 and changes
// nothing.
int32_t CCalDateTime::Parse(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  const size_t length = strlen(text);
  int32_t fields[6] = {0, 0, 0, 0, 0, 0};
  // Results are collected in locals and stored at the end, so a failed parse leaves the value as
  // it was.
  uint8_t newFlags = flags;
  const CCalTimeZone* newZone = zone;
  if (length == 8 || (length == 9 && text[8] == 'Z')) {
    if (!ReadDate(text, &fields[0], &fields[1], &fields[2])) return kParseFailed;
    newFlags |= kDateOnly;
    if (length == 9) {
      newFlags |= kUtc;
      newZone = CalUTCZone();
    }
  } else if (length == 15 || (length == 16 && text[15] == 'Z')) {
    if (!ReadDateTime(text, fields)) return kParseFailed;
    // The flags start from the old ones, so a value that was date-only before has to lose that
    // mark here.
    newFlags &= static_cast<uint8_t>(~kDateOnly);
    if (length == 16) {
      newFlags |= kUtc;
      newZone = CalUTCZone();
    }
  } else if (length == 9 || length == 16) {
    return kParseFailed;  // the last byte of these forms must be "Z"
  } else {
    const size_t prefixLength = sizeof(kZonePrefix) - 1;
    const size_t zoneLength = sizeof(kUtcZoneName) - 1;
    if (length < prefixLength + zoneLength ||
        !AsciiStrEqualNoCaseN(text, kZonePrefix, static_cast<int32_t>(prefixLength)) ||
        !AsciiStrEqualNoCaseN(text + prefixLength, kUtcZoneName,
                              static_cast<int32_t>(zoneLength))) {
      return kParseFailed;
    }
    // Any run of ':' and ';' may separate the zone from the value, as in
    // "TZID=UTC:20240301T090000".
    const char* rest = text + prefixLength + zoneLength;
    while (*rest == ':' || *rest == ';') ++rest;
    const size_t restLength = strlen(rest);
    if (!(restLength == 15 || (restLength == 16 && rest[15] == 'Z'))) return kParseFailed;
    if (!ReadDateTime(rest, fields)) return kParseFailed;
    newFlags = static_cast<uint8_t>((newFlags | kUtc) & ~kDateOnly);
    newZone = CalUTCZone();
  }
  year = static_cast<int16_t>(fields[0]);
  month = static_cast<int8_t>(fields[1]);
  day = static_cast<int8_t>(fields[2]);
  hour = static_cast<int8_t>(fields[3]);
  minute = static_cast<int8_t>(fields[4]);
  second = static_cast<int8_t>(fields[5]);
  flags = newFlags;
  zone = newZone;
  return 0;
}

// False means that nothing was written: no zone, a zone without a name, or UTC, which AppendValue
// shows by its Z.
bool CCalDateTime::AppendTZIDParam(CStr& out) const {
  if (zone == nullptr || zone == CalUTCZone() || *zone->GetName() == 0) return false;
  out.Append(kZonePrefix);
  out.Append(zone->GetName());
  return true;
}

// A date-only UTC value comes out as "20240301Z", a form that Parse accepts.
bool CCalDateTime::AppendValue(CStr& out) const {
  if (IsDateOnly()) {
    out.AppendFormat("%04d%02d%02d", year, month, day);
  } else {
    out.AppendFormat("%04d%02d%02dT%02d%02d%02d", year, month, day, hour, minute, second);
  }
  if (IsUtc()) out.AppendChar('Z');
  return true;
}

// The colon is needed only after a parameter: "TZID=Test/Zone:20240301T090000", but
// "20240301T090000Z".
bool CCalDateTime::Format(CStr& out) const {
  if (AppendTZIDParam(out)) out.AppendChar(':');
  return AppendValue(out);
}

// Returns 0 for a null value and -1 for a year before 1970 or a month outside 1-12. Without toUtc
// the fields are counted as they stand.
TimeValue CCalDateTime::ToTime(bool toUtc) const {
  CCalDateTime copy = *this;
  if (toUtc && (flags & kUtc) == 0) copy.ConvertToUtcInPlace();
  if (copy.IsNull()) return 0;
  if (copy.year < 1970 || copy.month < 1 || copy.month > 12) return -1;
  const int64_t days = DaysFromCivil(copy.year, copy.month, copy.day);
  // With days = 1 and 01:00:00 this is ((1 * 24 + 1) * 60 + 0) * 60 + 0 = 90000.
  return ((days * 24 + copy.hour) * 60 + copy.minute) * 60 + copy.second;
}

void CCalDateTime::SetFromTime(TimeValue time, bool utc) {
  if (utc) {
    struct tm fields;
    GmTimeInto(&time, &fields);
    SetFields(*this, fields);
    // Marks UTC by the pointer alone; the kUtc flag isn't set here.
    zone = CalUTCZone();
    return;
  }
  zone = nullptr;
  const struct tm* fields = LocalTimeOf(time);
  // A time that can't be converted becomes all zeros.
  if (fields == nullptr) {
    year = 0;
    month = day = hour = minute = second = 0;
    return;
  }
  SetFields(*this, *fields);
}

CCalDateTime CCalDateTime::FromTimeFields(TimeValue time) {
  CCalDateTime value;
  struct tm fields;
  GmTimeInto(&time, &fields);
  SetFields(value, fields);
  value.flags = kUtc;
  return value;
}

void CCalDateTime::ConvertToUtcInPlace() {
  // The test keeps a value without a day, or with a month above 12, away from the zone conversion.
  // The kUtc flag and the zone pointer aren't set here.
  if (day != 0 && month < 13) CalConvertTime(*this, zone, CalUTCZone());
}

// Adds the four amounts, which may be negative, and returns the number of days in the resulting
// month. Taking 20 seconds from 2024-03-01 00:00:10 gives second 50, minute 59 and hour 23 with a
// carry of -1 each; day 0 then becomes 29 February, and 29 is returned.
int32_t CCalDateTime::Adjust(int32_t days, int32_t hours, int32_t minutes, int32_t seconds) {
  // The sums are 64 bits wide, because the fields are tiny and the amounts may use the full 32-bit
  // range.
  int64_t newSecond = static_cast<int64_t>(second) + seconds;
  int64_t carry = CarryDown(newSecond, 60);
  int64_t newMinute = minute + carry + minutes;
  carry = CarryDown(newMinute, 60);
  int64_t newHour = hour + carry + hours;
  carry = CarryDown(newHour, 24);
  int64_t newYear = year;
  int64_t newMonth = month;
  // The month must be within 1-12 before the loops below ask for its length.
  NormalizeMonth(newYear, newMonth);
  int64_t newDay = day + carry + days;
  int32_t monthLength = 0;
  // Going back, the length added is that of the month being entered, so the month is lowered
  // first.
  while (newDay <= 0) {
    if (--newMonth == 0) {
      newMonth = 12;
      --newYear;
    }
    monthLength = CalDaysInMonth(static_cast<int32_t>(newMonth), static_cast<int32_t>(newYear));
    newDay += monthLength;
  }
  // Going forward, the length taken off is that of the month being left, so the month is raised
  // afterwards. The loop runs at least once, which gives monthLength its value for the final
  // month.
  for (;;) {
    monthLength = CalDaysInMonth(static_cast<int32_t>(newMonth), static_cast<int32_t>(newYear));
    if (newDay <= monthLength) break;
    newDay -= monthLength;
    if (++newMonth == 13) {
      newMonth = 1;
      ++newYear;
    }
  }
  year = static_cast<int16_t>(newYear);
  month = static_cast<int8_t>(newMonth);
  day = static_cast<int8_t>(newDay);
  hour = static_cast<int8_t>(newHour);
  minute = static_cast<int8_t>(newMinute);
  second = static_cast<int8_t>(newSecond);
  return monthLength;
}

CCalDateTime CCalDateTime::Normalize() const {
  CCalDateTime copy = *this;
  // Adding nothing still carries fields that are out of range: 31 February 2024 becomes 2 March.
  copy.Adjust(0, 0, 0, 0);
  return copy;
}

// Moves by whole weeks, so the weekday stays. With day of year 60 and weekday 4, current is (60 -
// 4 + 1) / 7 + 1 = 9, and asking for week 11 adds 14 days.
void CCalDateTime::SetWeekNumber(int32_t week) {
  const int32_t weekday = CalDayOfWeek(*this) - 1;
  const int32_t current = (CalDayOfYear(year, month, day) - weekday + 1) / 7 + 1;
  Adjust((week - current) * 7, 0, 0, 0);
}

// The day isn't touched: 31 January plus one month holds 31 February until Adjust or Normalize
// carries it over.
void CCalDateTime::AddMonths(int32_t months) {
  int64_t newYear = year;
  int64_t newMonth = static_cast<int64_t>(month) + months;
  NormalizeMonth(newYear, newMonth);
  year = static_cast<int16_t>(newYear);
  month = static_cast<int8_t>(newMonth);
}

bool CCalDateTime::ToCalendarDate(CCalendarDate& date) const {
  if (IsUtc()) {
    date.ToUtc();
  } else {
    date.ToLocalZone();
  }
  date.SetYear(static_cast<uint16_t>(year));
  // CCalendarDate counts months from 0, so March goes over as 2; FromCalendarDate adds the 1 back.
  date.SetMonth(static_cast<uint16_t>(month - 1));
  date.SetDay(static_cast<uint16_t>(day));
  date.SetHour(static_cast<uint16_t>(hour));
  date.SetMinute(static_cast<uint16_t>(minute));
  date.SetSecond(static_cast<uint16_t>(second));
  return true;
}

bool CCalDateTime::FromCalendarDate(CCalendarDate& date) {
  year = static_cast<int16_t>(date.GetYear());
  month = static_cast<int8_t>(date.GetMonth() + 1);
  day = static_cast<int8_t>(date.GetDay());
  hour = static_cast<int8_t>(date.GetHour());
  minute = static_cast<int8_t>(date.GetMinute());
  second = static_cast<int8_t>(date.GetSecond());
  // Replaces all the flags, so a date-only mark is lost too.
  flags = date.IsUtc() ? kUtc : 0;
  return true;
}

// Returns a plain difference in years, months or days, not just -1, 0 or 1. Fields are compared as
// they stand, without bringing both sides to one zone.
int32_t CCalDateTime::CompareDate(CCalendarDate& date) const {
  const int32_t otherYear = date.GetYear();
  if (year != otherYear) return year - otherYear;
  const int32_t otherMonth = date.GetMonth() + 1;
  if (month != otherMonth) return month - otherMonth;
  return day - date.GetDay();
}

// Writes the UTC time in four bytes and the flags in a fifth, and returns the number of bytes
// written. The zone isn't stored.
int32_t CCalDateTime::WriteBinary(FILE* file) const {
  const TimeValue time = ToTime(true);
  // Times that are negative or don't fit below the marker are stored as the marker, including the
  // -1 that ToTime returns.
  const uint32_t stored = time >= 0 && time < static_cast<TimeValue>(kNoBinaryTime)
                              ? static_cast<uint32_t>(time)
                              : kNoBinaryTime;
  // Lowest byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
  const unsigned char bytes[4] = {static_cast<unsigned char>(stored),
                                  static_cast<unsigned char>(stored >> 8),
                                  static_cast<unsigned char>(stored >> 16),
                                  static_cast<unsigned char>(stored >> 24)};
  const int32_t written = static_cast<int32_t>(fwrite(bytes, 4, 1, file)) * 4;
  return written + static_cast<int32_t>(fwrite(&flags, 1, 1, file));
}

// Returns the bytes taken: 0 when the time can't be read, 4 when only the flags are missing, else
// kBinarySize.
int32_t CCalDateTime::ReadBinary(FILE* file) {
  unsigned char bytes[4];
  if (fread(bytes, 4, 1, file) != 1) return 0;
  const uint32_t stored = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 |
                          static_cast<uint32_t>(bytes[3]) << 24;
  if (stored == kNoBinaryTime) {
    year = 0;
    month = day = hour = minute = second = 0;
  } else {
    // Widening the unsigned number keeps times from 0x80000000 upward positive.
    const TimeValue time = stored;
    struct tm fields;
    GmTimeInto(&time, &fields);
    SetFields(*this, fields);
  }
  // The fields now hold UTC, but only the flags read next can say so.
  zone = nullptr;
  uint8_t storedFlags = 0;
  if (fread(&storedFlags, 1, 1, file) != 1) return 4;
  flags = storedFlags;
  return kBinarySize;
}

// The fields come from UTC in every case. For a date-only result they keep the time of day, which
// AppendValue leaves out.
CCalDateTime FromTime(TimeValue time, bool dateOnly, const CCalTimeZone* zone) {
  CCalDateTime value;
  value.SetFromTime(time, true);
  if (dateOnly) {
    value.flags |= CCalDateTime::kDateOnly;
  } else if (zone != nullptr) {
    value.zone = zone;
    if (zone == CalUTCZone()) value.flags |= CCalDateTime::kUtc;
  }
  return value;
}

CCalDateTime CalNow(int32_t local) {
  CCalDateTime value = FromTime(ReadSystemClock(), false, nullptr);
  if (local == 1) {
    const int32_t bias = GetTimeZoneBias();
    // The bias is in minutes and is subtracted: 330 gives -5 hours and -30 minutes, -180 gives +3
    // hours.
    value.Adjust(0, -bias / 60, -(bias % 60), 0);
    value.zone = nullptr;
  }
  return value;
}

CCalDateTime CalToday() { return FromTime(ReadSystemClock(), true, nullptr); }

CCalDateTime CalNowInZone(const CCalTimeZone* zone) {
  return FromTime(ReadSystemClock(), false, zone);
}

// On the same day a date-only value sorts before any value with a time, even midnight; two
// date-only values are equal.
int32_t Compare(const CCalDateTime& a, const CCalDateTime& b) {
  const CCalDateTime first = ConvertToZone(a, CalUTCZone());
  const CCalDateTime second = ConvertToZone(b, CalUTCZone());
  const int32_t dates = CompareDates(first, second);
  if (dates != 0 || (first.IsDateOnly() && second.IsDateOnly())) return dates;
  if (second.IsDateOnly()) return 1;
  if (first.IsDateOnly()) return -1;
  return CompareTimes(first, second);
}

// Differs from Compare when just one side is date-only: its time fields count as they are, so a
// parsed 20240301 equals 20240301T000000Z, where Compare returns -1.
int32_t CompareIgnoringDateOnly(const CCalDateTime& a, const CCalDateTime& b) {
  const CCalDateTime first = ConvertToZone(a, CalUTCZone());
  const CCalDateTime second = ConvertToZone(b, CalUTCZone());
  const int32_t dates = CompareDates(first, second);
  if (dates != 0 || (first.IsDateOnly() && second.IsDateOnly())) return dates;
  return CompareTimes(first, second);
}

CCalDateTime ConvertToZone(const CCalDateTime& value, const CCalTimeZone* zone) {
  CCalDateTime copy = value;
  // A date has no time to shift, and moving it between zones could change the day.
  if (copy.IsDateOnly()) return copy;
  // A value flagged UTC counts as UTC even without the zone pointer (FromCalendarDate,
  // FromTimeFields and the binary form set only the flag), so it is moved from UTC.
  const CCalTimeZone* source =
      copy.zone != nullptr ? copy.zone : ((copy.flags & CCalDateTime::kUtc) != 0 ? CalUTCZone() : nullptr);
  // Both tests are needed: a value marked UTC by its flag alone has the right source but still
  // lacks the zone pointer, which is set further down.
  if (source == zone && copy.zone == zone) return copy;
  CalConvertTime(copy, source, zone);
  copy.zone = zone;
  // Flag and pointer are brought into line, so a value moved out of UTC no longer passes IsUtc or
  // gets a Z.
  if (zone == CalUTCZone()) {
    copy.flags |= CCalDateTime::kUtc;
  } else {
    copy.flags &= static_cast<uint8_t>(~CCalDateTime::kUtc);
  }
  return copy;
}
