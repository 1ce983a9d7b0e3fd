// Test helper: the bytes a CStr holds, as a std::string a test compares and prints
// (embedded zero bytes included, an empty string for a null text).
//
// Interface: StrBytes(text) -> its GetLength() bytes.
#ifndef SHARED_BASE_TESTING_STR_BYTES_H
#define SHARED_BASE_TESTING_STR_BYTES_H

#include <cstddef>
#include <string>

#include "shared/base/strings/str.h"

inline std::string StrBytes(const CStr& text) {
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

#endif  // SHARED_BASE_TESTING_STR_BYTES_H
