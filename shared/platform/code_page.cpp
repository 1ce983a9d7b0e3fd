// ANSI code page (Windows-1252) <-> UTF-16 through ICU, with the calling conventions of
// MultiByteToWideChar and WideCharToMultiByte (see code_page.h).
#include "shared/platform/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

static_assert(std::is_same_v<UChar, char16_t>, "ICU must hand out UTF-16 as char16_t");

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

UConverter* OpenAnsiConverter() {
  UErrorCode status = U_ZERO_ERROR;
  // "windows-1252" is an ambiguous alias in ICU's tables (a warning, not a failure); it
  // resolves to the table that matches Windows, unassigned bytes included.
  UConverter* converter = ucnv_open(kAnsiCodePageName, &status);
  if (U_FAILURE(status)) return nullptr;
  ucnv_setSubstChars(converter, &kAnsiDefaultChar, 1, &status);
  ucnv_setFallback(converter, false);
  // Every byte of the code page is assigned, so a failing byte would be a broken table:
  // stop there rather than invent a character.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // Unassigned and illegal UTF-16 (lone surrogates) both become the substitution byte.
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                        &status);
  if (U_FAILURE(status)) {
    ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

// ICU converters keep state and must not be shared between threads.
UConverter* ThreadConverter() {
  thread_local std::unique_ptr<UConverter, ConverterCloser> converter(OpenAnsiConverter());
  return converter.get();
}

// Turns the Windows count convention into a plain count: -1 counts the text and its
// terminator; 0, counts below -1 and null inputs are errors (0).
template <typename Unit>
int32_t InputCount(const Unit* input, int32_t count) {
  if (input == nullptr || count == 0 || count < -1) return 0;
  if (count > 0) return count;
  size_t length = std::char_traits<Unit>::length(input) + 1;
  return length > INT32_MAX ? 0 : static_cast<int32_t>(length);
}

bool SizingSucceeded(UErrorCode status) {
  return U_SUCCESS(status) || status == U_BUFFER_OVERFLOW_ERROR;
}

}  // namespace

int32_t AnsiToUtf16(const char* text, int32_t byteCount, char16_t* wide, int32_t wideCapacity) {
  int32_t count = InputCount(text, byteCount);
  if (count == 0 || wideCapacity < 0 || (wideCapacity > 0 && wide == nullptr)) return 0;
  UConverter* converter = ThreadConverter();
  if (converter == nullptr) return 0;

  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = ucnv_toUChars(converter, nullptr, 0, text, count, &status);
  if (!SizingSucceeded(status)) return 0;
  if (wideCapacity == 0) return needed;
  if (needed > wideCapacity) return 0;

  status = U_ZERO_ERROR;
  int32_t written = ucnv_toUChars(converter, wide, wideCapacity, text, count, &status);
  return U_SUCCESS(status) ? written : 0;
}

int32_t Utf16ToAnsi(const char16_t* wide, int32_t wideCount, char* buffer, int32_t bufferSize) {
  int32_t count = InputCount(wide, wideCount);
  if (count == 0 || bufferSize < 0 || (bufferSize > 0 && buffer == nullptr)) return 0;
  UConverter* converter = ThreadConverter();
  if (converter == nullptr) return 0;

  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = ucnv_fromUChars(converter, nullptr, 0, wide, count, &status);
  if (!SizingSucceeded(status)) return 0;
  if (bufferSize == 0) return needed;
  if (needed > bufferSize) return 0;

  status = U_ZERO_ERROR;
  int32_t written = ucnv_fromUChars(converter, buffer, bufferSize, wide, count, &status);
  return U_SUCCESS(status) ? written : 0;
}
