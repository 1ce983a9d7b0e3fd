// Case-insensitive prefix and substring tests on header values that may be null, shared
// by the MIME entity's source files.
#ifndef SHARED_EMAIL_MIME_MIME_MATCH_H
#define SHARED_EMAIL_MIME_MIME_MATCH_H

#include <cstdint>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

inline bool StartsNoCase(const char* text, const char* prefix) {
  if (text == nullptr) return false;
  int32_t n = static_cast<int32_t>(std::strlen(prefix));
  return AsciiStrEqualNoCaseN(text, prefix, n);
}

inline bool ContainsNoCase(const char* text, const char* pattern) {
  return text != nullptr && StrFindNoCaseN(text, pattern, static_cast<int32_t>(std::strlen(pattern))) != nullptr;
}

#endif  // SHARED_EMAIL_MIME_MIME_MATCH_H
