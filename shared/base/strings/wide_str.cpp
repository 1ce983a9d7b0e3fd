// CWideStr and the ANSI code-page conversions; the conversion itself is the platform
// layer's (shared/platform/code_page.h).
#include "shared/base/strings/wide_str.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/platform/code_page.h"

namespace {

int32_t WideLength(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t length = std::char_traits<char16_t>::length(text);
  // -1 marks a text too long for a 32-bit length; SetWide then leaves the string empty.
  return length >= INT32_MAX ? -1 : static_cast<int32_t>(length);
}

// A malloc'ed copy of `length` characters and a terminator, or null.
char16_t* WideCopy(const char16_t* text, int32_t length) {
  // The terminator is copied along with the text, so text[length] must be its zero.
  size_t bytes = (static_cast<size_t>(length) + 1) * sizeof(char16_t);
  char16_t* copy = static_cast<char16_t*>(malloc(bytes));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, bytes);
  return copy;
}

char16_t FoldAscii(char16_t c) {
  // The range check comes before the cast, which would otherwise cut U+0141 down to 0x41 and fold
  // it like "A".
  return c < 0x80 ? AsciiToLower(static_cast<unsigned char>(c)) : c;
}

}  // namespace

CWideStr::CWideStr(const char16_t* text) { SetWide(text); }

CWideStr::CWideStr(int32_t count, const char16_t* text) {
  SetWide(text);
  // Clamped after the copy, because the upper bound is the length SetWide has just stored: 10 over
  // "ab" gives 2, -1 gives 0. The stored text itself is not shortened.
  wideLength = std::clamp(count, 0, wideLength);
}

CWideStr::~CWideStr() {
  free(wide);
  free(ansi);
}

void CWideStr::FreeAnsi() {
  free(ansi);
  ansi = nullptr;
  ansiLength = 0;
}

void CWideStr::SetWide(const char16_t* text) {
  // Both old forms are freed before the new text is read, so text must not point into this
  // object's own text. With the fields cleared first, each way out leaves a consistent empty
  // string.
  FreeAnsi();
  free(wide);
  wide = nullptr;
  wideLength = 0;
  int32_t length = WideLength(text);
  if (length < 0) return;
  if (text != nullptr) wide = WideCopy(text, length);
  if (wide != nullptr) wideLength = length;
}

int CWideStr::CompareNoCaseN(const char16_t* other, int32_t count) const {
  if (other == nullptr) return wide == nullptr ? 0 : -1;
  if (wide == nullptr) return 1;
  // A zero or negative count compares nothing and gives 0.
  int32_t compared = std::min(wideLength, count);
  for (int32_t i = 0; i < compared; ++i) {
    char16_t a = FoldAscii(wide[i]);
    char16_t b = FoldAscii(other[i]);
    // When other ends first, its zero differs from the character here, and the loop returns before
    // reading past it: "ABC" against "ab" gives 'c' - 0 = 99.
    if (a != b) return static_cast<int>(a) - static_cast<int>(b);
    if (a == 0) break;
  }
  return 0;
}

const char* CWideStr::GetMultiByte(int32_t* length, int32_t count, char* buffer) {
  FreeAnsi();
  // The first call only measures. The second is given size rather than size + 1, which keeps the
  // last byte of the block for the zero.
  int32_t size = WideToMultiByteAcp(wide, wideLength, nullptr, 0);
  if (size > 0 && size < INT32_MAX) {
    ansi = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (ansi != nullptr) {
      int32_t written = WideToMultiByteAcp(wide, wideLength, ansi, size);
      if (written > 0) {
        ansi[written] = 0;
        ansiLength = written;
      } else {
        FreeAnsi();
      }
    }
  }
  if (length != nullptr) *length = ansiLength;
  // This runs even when the conversion gave nothing, so the buffer then holds an empty text
  // instead of its earlier content.
  if (count >= 0 && buffer != nullptr) {
    StrCopyN(buffer, ansi != nullptr ? ansi : "", std::min(count, ansiLength));
  }
  return ansi;
}

int32_t MultiByteToWideAcp(const char* text, int32_t bytes, char16_t* wideBuffer,
                           int32_t wideChars) {
  return AnsiToUtf16(text, bytes, wideBuffer, wideChars);
}

int32_t WideToMultiByteAcp(const char16_t* wide, int32_t wideChars, char* buffer, int32_t bytes) {
  return Utf16ToAnsi(wide, wideChars, buffer, bytes);
}

char16_t* UTF8ToWide(const char* text) {
  if (text == nullptr || *text == 0) return nullptr;
  const size_t bytes = strlen(text);
  if (bytes >= INT32_MAX) return nullptr;
  constexpr UChar32 kReplacement = 0xFFFD;
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8WithSub(nullptr, 0, &units, text, static_cast<int32_t>(bytes), kReplacement,
                       nullptr, &status);
  // With no destination, ICU reports a buffer overflow even though it has measured the text, so
  // that one error is expected here.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return nullptr;
  char16_t* wide = static_cast<char16_t*>(malloc((static_cast<size_t>(units) + 1) * sizeof(char16_t)));
  if (wide == nullptr) return nullptr;
  // ICU functions return at once when they are handed a failed status, so the overflow from the
  // measuring call has to be cleared.
  status = U_ZERO_ERROR;
  // The capacity includes one unit beyond the text, which lets ICU write the terminating zero.
  u_strFromUTF8WithSub(wide, units + 1, nullptr, text, static_cast<int32_t>(bytes), kReplacement,
                       nullptr, &status);
  if (U_FAILURE(status)) {
    free(wide);
    return nullptr;
  }
  return wide;
}
