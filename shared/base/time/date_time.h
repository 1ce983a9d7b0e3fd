// CDateTime: a point in time with its calendar fields in UTC or local time, and the
// fixed text forms of mail headers, logs and pages.
//
// Interface:
//   CDateTime(local) now; CDateTime(time, local); CDateTime(text, local) parsed by
//   SetFromText;
//   Set(time, local)          stores time; the fields are local (utc = 0) or UTC (utc = 1);
//                             all zero when the value cannot be converted;
//   SetFromText(text, local)  now for a null, empty or "TODAY" text, else ParseDateTime;
//   SetStartOfDay(), SetEndOfDay()  set 00:mm:ss (minutes and seconds kept) / 23:59:59
//                             and recompute time from the fields read as UTC, also for a
//                             local value;
//   FormatTime(buffer, withZone)  "19:03:00 GMT" (UTC), "14:03:00 -0500" (local with
//                             zone), "19:03:00" (local);
//   FormatDate(buffer)        "Tue, 17 Jun 2003";
//   FormatShort(buffer)       "Tue, 17 Jun 2003 19:03";
//   FormatIso(buffer)         "2003-06-17T19:03:00";
//   FormatTime12(buffer)      " 7:03:00 pm", with " GMT" behind it for a UTC value.
// Every Format* writes at most kDateTimeTextSize bytes (terminator included) into the
// caller's buffer, which must hold that many, and answers the length of the text.
//
// The zone offset of a local FormatTime is the one in force at `time` (daylight time
// included), so a winter date formatted in summer still gets its winter offset.
#ifndef SHARED_BASE_TIME_DATE_TIME_H
#define SHARED_BASE_TIME_DATE_TIME_H

#include <cstdint>
#include <ctime>

#include "shared/base/time/time_value.h"

inline constexpr int32_t kDateTimeTextSize = 40;

class CDateTime {
 public:
  explicit CDateTime(bool local);
  CDateTime(TimeValue time, bool local);
  CDateTime(const char* text, bool local);
  // A lone time or text would silently turn into the local flag.
  explicit CDateTime(TimeValue time) = delete;
  explicit CDateTime(const char* text) = delete;
  virtual ~CDateTime() = default;

  void Set(TimeValue time, bool local);
  void SetFromText(const char* text, bool local);
  void SetStartOfDay();
  void SetEndOfDay();

  int32_t FormatTime(char* buffer, bool withZone) const;
  int32_t FormatDate(char* buffer) const;
  int32_t FormatShort(char* buffer) const;
  int32_t FormatIso(char* buffer) const;
  int32_t FormatTime12(char* buffer) const;

  // The fields' weekday and month abbreviations (English); fields out of range are
  // folded into range rather than read past the table.
  const char* WeekdayAbbreviation() const;
  const char* MonthAbbreviation() const;

  TimeValue time = 0;
  int32_t utc = 1;   // 1: tm holds the UTC fields of time, 0: the local fields
  struct tm tm {};   // all zero when the conversion failed
};

#endif  // SHARED_BASE_TIME_DATE_TIME_H
