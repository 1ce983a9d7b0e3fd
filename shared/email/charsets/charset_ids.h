// The fixed table of the 32 character sets the e-mail model converts between, and the
// look-ups that turn MIME names, internal names and Windows code pages into their ids.
//
// Interface: CharsetIdFromMimeName, CharsetIdFromName (= CharsetIdFromInternalName),
// CharsetIdFromCodePage, CharsetMimeName, CharsetInternalName, and the named ids below.
// An id is a row of the table (0 to 31); -2 stands for "Default", -1 for an unknown name.
//
// The code-page column keeps values that differ from the row's MIME name (437 for
// ISO-8859-1, 20932 for both Japanese rows, ...): stored settings name character sets by
// these numbers, so they stay as they are; the first row with a code page wins.
#ifndef SHARED_EMAIL_CHARSETS_CHARSET_IDS_H
#define SHARED_EMAIL_CHARSETS_CHARSET_IDS_H

#include <cstdint>

inline constexpr int32_t kCharsetCount = 32;
inline constexpr int32_t kCharsetDefault = -2;
inline constexpr int32_t kCharsetUnknown = -1;

inline constexpr int32_t kCharsetIso88591 = 0;
inline constexpr int32_t kCharsetUsAscii = 1;
inline constexpr int32_t kCharsetUtf8 = 2;
inline constexpr int32_t kCharsetUcs2 = 3;
inline constexpr int32_t kCharsetGreek = 4;
inline constexpr int32_t kCharsetGreekIso = 5;
inline constexpr int32_t kCharsetHebrew = 6;
inline constexpr int32_t kCharsetHebrewIso = 7;
inline constexpr int32_t kCharsetArabic = 8;
inline constexpr int32_t kCharsetArabicIso = 9;
inline constexpr int32_t kCharsetCyrillic = 10;
inline constexpr int32_t kCharsetKoi8 = 11;
inline constexpr int32_t kCharsetCyrillicIso = 12;
inline constexpr int32_t kCharsetThai = 13;
inline constexpr int32_t kCharsetCentralEuropean = 14;
inline constexpr int32_t kCharsetCentralEuropeanIso = 15;
inline constexpr int32_t kCharsetTurkish = 16;
inline constexpr int32_t kCharsetGb2312 = 17;
inline constexpr int32_t kCharsetBig5 = 18;
inline constexpr int32_t kCharsetKorean = 19;
inline constexpr int32_t kCharsetShiftJis = 20;
inline constexpr int32_t kCharsetJis = 21;
inline constexpr int32_t kCharsetEucJp = 22;
inline constexpr int32_t kCharsetIbm866 = 23;
inline constexpr int32_t kCharsetVietnamese = 24;
inline constexpr int32_t kCharsetBaltic = 25;
inline constexpr int32_t kCharsetBalticIso = 26;
inline constexpr int32_t kCharsetIbm850 = 27;
inline constexpr int32_t kCharsetWindows1252 = 28;
inline constexpr int32_t kCharsetChineseUcs2 = 29;
inline constexpr int32_t kCharsetWindows1250Variant = 30;
inline constexpr int32_t kCharsetUtf7 = 31;

// Id of the first row whose MIME name equals the name ignoring case, else of the row that
// one of the set's other names (ISO-2022-JP, cp1252, EUC-KR, ...) names; -1 for none, a
// null or an empty name.
int32_t CharsetIdFromMimeName(const char* name);
// Id of the first row whose internal name equals the name ignoring case, else -1.
int32_t CharsetIdFromInternalName(const char* name);
int32_t CharsetIdFromName(const char* name);
// Id of the first row with the Windows code page, else -1 (code page 0 included).
int32_t CharsetIdFromCodePage(int32_t codePage);
// The row's names; "Default" for -2, "Unknown" for any other id outside 0 to 31.
const char* CharsetMimeName(int32_t id);
const char* CharsetInternalName(int32_t id);
// The row's code page, 0 for an id outside the table.
int32_t CharsetCodePage(int32_t id);

#endif  // SHARED_EMAIL_CHARSETS_CHARSET_IDS_H
