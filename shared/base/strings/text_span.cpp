// CTextSpan: see text_span.h.
#include "shared/base/strings/text_span.h"

#include <climits>
#include <cstdlib>
#include <cstring>

CTextSpan::~CTextSpan() {
  if (owned) free(data);
}

int32_t CTextSpan::SetCopy(const char* bytes, int32_t count) {
  bool terminated = count < 0;
  size_t copyLength = 0;
  if (bytes != nullptr) copyLength = terminated ? std::strlen(bytes) : static_cast<size_t>(count);
  char* copy = nullptr;
  bool failed = copyLength >= INT32_MAX;
  if (bytes != nullptr && !failed) {
    // The copy is made before the old text goes: bytes may lie inside it.
    copy = static_cast<char*>(malloc(copyLength + 1));
    failed = (copy == nullptr);
    if (copy != nullptr) {
      std::memcpy(copy, bytes, copyLength);
      copy[copyLength] = 0;
    }
  }
  if (owned) free(data);
  data = copy;
  length = copy ? static_cast<int32_t>(copyLength) : 0;
  owned = copy ? 1 : 0;
  if (failed) return -1;
  return terminated ? 0 : length;
}
