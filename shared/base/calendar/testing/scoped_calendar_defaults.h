// Test helper: runs a scope under a fixed locale and local time zone for ICU and the C
// library (ICU's default locale, ICU's default zone, TZ), with the process's date
// formatter rebuilt for them; the previous settings come back when the scope ends.
//
// Interface: ScopedCalendarDefaults defaults("de_DE", "Europe/Oslo"); needs tzdata.
// Not thread-safe: locale and zone are process-wide.
#ifndef SHARED_BASE_CALENDAR_TESTING_SCOPED_CALENDAR_DEFAULTS_H
#define SHARED_BASE_CALENDAR_TESTING_SCOPED_CALENDAR_DEFAULTS_H

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

#include "shared/base/calendar/date_formatter.h"
#include "shared/platform/testing/scoped_time_zone.h"

class ScopedCalendarDefaults {
 public:
  ScopedCalendarDefaults(const char* locale, const char* zone)
      : previousLocale(icu::Locale::getDefault()),
        previousZone(icu::TimeZone::createDefault()),
        cZone(zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString(zone, -1, US_INV)));
    CDateFormatter::Get().Reload();
  }
  ~ScopedCalendarDefaults() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(previousLocale, status);
    icu::TimeZone::adoptDefault(previousZone.release());
    CDateFormatter::Get().Reload();
  }
  ScopedCalendarDefaults(const ScopedCalendarDefaults&) = delete;
  ScopedCalendarDefaults& operator=(const ScopedCalendarDefaults&) = delete;

 private:
  icu::Locale previousLocale;
  std::unique_ptr<icu::TimeZone> previousZone;
  ScopedTimeZone cZone;
};

#endif  // SHARED_BASE_CALENDAR_TESTING_SCOPED_CALENDAR_DEFAULTS_H
