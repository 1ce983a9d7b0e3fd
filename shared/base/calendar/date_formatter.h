// CDateFormatter: the one object of the process that holds what every CCalendarDate
// shares: the local and UTC zones, the locale's short date, time and date-time formats,
// the ISO format, and one cached format for a custom pattern.
//
// Interface:
//   CDateFormatter::Get()      the process's formatter, built on first use from the
//                              default locale and zone (ICU reads them from the
//                              environment: LANG/LC_*, TZ or /etc/localtime);
//   Reload()                   builds every member anew from the current default locale
//                              and zone (after a test or the program changed them);
//   GetLock()                  the lock every user of the members below holds;
//   GetFormat(pattern)         the format for the pattern: the cached one when the
//                              pattern equals the last one byte for byte, else a new one
//                              that replaces it (one custom pattern is cached at a time);
//   localZone, gmtZone, dateFormat (short), timeFormat (short), dateTimeFormat (short
//   date, medium time), isoFormat ("yyyy-MM-dd'T'HH:mm:ss").
//
// Concurrency: ICU's format objects are not safe for concurrent use, and GetFormat
// replaces the cached one in place, so every use of a member, and of what GetFormat
// answers, happens under GetLock() (re-entrant). Reload must not run while another
// thread formats with a pointer it took earlier without the lock.
#ifndef SHARED_BASE_CALENDAR_DATE_FORMATTER_H
#define SHARED_BASE_CALENDAR_DATE_FORMATTER_H

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <mutex>

#include "shared/base/strings/xstr.h"

inline constexpr char kIsoDatePattern[] = "yyyy-MM-dd'T'HH:mm:ss";

class CDateFormatter {
 public:
  static CDateFormatter& Get();

  CDateFormatter(const CDateFormatter&) = delete;
  CDateFormatter& operator=(const CDateFormatter&) = delete;

  void Reload();
  std::recursive_mutex& GetLock() { return lock; }
  icu::SimpleDateFormat* GetFormat(const char* pattern);

  std::unique_ptr<icu::TimeZone> localZone;
  const icu::TimeZone* gmtZone = nullptr;  // ICU's own object
  std::unique_ptr<icu::DateFormat> dateFormat;
  std::unique_ptr<icu::DateFormat> timeFormat;
  std::unique_ptr<icu::DateFormat> dateTimeFormat;
  std::unique_ptr<icu::SimpleDateFormat> isoFormat;

 private:
  CDateFormatter();

  std::recursive_mutex lock;
  CXStr customPattern;
  std::unique_ptr<icu::SimpleDateFormat> customFormat;  // for customPattern, or null
};

#endif  // SHARED_BASE_CALENDAR_DATE_FORMATTER_H
