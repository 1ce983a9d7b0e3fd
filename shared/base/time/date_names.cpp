// The name table and FindMonthIndex.
#include "shared/base/time/date_names.h"

#include <cstring>
#include <initializer_list>

#include "shared/base/strings/ascii_case.h"

// Holds weekday and month texts in three languages and turns a month text into its number.
// Position carries the meaning: months start at January and weekdays at Sunday, and a match at
// index i answers i + 1, which leaves 0 free for "not found". The lookup that takes only a text
// measures it and hands over to the counted one.
const char* const kEnglishWeekdayAbbreviations[kWeekdayNameCount] = {
    "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kEnglishMonthAbbreviations[kMonthNameCount] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kEnglishMonthNames[kMonthNameCount] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// A hex escape runs on through every following hex digit; these end correctly because 'n' and 'r'
// are not hex digits.
const char* const kNorwegianWeekdays[kWeekdayNameCount] = {
    "S\xF8n", "Man", "Tir", "Ons", "Tor", "Fre", "L\xF8r", "S\xF8n"};
const char* const kNorwegianMonthAbbreviations[kMonthNameCount] = {
    "Jan", "Feb", "Mar", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Des"};
const char* const kNorwegianMonthNames[kMonthNameCount] = {
    "Januar", "Februar", "Mars",      "April",   "Mai",      "Juni",
    "Juli",   "August",  "September", "Oktober", "November", "Desember"};

const char* const kGermanWeekdays[kWeekdayNameCount] = {
    "Son", "Mon", "Die", "Mit", "Don", "Fre", "Sam", "Son"};
const char* const kGermanMonthAbbreviations[kMonthNameCount] = {
    "Jan", "Feb", "M\xE4r", "Avr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
const char* const kGermanMonthNames[kMonthNameCount] = {
    "Januar", "Februar", "M\xE4rz",    "Avril",   "Mai",      "Juni",
    "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

int32_t FindMonthIndex(int32_t n, const char* text, const char* const* abbreviations,
                       const char* const* names) {
  if (text == nullptr || *text == 0 || n <= 0) return 0;
  // All abbreviations are tried before the full names. "Sept" with n = 4 fails on "Sep", which
  // ends first, and is then found as "September", giving 9. A null list is skipped, so a caller
  // may supply just one.
  for (const char* const* list : {abbreviations, names}) {
    if (list == nullptr) continue;
    for (int32_t month = 0; month < kMonthNameCount; ++month) {
      if (list[month] != nullptr && AsciiStrEqualNoCaseN(text, list[month], n)) {
        return month + 1;
      }
    }
  }
  return 0;
}

int32_t FindMonthIndexInText(const char* text, const char* const* abbreviations,
                             const char* const* names) {
  // A null text gets length 0, which the counted lookup answers with 0.
  const int32_t n = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
  return FindMonthIndex(n, text, abbreviations, names);
}
