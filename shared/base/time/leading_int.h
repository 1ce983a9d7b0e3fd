// LeadingInt: the decimal value at the start of a text as the C library's atoi reads it
// (leading white space, an optional sign, digits up to the first other byte), except
// that a value beyond the 32-bit range saturates at its limit instead of being undefined.
//
// Security: the date parsers call it on pieces of mail headers and form fields, where a
// run of digits of any length may arrive.
#ifndef SHARED_BASE_TIME_LEADING_INT_H
#define SHARED_BASE_TIME_LEADING_INT_H

#include <cstdint>
#include <cstdlib>
#include <limits>

inline int32_t LeadingInt(const char* text) {
  if (text == nullptr) return 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

#endif  // SHARED_BASE_TIME_LEADING_INT_H
