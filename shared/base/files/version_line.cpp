// The version line of whole files, parsed strictly so that content is never taken for it.
#include "shared/base/files/version_line.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kMaximumDigits = 9;  // fits int32_t without overflow

// Reads 1 to 9 decimal digits at bytes[*position]; false when there are none or too many.
bool ReadNumber(const char* bytes, int32_t count, int32_t* position, int32_t* value) {
  int32_t digits = 0;
  int32_t number = 0;
  while (*position < count && bytes[*position] >= '0' && bytes[*position] <= '9') {
    if (++digits > kMaximumDigits) return false;
    number = number * 10 + (bytes[*position] - '0');
    ++*position;
  }
  *value = number;
  return digits > 0;
}

}  // namespace

int32_t ParseVersionLine(const char* bytes, int32_t count, int32_t* major, int32_t* minor) {
  int32_t majorValue = 1;
  int32_t minorValue = 0;
  int32_t header = 0;
  int32_t position = 3;
  int32_t parsedMajor = 0;
  int32_t parsedMinor = 0;
  if (bytes != nullptr && count > 3 && std::memcmp(bytes, "Ver", 3) == 0 &&
      ReadNumber(bytes, count, &position, &parsedMajor) && position < count &&
      bytes[position] == '.' && (++position, ReadNumber(bytes, count, &position, &parsedMinor))) {
    bool lineEnds = true;
    if (position < count && bytes[position] == '\r') {
      ++position;
      if (position < count && bytes[position] == '\n') ++position;
    } else if (position < count && bytes[position] == '\n') {
      ++position;
    } else if (position < count) {
      lineEnds = false;  // "Ver2.3x": not a version line
    }
    if (lineEnds) {
      majorValue = parsedMajor;
      minorValue = parsedMinor;
      header = position;
    }
  }
  if (major != nullptr) *major = majorValue;
  if (minor != nullptr) *minor = minorValue;
  return header;
}

int32_t FormatVersionLine(int32_t major, int32_t minor, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = 0;
  if (major == 1 && minor == 0) return 0;
  int written = std::snprintf(out, size, "Ver%ld.%ld\n", static_cast<long>(major),
                              static_cast<long>(minor));
  return written > 0 && static_cast<size_t>(written) < size ? written : 0;
}
