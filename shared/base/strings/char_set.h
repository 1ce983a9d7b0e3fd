// Membership of a byte in a character set, the rule every string routine follows.
//
// A set is a zero-terminated text, and a byte belongs to it when strchr finds it there:
// so a zero byte (the terminator) belongs to every set, and a null set holds only the
// zero byte.
#ifndef SHARED_BASE_STRINGS_CHAR_SET_H
#define SHARED_BASE_STRINGS_CHAR_SET_H

#include <cstring>

inline bool IsSetMember(char c, const char* set) {
  if (c == 0) return true;
  return set != nullptr && std::strchr(set, c) != nullptr;
}

#endif  // SHARED_BASE_STRINGS_CHAR_SET_H
