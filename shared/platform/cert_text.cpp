// Certificate texts: UTF-8 <-> ANSI through UTF-16 (ICU and the code page layer).
#include "shared/platform/cert_text.h"

#include <unicode/ustring.h>

#include <climits>
#include <vector>

#include "shared/platform/code_page.h"

// Converts text in both directions by way of UTF-16, with ICU handling the UTF-8 side and the code
// page layer the ANSI side. Each ICU conversion runs twice, first without a buffer to learn the
// length, then into storage of that size. Empty, oversized and failing input all give "", so
// callers cannot tell them apart.
std::string CertTextFromUtf8(const char* bytes, size_t count) {
  if (bytes == nullptr || count == 0 || count > INT32_MAX / 2) return std::string();
  const int32_t length = static_cast<int32_t>(count);
  UErrorCode status = U_ZERO_ERROR;
  int32_t wideCount = 0;
  u_strFromUTF8(nullptr, 0, &wideCount, bytes, length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string();
  std::vector<char16_t> wide(static_cast<size_t>(wideCount) + 1);
  // The sizing call leaves an overflow error here, and ICU does nothing when entered with a
  // failure status.
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), wideCount + 1, nullptr, bytes, length, &status);
  if (U_FAILURE(status) || wideCount == 0) return std::string();
  // One byte per UTF-16 unit is enough for a single-byte code page.
  std::string text(static_cast<size_t>(wideCount), '\0');
  const int32_t written = Utf16ToAnsi(wide.data(), wideCount, text.data(), wideCount);
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

std::string CertTextToUtf8(const std::string& text) {
  // A UTF-16 unit needs at most three UTF-8 bytes, so this limit keeps utf8Count + 1 within
  // int32_t.
  if (text.empty() || text.size() > INT32_MAX / 4) return std::string();
  const int32_t length = static_cast<int32_t>(text.size());
  std::vector<char16_t> wide(text.size());
  const int32_t wideCount = AnsiToUtf16(text.data(), length, wide.data(), length);
  if (wideCount <= 0) return std::string();
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf8Count = 0;
  u_strToUTF8(nullptr, 0, &utf8Count, wide.data(), wideCount, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string();
  std::string utf8(static_cast<size_t>(utf8Count) + 1, '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), utf8Count + 1, nullptr, wide.data(), wideCount, &status);
  if (U_FAILURE(status)) return std::string();
  // Drops the terminator's byte: 0xE9 (é) gives utf8Count 2, a 3-byte buffer and a 2-byte result.
  utf8.resize(static_cast<size_t>(utf8Count));
  return utf8;
}
