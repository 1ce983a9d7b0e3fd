// The HTML entity table (see html_entity_table.h).
#include "shared/email/html/html_entity_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "shared/base/strings/str_search.h"

// Turns a code point into its entity name, and the bytes after an "&" into the row they name. The
// table is searched by code point directly, so its rows must stay in strictly ascending order.
// Names are searched through LookupIn in vectors of row pointers, sorted by name at the first
// call, one vector for each of the two tables. The row count must match kHtmlEntityCount: a row
// left unfilled would have a null name, which the sort passes to strcmp. Returned rows belong to
// the static tables and stay valid for the whole run.
const HtmlEntityRow kHtmlEntityTable[kHtmlEntityCount] = {
    {34, "quot", '"'}, {38, "amp", '&'}, {39, "apos", '\''}, {60, "lt", '<'}, {62, "gt", '>'},
    {149, "bull", '\xB7'}, {150, "ndash", '-'}, {151, "mdash", '-'}, {160, "nbsp", ' '},
    {161, "iexcl", '\xA1'}, {162, "cent", '\xA2'}, {163, "pound", '\xA3'},
    {164, "curren", '\xA4'}, {165, "yen", '\xA5'}, {166, "brvbar", '\xA6'},
    {167, "sect", '\xA7'}, {168, "uml", '\xA8'}, {169, "copy", '\xA9'}, {170, "ordf", '\xAA'},
    {171, "laquo", '\xAB'}, {172, "not", '\xAC'}, {173, "shy", ' '}, {174, "reg", '\xAE'},
    {175, "macr", '\xAF'}, {176, "deg", '\xB0'}, {177, "plusmn", '\xB1'}, {178, "sup2", '\xB2'},
    {179, "sup3", '\xB3'}, {180, "acute", '\xB4'}, {181, "micro", '\xB5'},
    {182, "para", '\xB6'}, {183, "middot", '\xB7'}, {184, "cedil", '\xB8'},
    {185, "sup1", '\xB9'}, {186, "ordm", '\xBA'}, {187, "raquo", '\xBB'},
    {188, "frac14", '\xBC'}, {189, "frac12", '\xBD'}, {190, "frac34", '\xBE'},
    {191, "iquest", '\xBF'}, {192, "Agrave", '\xC0'}, {193, "Aacute", '\xC1'},
    {194, "Acirc", '\xC2'}, {195, "Atilde", '\xC3'}, {196, "Auml", '\xC4'}, {197, "Aring", 0},
    {198, "AElig", 0}, {199, "Ccedil", 0}, {200, "Egrave", 0}, {201, "Eacute", 0},
    {202, "Ecirc", 0}, {203, "Euml", 0}, {204, "Igrave", 0}, {205, "Iacute", 0},
    {206, "Icirc", 0}, {207, "Iuml", 0}, {208, "ETH", 0}, {209, "Ntilde", 0},
    {210, "Ograve", 0}, {211, "Oacute", 0}, {212, "Ocirc", 0}, {213, "Otilde", 0},
    {214, "Ouml", 0}, {215, "times", '\xD7'}, {216, "Oslash", 0}, {217, "Ugrave", 0},
    {218, "Uacute", 0}, {219, "Ucirc", 0}, {220, "Uuml", 0}, {221, "Yacute", 0},
    {222, "THORN", 0}, {223, "szlig", 0}, {224, "agrave", 0}, {225, "aacute", 0},
    {226, "acirc", 0}, {227, "atilde", 0}, {228, "auml", 0}, {229, "aring", 0},
    {230, "aelig", 0}, {231, "ccedil", 0}, {232, "egrave", 0}, {233, "eacute", 0},
    {234, "ecirc", 0}, {235, "euml", 0}, {236, "igrave", 0}, {237, "iacute", 0},
    {238, "icirc", 0}, {239, "iuml", 0}, {240, "eth", 0}, {241, "ntilde", 0},
    {242, "ograve", 0}, {243, "oacute", 0}, {244, "ocirc", 0}, {245, "otilde", 0},
    {246, "ouml", 0}, {247, "divide", '\xF7'}, {248, "oslash", 0}, {249, "ugrave", 0},
    {250, "uacute", 0}, {251, "ucirc", 0}, {252, "uuml", 0}, {253, "yacute", 0},
    {254, "thorn", 0}, {255, "yuml", 0}, {338, "OElig", 0}, {339, "oelig", 0},
    {352, "Scaron", 0}, {353, "scaron", 0}, {376, "Yuml", 0}, {402, "fnof", 0},
    {710, "circ", 0}, {732, "tilde", 0}, {913, "Alpha", 'A'}, {914, "Beta", 'B'},
    {915, "Gamma", 'T'}, {916, "Delta", 'D'}, {917, "Epsilon", 'e'}, {918, "Zeta", 'Z'},
    {919, "Eta", 'H'}, {920, "Theta", 'O'}, {921, "Iota", 'I'}, {922, "Kappa", 'K'},
    {923, "Lambda", '^'}, {924, "Mu", 'M'}, {925, "Nu", 'N'}, {926, "Xi", '='},
    {927, "Omicron", 'O'}, {928, "Pi", '^'}, {929, "Rho", 'P'}, {931, "Sigma", 'E'},
    {932, "Tau", 'T'}, {933, "Upsilon", 'Y'}, {934, "Phi", '0'}, {935, "Chi", 'X'},
    {936, "Psi", 'Y'}, {937, "Omega", 'O'}, {945, "alpha", 'a'}, {946, "beta", 'B'},
    {947, "gamma", 'y'}, {948, "delta", 'o'}, {949, "epsilon", 'E'}, {950, "zeta", 'z'},
    {951, "eta", 'n'}, {952, "theta", '0'}, {953, "iota", 'i'}, {954, "kappa", 'k'},
    {955, "lambda", '^'}, {956, "mu", 'u'}, {957, "nu", 'v'}, {958, "xi", 'E'},
    {959, "omicron", 'o'}, {960, "pi", 'n'}, {961, "rho", 'p'}, {962, "sigmaf", 'c'},
    {963, "sigma", 'o'}, {964, "tau", 't'}, {965, "upsilon", 'u'}, {966, "phi", 'y'},
    {967, "chi", 'x'}, {968, "psi", 'y'}, {969, "omega", 'w'}, {977, "thetasym", 'u'},
    {978, "upsih", 'y'}, {982, "piv", 'w'}, {8194, "ensp", ' '}, {8195, "emsp", ' '},
    {8201, "thinsp", ' '}, {8204, "zwnj", ' '}, {8205, "zwj", ' '}, {8206, "lrm", '-'},
    {8207, "rlm", '-'}, {8211, "ndash", '-'}, {8212, "mdash", '-'}, {8216, "lsquo", '\''},
    {8217, "rsquo", '\''}, {8218, "sbquo", ','}, {8220, "ldquo", '"'}, {8221, "rdquo", '"'},
    {8222, "bdquo", '"'}, {8224, "dagger", 't'}, {8225, "Dagger", 't'}, {8226, "bull", '\xB7'},
    {8230, "hellip", '.'}, {8240, "permil", '%'}, {8242, "prime", '\''}, {8243, "Prime", '"'},
    {8249, "lsaquo", '<'}, {8250, "rsaquo", '>'}, {8254, "oline", '\xAF'}, {8260, "frasl", '/'},
    {8364, "euro", 'e'}, {8465, "image", 'i'}, {8472, "weierp", 'P'}, {8476, "real", 'R'},
    {8482, "trade", 't'}, {8501, "alefsym", 'a'}, {8592, "larr", '<'}, {8593, "uarr", '^'},
    {8594, "rarr", '>'}, {8595, "darr", 'v'}, {8596, "harr", '-'}, {8629, "crarr", 'v'},
    {8656, "lArr", '\xAB'}, {8657, "uArr", '^'}, {8658, "rArr", '\xBB'}, {8659, "dArr", 'v'},
    {8660, "hArr", '='}, {8704, "forall", 'V'}, {8706, "part", 'a'}, {8707, "exist", 'E'},
    {8709, "empty", '0'}, {8711, "nabla", 'v'}, {8712, "isin", 'E'}, {8713, "notin", 'E'},
    {8715, "ni", 'E'}, {8719, "prod", 'n'}, {8721, "sum", 'E'}, {8722, "minus", '-'},
    {8727, "lowast", '*'}, {8730, "radic", 'r'}, {8733, "prop", '~'}, {8734, "infin", '8'},
    {8736, "ang", '<'}, {8743, "and", '^'}, {8744, "or", 'v'}, {8745, "cap", 'n'},
    {8746, "cup", 'u'}, {8747, "int", '{'}, {8756, "there4", '.'}, {8764, "sim", '~'},
    {8773, "cong", '='}, {8776, "asymp", '='}, {8800, "ne", '='}, {8801, "equiv", '='},
    {8804, "le", '<'}, {8805, "ge", '>'}, {8834, "sub", 'c'}, {8835, "sup", 'c'},
    {8836, "nsub", 'c'}, {8838, "sube", 'c'}, {8839, "supe", 'c'}, {8853, "oplus", '+'},
    {8855, "otimes", 'x'}, {8869, "perp", 'l'}, {8901, "sdot", '.'}, {8968, "lceil", '['},
    {8969, "rceil", ']'}, {8970, "lfloor", '['}, {8971, "rfloor", ']'}, {9001, "lang", '<'},
    {9002, "rang", '>'}, {9674, "loz", 'o'}, {9824, "spades", 's'}, {9827, "clubs", 'c'},
    {9829, "hearts", 'h'}, {9830, "diams", 'd'}
};

