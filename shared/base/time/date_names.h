// The weekday and month name table shared by the date functions, the calendar class and
// the word lists of the mail and spam subsystems, and the month-name lookup.
//
// Interface:
//   kWeekdayNameCount (8: Sunday repeats at the end), kMonthNameCount (12);
//   the English, Norwegian and German lists (non-ASCII letters as single Latin-1 bytes:
//   0xF8 for o-slash, 0xE4 for a-umlaut);
//   FindMonthIndex(n, text, abbreviations, names)   1..12, or 0 (below);
//   FindMonthIndexInText(text, abbreviations, names) the same with n = strlen(text).
//
// The date functions of this folder use only the English lists, and only the first seven
// weekday entries.
#ifndef SHARED_BASE_TIME_DATE_NAMES_H
#define SHARED_BASE_TIME_DATE_NAMES_H

#include <cstdint>

inline constexpr int32_t kWeekdayNameCount = 8;
inline constexpr int32_t kMonthNameCount = 12;

extern const char* const kEnglishWeekdayAbbreviations[kWeekdayNameCount];
extern const char* const kEnglishMonthAbbreviations[kMonthNameCount];
extern const char* const kEnglishMonthNames[kMonthNameCount];
extern const char* const kNorwegianWeekdays[kWeekdayNameCount];
extern const char* const kNorwegianMonthAbbreviations[kMonthNameCount];
extern const char* const kNorwegianMonthNames[kMonthNameCount];
extern const char* const kGermanWeekdays[kWeekdayNameCount];
extern const char* const kGermanMonthAbbreviations[kMonthNameCount];
extern const char* const kGermanMonthNames[kMonthNameCount];

// The first of the twelve abbreviations, then of the twelve names, whose first n bytes
// equal the text's ignoring ASCII case (a comparison ends at the end of either text)
// gives its month number 1..12; none gives 0, and so do a null or empty text and n <= 0.
// So "Ju" finds June, "Sept" September, "Junes" nothing, and "M" with n = 1 March.
int32_t FindMonthIndex(int32_t n, const char* text, const char* const* abbreviations,
                       const char* const* names);
int32_t FindMonthIndexInText(const char* text, const char* const* abbreviations,
                             const char* const* names);

#endif  // SHARED_BASE_TIME_DATE_NAMES_H
