// The character-set table and its look-ups (see charset_ids.h).
#include "shared/email/charsets/charset_ids.h"

#include "shared/base/lists/sz_list.h"

namespace {

// Answers look-ups by scanning fixed compile-time arrays from row 0 upwards, and turns an id back
// into a name or code page by indexing the same rows. MIME names get a second pass over the
// aliases when no row matches; internal names and code pages do not. Nothing here is written at
// run time, so calls need no order and no lock. The strings handed out are literals that live as
// long as the program, so callers do not free them.
struct CharsetRow {
  // Not unique: 1250 stands in rows 14 and 30, 28592 in rows 15 and 26, 20932 in rows 21 and 22. A
  // 0 marks a row without a code page.
  int32_t codePage;
  // "ASCII" stands in rows 0 and 1, so a look-up by this name gives 0 and row 1 is reachable only
  // by id, MIME name or code page.
  const char* internalName;
  // "windows-1250" stands in rows 14 and 30; a look-up gives 14.
  const char* mimeName;
};

// Looked up by position: the row number is the id.
constexpr CharsetRow kCharsets[kCharsetCount] = {
    {437, "ASCII", "ISO-8859-1"},
    {20127, "ASCII", "US-ASCII"},
    {65001, "UTF8", "UTF-8"},
    {0, "UCS2", "ISO-10646-UCS-2"},
    {1253, "GREEK", "windows-1253"},
    {28597, "GREEK_ISO", "ISO-8859-7"},
    {862, "HEBREW", "windows-1255"},
    {28598, "HEBREW_ISO", "ISO-8859-8"},
    {864, "ARABIC", "windows-1256"},
    {28596, "ARABIC_ISO", "ISO-8859-6"},
    {855, "CYRILLIC", "windows-1251"},
    {20866, "CYRILLIC_KOI8", "KOI8-R"},
    {28595, "CYRILLIC_ISO", "ISO-8859-5"},
    {874, "THAI", "TIS-620"},
    {1250, "EASTERNEUROPEAN", "windows-1250"},
    {28592, "EASTERNEUROPEAN_ISO", "ISO-8859-2"},
    {857, "TURKISH", "windows-1254"},
    {936, "CHINESESIMPLIFIED", "GB2312"},
    {950, "CHINESETRADITIONAL", "Big5"},
    {949, "KOREAN", "KS_C_5601-1987"},
    {932, "SHIFTJIS", "Shift_JIS"},
    {20932, "JIS", "JIS_Encoding"},
    {20932, "EUC", "EUC-JP"},
    {866, "CYRILLIC_DOS", "IBM866"},
    {1258, "VIETNAMESE", "windows-1258"},
    {1257, "NORTHERNEUROPEAN", "windows-1257"},
    {28592, "NORTHERNEUROPEAN_ISO", "ISO-8859-4"},
    {850, "ASCII_IBM", "IBM850"},
    {1252, "windows-1252", "windows-1252"},
    {51950, "UCS2CHINESETRAD_UCS2CHINESESIMP", "unknown"},
    {1250, "windows-1250", "windows-1250"},
    {65000, "UTF7", "UTF-7"},
};

// Many names may share one id. A name equal to a row's MIME name would have no effect here,
// because the rows are tried first.
struct CharsetAlias {
  const char* name;
  int32_t id;
};

// Other names that mail gives the sets of the table (the IANA registry's aliases and the
// names mail programs write), so that a body or an encoded word in one of them is
// converted as its set; ISO-2022-JP above all, the name of nearly all Japanese mail.
constexpr CharsetAlias kAliases[] = {
    {"ISO-2022-JP", kCharsetJis},          {"csISO2022JP", kCharsetJis},
    {"latin1", kCharsetIso88591},          {"ISO_8859-1", kCharsetIso88591},
    {"ISO8859-1", kCharsetIso88591},       {"l1", kCharsetIso88591},
    {"ascii", kCharsetUsAscii},            {"ANSI_X3.4-1968", kCharsetUsAscii},
    {"us", kCharsetUsAscii},               {"utf8", kCharsetUtf8},
    {"cp1252", kCharsetWindows1252},       {"x-cp1252", kCharsetWindows1252},
    {"cp1250", kCharsetCentralEuropean},   {"x-cp1250", kCharsetCentralEuropean},
    {"cp1251", kCharsetCyrillic},          {"x-cp1251", kCharsetCyrillic},
    {"cp1253", kCharsetGreek},             {"cp1254", kCharsetTurkish},
    {"cp1255", kCharsetHebrew},            {"cp1256", kCharsetArabic},
    {"cp1257", kCharsetBaltic},            {"cp1258", kCharsetVietnamese},
    {"csKOI8R", kCharsetKoi8},             {"ISO_8859-2", kCharsetCentralEuropeanIso},
    {"ISO_8859-4", kCharsetBalticIso},     {"ISO_8859-5", kCharsetCyrillicIso},
    {"ISO_8859-6", kCharsetArabicIso},     {"ISO_8859-7", kCharsetGreekIso},
    {"ISO_8859-8", kCharsetHebrewIso},     {"windows-874", kCharsetThai},
    {"Shift-JIS", kCharsetShiftJis},       {"SJIS", kCharsetShiftJis},
    {"x-sjis", kCharsetShiftJis},          {"MS_Kanji", kCharsetShiftJis},
    {"csShiftJIS", kCharsetShiftJis},      {"windows-31j", kCharsetShiftJis},
    {"cp932", kCharsetShiftJis},           {"x-euc-jp", kCharsetEucJp},
    {"csEUCPkdFmtJapanese", kCharsetEucJp}, {"EUC-CN", kCharsetGb2312},
    {"csGB2312", kCharsetGb2312},          {"GBK", kCharsetGb2312},
    {"cp936", kCharsetGb2312},             {"csBig5", kCharsetBig5},
    {"cp950", kCharsetBig5},               {"EUC-KR", kCharsetKorean},
    {"csEUCKR", kCharsetKorean},           {"KS_C_5601-1989", kCharsetKorean},
    {"cp949", kCharsetKorean},             {"cp866", kCharsetIbm866},
    {"cp850", kCharsetIbm850},             {"unicode-1-1-utf-7", kCharsetUtf7},
};

// Guards the indexing of kCharsets: -1 and -2 fail the first test, 32 the second.
bool IsTableId(int32_t id) { return id >= 0 && id < kCharsetCount; }

}  // namespace