// Finds the first row whose code point is not below the wanted one, then checks that it is equal.
// For 40 the search stops at the row of 60, since 39 is the last one below, and the answer is
// null.
const HtmlEntityRow* FindHtmlEntityByCode(uint32_t codePoint) {
  const HtmlEntityRow* end = kHtmlEntityTable + kHtmlEntityCount;
  const HtmlEntityRow* row = std::lower_bound(
      kHtmlEntityTable, end, codePoint,
      [](const HtmlEntityRow& entry, uint32_t code) { return entry.codePoint < code; });
  // The end must be tested first: a code point above 9830, the last row, leaves no row to read.
  return row != end && row->codePoint == codePoint ? row : nullptr;
}

// The name comes without "&" and ";", which the caller adds. It is a string literal, so it must
// not be freed. Both 150 and 8211 give "ndash".
const char* GetHtmlEntityByCode(uint32_t codePoint) {
  const HtmlEntityRow* row = FindHtmlEntityByCode(codePoint);
  return row != nullptr ? row->name : nullptr;
}

namespace {

// Names from the browsers' list of character references, beside those of the table.
constexpr HtmlEntityRow kSupplementTable[] = {
    {9, "Tab", 0},        {10, "NewLine", 0},      {33, "excl", 0},          {34, "QUOT", 0},
    {35, "num", 0},       {36, "dollar", 0},       {37, "percnt", 0},        {38, "AMP", 0},
    {40, "lpar", 0},      {41, "rpar", 0},         {42, "ast", 0},           {42, "midast", 0},
    {43, "plus", 0},      {44, "comma", 0},        {46, "period", 0},        {47, "sol", 0},
    {58, "colon", 0},     {59, "semi", 0},         {60, "LT", 0},            {61, "equals", 0},
    {62, "GT", 0},        {63, "quest", 0},        {64, "commat", 0},        {91, "lsqb", 0},
    {91, "lbrack", 0},    {92, "bsol", 0},         {93, "rsqb", 0},          {93, "rbrack", 0},
    {94, "Hat", 0},       {95, "lowbar", 0},       {95, "UnderBar", 0},      {96, "grave", 0},
    {96, "DiacriticalGrave", 0}, {123, "lcub", 0}, {123, "lbrace", 0},       {124, "verbar", 0},
    {124, "vert", 0},     {124, "VerticalLine", 0}, {125, "rcub", 0},        {125, "rbrace", 0},
    {160, "NonBreakingSpace", 0}, {0x200B, "ZeroWidthSpace", 0}, {0x200B, "NegativeVeryThinSpace", 0},
    {0x200B, "NegativeThinSpace", 0}, {0x200B, "NegativeMediumSpace", 0},
    {0x200B, "NegativeThickSpace", 0}, {0x2060, "NoBreak", 0}, {0x2061, "ApplyFunction", 0},
    {0x2061, "af", 0},    {0x2062, "InvisibleTimes", 0}, {0x2062, "it", 0}, {0x2063, "InvisibleComma", 0},
    {0x2063, "ic", 0},    {0x2010, "hyphen", 0},   {0x2010, "dash", 0},
};

// A table's rows sorted by name, rows of one name in table order.
template <size_t kCount>
std::vector<const HtmlEntityRow*> SortedByName(const HtmlEntityRow (&table)[kCount]) {
  std::vector<const HtmlEntityRow*> rows;
  // The loop takes each row by reference, so the pointers lead into the static table itself. With
  // a copy of the row they would all point at a loop variable that is gone after the loop.
  for (const HtmlEntityRow& row : table) rows.push_back(&row);
  // The stable sort keeps rows with equal names in table order, so "bull" at 149 stays before
  // "bull" at 8226 and the search by name meets it first. The order is by byte value, which puts
  // "Dagger" before "dagger". LookupIn compares in the same order, as its binary search needs; a
  // sort that ignored case would break it.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const HtmlEntityRow* a, const HtmlEntityRow* b) { return std::strcmp(a->name, b->name) < 0; });
  return rows;
}

// Every name is letters and digits, so the name in the text ends at its first other byte,
// which must be the ';'; the name is then found by a binary search (a text of many '&'
// costs a few steps for each).
const HtmlEntityRow* LookupIn(const std::vector<const HtmlEntityRow*>& sorted, const char* text, int32_t count) {
  // The shortest possible match is one letter and the ";", so fewer than two bytes cannot hold a
  // name.
  if (text == nullptr || count <= 1) return nullptr;
  // Measures the run of letters and digits without passing the count. For "eacute; x" it stops at
  // 6, where the ";" stands. A table name with any other character in it, such as a hyphen, could
  // never be found.
  int32_t length = 0;
  while (length < count && IsAsciiAlnum(static_cast<unsigned char>(text[length]))) length++;
  // Gives up when no name is there, as in "#65;", when the run reaches the count, as with "lt;"
  // and a count of 2, or when another byte than ";" ends it. The length is compared with the count
  // before text[length] is read, which keeps the read inside the caller's bytes.
  if (length == 0 || length >= count || text[length] != ';') return nullptr;
  // A view of the caller's bytes, so nothing is copied for each "&"; it carries its length because
  // the text has no terminator after the name.
  const std::string_view name(text, static_cast<size_t>(length));
  // Finds the first row whose name is not less than the key; among rows of the same name that is
  // the one with the lowest code point, so "mdash" gives 151 and not 8212.
  const auto first = std::lower_bound(
      sorted.begin(), sorted.end(), name,
      [](const HtmlEntityRow* row, std::string_view key) { return std::string_view(row->name) < key; });
  // The search only gives the place where the name would stand, so equality is still checked.
  // "eacutex" lands on some later name and gives null, as does a key beyond the last name.
  return first != sorted.end() && std::string_view((*first)->name) == name ? *first : nullptr;
}

}  // namespace

const HtmlEntityRow* LookupHtmlEntity(const char* text, int32_t count) {
  // Built at the first call and kept. C++ runs the initialization of a local static once, even
  // when several threads arrive together, and afterwards the vector is only read.
  static const std::vector<const HtmlEntityRow*> sorted = SortedByName(kHtmlEntityTable);
  return LookupIn(sorted, text, count);
}

// Kept apart from the main look-up so that a caller chooses whether these names count: "LT;" is
// found here and "lt;" only there. The fallback of every row is 0, so only the code point and the
// name are of use. Several names may share a code point, as "verbar", "vert" and "VerticalLine" do
// at 124, and the rows need no particular order, since the vector is sorted by name.
const HtmlEntityRow* LookupHtmlSupplementEntity(const char* text, int32_t count) {
  static const std::vector<const HtmlEntityRow*> sorted = SortedByName(kSupplementTable);
  return LookupIn(sorted, text, count);
}
