// CXStr cutting and in-place editing (see xstr.h): the cuts at a character or a member of
// a set, TruncateAtPtr, KeepAfterLastChar, ReplaceRange, TrimLeftChars,
// CollapseDotSegments, CompareSuffix, ReplaceAllBytes, QuoteIfSpaces and Base64Decode.
// Every member keeps the length and the terminator in step; the cuts work within the
// zero-terminated text, as the C library's searches they stand for do.
#include <cstring>

#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/xstr.h"

namespace {

int32_t TextLength(const char* text) { return static_cast<int32_t>(strlen(text)); }

}  // namespace

bool CXStr::TruncateAtLastChar(char c) {
  if (data == nullptr) return false;
  char* last = StrFindLastChar(data, c);
  if (last == nullptr) return false;
  *last = 0;
  length = static_cast<int32_t>(last - data);
  return true;
}

bool CXStr::CutAtLastAnyOf(const char* set) {
  if (data == nullptr) return false;
  char* member = StrFindLastAnyOfMb(data, set);
  if (member == nullptr) return false;
  *member = 0;
  length = static_cast<int32_t>(member - data);
  return true;
}

bool CXStr::CutAtFirstAnyOf(const char* set) {
  if (data == nullptr || set == nullptr) return false;
  size_t position = strcspn(data, set);
  if (data[position] == 0) return false;
  data[position] = 0;
  length = static_cast<int32_t>(position);
  return true;
}

int32_t CXStr::TruncateAtLastAnyOf(const char* set) {
  CutAtLastAnyOf(set);
  return length;
}

int32_t CXStr::TruncateAtPtr(const char* position) {
  if (data == nullptr || position <= data) return length;
  if (position >= data + length) {
    Empty();
    return length;
  }
  int32_t offset = static_cast<int32_t>(position - data);
  memmove(data, data + offset, static_cast<size_t>(length - offset));
  length -= offset;
  data[length] = 0;
  return length;
}

bool CXStr::KeepAfterLastChar(char c) {
  if (data == nullptr) return false;
  int32_t textLength = TextLength(data);
  // The last c with text behind it: a c that ends the text does not count.
  char* last = MemChrLast(data, textLength - 1, c);
  if (last == nullptr) return false;
  TruncateAtPtr(last + 1);
  if (LastChar() == c) {
    data[--length] = 0;
  }
  return true;
}

int32_t CXStr::ReplaceRange(int32_t position, int32_t count, int32_t newCount,
                            const void* bytes) {
  return CStr::ReplaceRange(count, position, newCount, bytes);
}

int32_t CXStr::TrimLeftChars(const char* set) {
  if (data == nullptr || set == nullptr) return length;
  int32_t leading = static_cast<int32_t>(strspn(data, set));
  if (leading > 0) TruncateAtPtr(data + leading);
  return length;
}

int32_t CXStr::CollapseDotSegments() {
  if (data == nullptr) return 0;
  length = PathRemoveDotSegmentsMb(data);
  return length;
}

int CXStr::CompareSuffix(int32_t count, const void* bytes) const {
  if (bytes == nullptr) return data == nullptr ? 0 : 1;
  if (count <= 0) return 0;
  if (length < count) return -1;
  return memcmp(data + length - count, bytes, static_cast<size_t>(count));
}

int32_t CXStr::ReplaceAllBytes(int32_t fromLength, const char* from, int32_t toLength,
                               const char* to, SearchRoutine search) {
  return ReplaceAllBytesWithLength(fromLength, from, toLength, to, search);
}

int32_t CXStr::QuoteIfSpaces(const char* text) { return CStr::QuoteIfSpaces(text); }

int32_t CXStr::Base64Decode() { return CStr::Base64Decode(nullptr); }

char* CXStr::FindLast(const char* text) const {
  if (data == nullptr || text == nullptr) return nullptr;
  return MemFindLastMb(data, length, text, TextLength(text));
}
