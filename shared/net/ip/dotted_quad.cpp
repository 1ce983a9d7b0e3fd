// Splitting dotted four-part texts and reading their leading numbers (see
// dotted_quad.h).
#include "shared/net/ip/dotted_quad.h"

#include <cstring>
#include <limits>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool SplitDottedQuad(char* text, char* parts[4]) {
  if (text == nullptr) return false;
  int32_t dots = 0;
  // The dots are counted before any byte is written, so a refused text keeps its contents; the
  // scan gives up at the fourth dot.
  for (const char* cursor = text; *cursor != 0; cursor++) {
    if (*cursor == '.' && ++dots > 3) return false;
  }
  if (dots != 3) return false;
  char* cursor = text;
  for (int32_t index = 0; index < 4; index++) {
    parts[index] = cursor;
    char* dot = strchr(cursor, '.');
    if (dot == nullptr) break;  // the fourth part runs to the end
    *dot = 0;
    cursor = dot + 1;
  }
  return true;
}

int32_t LeadingOctetNumber(const char* text) {
  if (text == nullptr || !IsDigit(*text)) return kNoOctetNumber;
  constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
  int64_t value = 0;
  for (; IsDigit(*text); text++) {
    value = value * 10 + (*text - '0');
    // Clamping after every digit keeps the next value * 10 + 9 near 2.1e10, far inside int64_t, so
    // a run of digits of any length cannot overflow.
    if (value > kLimit) value = kLimit;
  }
  return static_cast<int32_t>(value);
}
