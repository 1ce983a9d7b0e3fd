// Test helper: one conversion through a CCharsetConverter with std::string in and out.
//
// Interface: ConvertText(converter, from, to, bytes) -> {result, bytes, hasBuffer};
// Ucs2Unit(codePoint) -> the two little-endian bytes of a UCS-2 unit.
#ifndef SHARED_EMAIL_TESTING_CONVERT_TEXT_H
#define SHARED_EMAIL_TESTING_CONVERT_TEXT_H

#include <cstdlib>
#include <string>

#include "shared/email/charsets/charset_converter.h"

struct ConvertedText {
  int32_t result;
  std::string bytes;
  bool hasBuffer;
};

inline ConvertedText ConvertText(CCharsetConverter& converter, int32_t from, int32_t to,
                                 const std::string& input) {
  char* output = nullptr;
  int32_t length = 0;
  const int32_t result = converter.Convert(from, to, input.data(),
                                           static_cast<int32_t>(input.size()), &output, &length);
  ConvertedText converted{result, output != nullptr ? std::string(output, length) : std::string(),
                          output != nullptr};
  free(output);
  return converted;
}

inline std::string Ucs2Unit(uint32_t codePoint) {
  return {static_cast<char>(codePoint & 0xFF), static_cast<char>(codePoint >> 8)};
}

#endif  // SHARED_EMAIL_TESTING_CONVERT_TEXT_H
