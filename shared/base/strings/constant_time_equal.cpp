// Secret comparison without early exit (see constant_time_equal.h).
#include "shared/base/strings/constant_time_equal.h"

bool ConstantTimeEqual(const void* a, size_t aLength, const void* b, size_t bLength) {
  const auto* left = static_cast<const volatile unsigned char*>(a);
  const auto* right = static_cast<const volatile unsigned char*>(b);
  unsigned int difference = aLength == bLength ? 0U : 1U;
  // Walk b whole; a's bytes are read only inside its own length.
  for (size_t index = 0; index < bLength; index++) {
    const unsigned char leftByte = index < aLength ? left[index] : 0;
    difference |= static_cast<unsigned int>(leftByte ^ right[index]);
  }
  return difference == 0;
}
