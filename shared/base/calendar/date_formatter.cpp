// The process's shared calendar zones and formats (see date_formatter.h).
#include "shared/base/calendar/date_formatter.h"

#include <unicode/locid.h>

#include <cstring>

#include "shared/base/calendar/icu_text.h"

// The local static is built once, on the first call, even when several threads make that call
// together.
CDateFormatter& CDateFormatter::Get() {
  static CDateFormatter formatter;
  return formatter;
}

CDateFormatter::CDateFormatter() { Reload(); }

void CDateFormatter::Reload() {
  // The mutex is recursive, so a thread that already holds GetLock() can call this without
  // blocking itself.
  std::lock_guard<std::recursive_mutex> scope(lock);
  const icu::Locale& locale = icu::Locale::getDefault();
  localZone.reset(icu::TimeZone::createDefault());
  // ICU keeps ownership of this zone, so it is held as a plain pointer, unlike the default zone
  // above.
  gmtZone = icu::TimeZone::getGMT();
  dateFormat.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  timeFormat.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  dateTimeFormat.reset(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kShort, icu::DateFormat::kMedium, locale));
  UErrorCode status = U_ZERO_ERROR;
  isoFormat = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(kIsoDatePattern, -1, US_INV), status);
  if (U_FAILURE(status)) isoFormat.reset();
  // A custom format built for the earlier locale would otherwise still be answered for an equal
  // pattern.
  customFormat.reset();
  customPattern.Empty();
}

icu::SimpleDateFormat* CDateFormatter::GetFormat(const char* pattern) {
  const char* wanted = pattern != nullptr ? pattern : "";
  std::lock_guard<std::recursive_mutex> scope(lock);
  // The null check also makes a pattern that failed before be tried again.
  if (customFormat != nullptr && std::strcmp(customPattern.GetTextOrEmpty(), wanted) == 0) {
    return customFormat.get();
  }
  // Pointers from earlier calls end here, which is why callers keep the lock while using them.
  customFormat.reset();
  customPattern.SetText(wanted);
  icu::UnicodeString text;
  ToUnicodeString(wanted, text);
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(text, status);
  if (U_SUCCESS(status)) customFormat = std::move(format);
  return customFormat.get();
}
