// CStr cutting at a character of a set: CStr::CutAtLastAnyOf.
//
// Interface: see str.h. Membership in the set is strchr's, as everywhere in this library;
// only the bytes of the zero-terminated text are examined, never its terminator.
#include <cstring>

#include "shared/base/strings/str.h"

int32_t CStr::CutAtLastAnyOf(const char* set) {
  if (data == nullptr || set == nullptr) return 0;
  char* cut = nullptr;
  for (char* cursor = data; *cursor != 0; ++cursor) {
    if (strchr(set, *cursor) != nullptr) cut = cursor;
  }
  if (cut == nullptr) return 0;
  *cut = 0;
  length = static_cast<int32_t>(cut - data);
  return 0;
}
