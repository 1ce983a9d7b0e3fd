// Texts into and out of ICU (see icu_text.h).
#include "shared/base/calendar/icu_text.h"

#include <unicode/ucnv.h>

#include <memory>
#include <vector>

#include "shared/base/strings/xstr.h"
#include "shared/platform/code_page.h"

namespace {

constexpr char kLatin1ConverterName[] = "ISO-8859-1";

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// ICU converters keep state and must not be shared between threads.
UConverter* ThreadLatin1Converter() {
  thread_local std::unique_ptr<UConverter, ConverterCloser> converter([] {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* opened = ucnv_open(kLatin1ConverterName, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }());
  return converter.get();
}

}  // namespace

int32_t ToUnicodeString(const char* text, icu::UnicodeString& out) {
  out.remove();
  if (text == nullptr || *text == 0) return 1;
  const int32_t units = AnsiToUtf16(text, -1, nullptr, 0);
  if (units <= 1) return 1;
  std::vector<char16_t> wide(static_cast<size_t>(units));
  if (AnsiToUtf16(text, -1, wide.data(), units) == units) {
    out.setTo(wide.data(), units - 1);  // without the terminator
  }
  return 1;
}

void FromUnicodeStringLatin1(const icu::UnicodeString& text, CXStr& out) {
  out.Empty();
  UConverter* converter = ThreadLatin1Converter();
  if (converter == nullptr || text.isEmpty()) return;
  // Latin-1 is one byte per UTF-16 unit at most (a surrogate pair gives one byte).
  std::vector<char> bytes(static_cast<size_t>(text.length()) + 1);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter);
  const int32_t length = text.extract(bytes.data(), static_cast<int32_t>(bytes.size()),
                                      converter, status);
  if (U_FAILURE(status) || length < 0) return;
  out.SetBytes(length, bytes.data());
}
