// The free functions of the multibyte text library that have no CStr-library twin (see
// mb_functions.h): MemCompare, MemReplaceCharChecked, StrMatchesPrefixThen and
// CompareDottedNumbers. The validators live in address_checks.cpp.
#include "shared/base/strings/mb_functions.h"

#include <cstring>

#include "shared/base/lists/sz_list.h"

namespace {

// Parts of dotted numbers saturate here, far beyond any version or address part.
constexpr int64_t kPartLimit = 1000000000000LL;

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Reads the leading decimal number of the part at *cursor and moves *cursor past the
// part and the '.' that ends it.
int64_t ReadDottedPart(const char** cursor) {
  const char* p = *cursor;
  int64_t number = 0;
  for (; IsDigitChar(*p); ++p) {
    if (number < kPartLimit) number = number * 10 + (*p - '0');
  }
  while (*p != 0 && *p != '.') ++p;
  if (*p == '.') ++p;
  *cursor = p;
  return number;
}

}  // namespace

int MemCompare(const void* a, const void* b, size_t count) {
  if (count == 0) return 0;
  int difference = memcmp(a, b, count);
  return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

char* MemReplaceCharChecked(int32_t count, char* buffer, char from, char to) {
  if (buffer == nullptr) return nullptr;
  MemReplaceChar(count, buffer, from, to);
  return buffer;
}

bool StrMatchesPrefixThen(const char* a, const char* b, int32_t count, char c) {
  if (a == nullptr || b == nullptr || count <= 0) return false;
  const size_t prefixLength = static_cast<size_t>(count);
  if (CompareTextNoCaseN(a, b, prefixLength) != 0) return false;
  // a may end inside the prefix (both texts then end together): it ends, so it matches.
  if (strnlen(a, prefixLength) < prefixLength) return true;
  return a[prefixLength] == c || a[prefixLength] == 0;
}

int32_t CompareDottedNumbers(const char* a, const char* b) {
  const char* left = a ? a : "";
  const char* right = b ? b : "";
  for (;;) {
    if (*left == 0 || *right == 0) {
      // The shared parts are equal: more parts make the greater text.
      return (*right != 0) - (*left != 0);
    }
    int64_t leftNumber = ReadDottedPart(&left);
    int64_t rightNumber = ReadDottedPart(&right);
    if (leftNumber != rightNumber) {
      int64_t difference = rightNumber - leftNumber;
      if (difference > INT32_MAX) return INT32_MAX;
      if (difference < -INT32_MAX) return -INT32_MAX;
      return static_cast<int32_t>(difference);
    }
  }
}