// "windows-1252" is found in the rows as 28; "cp1252" matches no row and reaches 28 through its
// alias.
int32_t CharsetIdFromMimeName(const char* name) {
  if (name == nullptr || name[0] == 0) return kCharsetUnknown;
  for (int32_t id = 0; id < kCharsetCount; ++id) {
    if (CompareTextNoCase(name, kCharsets[id].mimeName) == 0) return id;
  }
  // Reached only when no row matched, so an alias cannot override a MIME name of the table.
  for (const CharsetAlias& alias : kAliases) {
    if (CompareTextNoCase(name, alias.name) == 0) return alias.id;
  }
  return kCharsetUnknown;
}

// Aliases are not consulted, so the same text can give another id than the MIME look-up: "ASCII"
// is 0 here, but 1 there through the alias "ascii".
int32_t CharsetIdFromInternalName(const char* name) {
  if (name == nullptr) return kCharsetUnknown;
  for (int32_t id = 0; id < kCharsetCount; ++id) {
    if (CompareTextNoCase(name, kCharsets[id].internalName) == 0) return id;
  }
  return kCharsetUnknown;
}

// A plain name is taken as an internal one: "UTF8" gives 2, while "UTF-8" gives -1.
int32_t CharsetIdFromName(const char* name) { return CharsetIdFromInternalName(name); }

int32_t CharsetIdFromCodePage(int32_t codePage) {
  // Without this test 0 would match the UCS2 row and come back as id 3.
  if (codePage == 0) return kCharsetUnknown;
  // The lowest row wins: 20932 gives 21, not 22, and 28592 gives 15, not 26. An id therefore does
  // not always survive the trip through its code page and back.
  for (int32_t id = 0; id < kCharsetCount; ++id) {
    if (kCharsets[id].codePage == codePage) return id;
  }
  return kCharsetUnknown;
}

const char* CharsetMimeName(int32_t id) {
  // Tested before the table, since -2 is outside it and would otherwise read as "Unknown".
  if (id == kCharsetDefault) return "Default";
  return IsTableId(id) ? kCharsets[id].mimeName : "Unknown";
}

const char* CharsetInternalName(int32_t id) {
  if (id == kCharsetDefault) return "Default";
  return IsTableId(id) ? kCharsets[id].internalName : "Unknown";
}

// A result of 0 does not prove a bad id: row 3 holds 0 too, and kCharsetDefault also gives 0.
int32_t CharsetCodePage(int32_t id) { return IsTableId(id) ? kCharsets[id].codePage : 0; }
