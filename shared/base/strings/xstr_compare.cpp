// CXStr comparison and lookup (see xstr.h): Compare, CompareNoCase, the comparisons that
// skip digits or non-letters, and the section and line around a found text.
//
// A string without buffer reads as "" here as everywhere; only a null text argument is a
// "null side".
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/xstr.h"

namespace {

bool IsAsciiDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNotAsciiLetter(unsigned char c) { return !IsAsciiAlpha(c); }

// Walks both texts past the bytes `skip` selects and compares the rest upper-cased.
int CompareSkipping(const char* text, const char* own, bool (*skip)(unsigned char)) {
  if (*text == 0 && *own == 0) return -1;
  const unsigned char* a = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(own);
  for (;;) {
    while (*a != 0 && skip(*a)) ++a;
    while (*b != 0 && skip(*b)) ++b;
    int difference = AsciiToUpper(*a) - AsciiToUpper(*b);
    if (difference != 0 || *a == 0) return difference;
    ++a;
    ++b;
  }
}

bool IsDelimiter(char c, const char* delimiters) {
  return c != 0 && delimiters != nullptr && strchr(delimiters, c) != nullptr;
}

}  // namespace

int CXStr::Compare(const char* text) const {
  if (text == nullptr) return data == nullptr ? 0 : -1;
  return CompareTextExact(text, GetTextOrEmpty());
}

int CXStr::CompareNoCase(const char* text) const {
  if (text == nullptr) return data == nullptr ? 0 : -1;
  return CompareTextNoCase(text, GetTextOrEmpty());
}

int CXStr::CompareIgnoringDigits(const char* text) const {
  return CompareSkipping(text ? text : "", GetTextOrEmpty(), IsAsciiDigitChar);
}

int CXStr::CompareLettersOnly(const char* text) const {
  return CompareSkipping(text ? text : "", GetTextOrEmpty(), IsNotAsciiLetter);
}

bool CXStr::GetSectionContaining(int32_t count, const char* text, const char* delimiters,
                                 CXStr& out) const {
  if (data == nullptr || text == nullptr) return false;
  const char* hit = strstr(data, text);
  if (hit == nullptr) return false;
  const char* start = hit;
  while (start > data && !IsDelimiter(start[-1], delimiters)) --start;
  // The end search starts count bytes behind the match, but never behind the text.
  const char* end = hit;
  for (int32_t skipped = 0; skipped < count && *end != 0; ++skipped) ++end;
  while (*end != 0 && !IsDelimiter(*end, delimiters)) ++end;
  out.SetBytes(static_cast<int32_t>(end - start), start);
  return true;
}

bool CXStr::GetLineContaining(int32_t count, const char* text, CXStr& out) const {
  return GetSectionContaining(count, text, "\r\n", out);
}
