// Text replacement: the replace-all engine StrReplaceAllInBuffer and CStr's members
// built on it (ReplaceAll*, RemoveAllNoCase, AppendReplacingAll*).
//
// Interface: see str_edit.h and str.h.
//
// Invariants of the engine: occurrences are found in the zero-terminated content and
// only those that lie wholly inside the counted length are replaced; the search resumes
// behind each replaced occurrence in all cases, so output is never rescanned and
// overlapping occurrences count once. Texts handed in that lie inside the buffer being
// edited are copied first, because the edit moves the bytes under them.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"

namespace {

bool PointsInto(const void* bytes, const char* block, int64_t blockSize) {
  const char* p = static_cast<const char*>(bytes);
  return p != nullptr && block != nullptr && p >= block && p < block + blockSize;
}

// The next occurrence at or behind `from` that ends by `end`, or null.
char* NextOccurrence(char* block, int32_t end, int32_t from, const char* oldText,
                     int32_t oldLength, CStr::SearchRoutine search) {
  char* hit = search(block + from, oldText);
  if (hit == nullptr || hit < block + from) return nullptr;
  if (hit - block > static_cast<int64_t>(end) - oldLength) return nullptr;
  return hit;
}

struct Replacement {
  const char* oldText;
  int32_t oldLength;
  const char* newText;
  int32_t newLength;
  CStr::SearchRoutine search;
};

int32_t CountOccurrences(char* content, int32_t length, const Replacement& replacement) {
  int32_t occurrences = 0;
  int32_t from = 0;
  while (char* hit = NextOccurrence(content, length, from, replacement.oldText,
                                    replacement.oldLength, replacement.search)) {
    ++occurrences;
    from = static_cast<int32_t>(hit - content) + replacement.oldLength;
  }
  return occurrences;
}

// One forward pass over the content, which lies at block[shift, end) with its zero at
// block[end]; the result is written from block[0]. The write cursor never passes the
// read cursor: a shorter replacement falls behind it, and a longer one starts `shift`
// bytes behind it, shift being the total growth. So the bytes still to be searched are
// never touched. Sets *newLength; answers the number of replacements.
int32_t ReplaceForward(char* block, int32_t shift, int32_t end, const Replacement& replacement,
                       int32_t* newLength) {
  int32_t read = shift;
  int32_t write = 0;
  int32_t replaced = 0;
  while (char* hit = NextOccurrence(block, end, read, replacement.oldText, replacement.oldLength,
                                    replacement.search)) {
    int32_t position = static_cast<int32_t>(hit - block);
    std::memmove(block + write, block + read, static_cast<size_t>(position - read));
    write += position - read;
    if (replacement.newLength > 0) {
      std::memcpy(block + write, replacement.newText,
                  static_cast<size_t>(replacement.newLength));
    }
    write += replacement.newLength;
    read = position + replacement.oldLength;
    ++replaced;
  }
  std::memmove(block + write, block + read, static_cast<size_t>(end - read));
  write += end - read;
  block[write] = 0;
  *newLength = write;
  return replaced;
}

}  // namespace

char* StrFindExact(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  return const_cast<char*>(std::strstr(text, pattern));
}

int32_t StrReplaceAllInBuffer(int32_t* length, char** buffer, int32_t* capacity,
                              int32_t oldLength, const char* oldText, int32_t newLength,
                              const char* newText, CStr::SearchRoutine search) {
  if (length == nullptr || buffer == nullptr || *buffer == nullptr || capacity == nullptr ||
      oldText == nullptr || oldLength <= 0 || *length < 0) {
    return 0;
  }
  if (newText == nullptr || newLength < 0) newLength = 0;
  if (search == nullptr) search = StrFindExact;

  // Our own bytes as search or replacement text would shift while we edit: copy them.
  int64_t blockSize = *capacity > *length ? *capacity : static_cast<int64_t>(*length) + 1;
  CStr oldCopy;
  CStr newCopy;
  if (PointsInto(oldText, *buffer, blockSize)) {
    oldCopy.AssignCString(oldText);
    if (oldCopy.GetData() == nullptr) return 0;
    oldText = oldCopy.GetData();
  }
  if (newLength > 0 && PointsInto(newText, *buffer, blockSize)) {
    if (newCopy.SetBytes(newLength, newText) != newLength) return 0;
    newText = newCopy.GetData();
  }

  Replacement replacement{oldText, oldLength, newText, newLength, search};
  if (newLength <= oldLength) {
    return ReplaceForward(*buffer, 0, *length, replacement, length);
  }
  // Longer: grow the block once, move the content up by the total growth, then replace
  // forward from the start of the block.
  int32_t occurrences = CountOccurrences(*buffer, *length, replacement);
  if (occurrences == 0) return 0;
  int64_t growth = static_cast<int64_t>(occurrences) * (newLength - oldLength);
  int64_t needed = *length + growth + 1;
  if (needed >= INT32_MAX) return 0;
  if (needed > *capacity) {
    char* grown = static_cast<char*>(realloc(*buffer, static_cast<size_t>(needed)));
    if (grown == nullptr) return 0;
    *buffer = grown;
    *capacity = static_cast<int32_t>(needed);
  }
  std::memmove(*buffer + growth, *buffer, static_cast<size_t>(*length) + 1);
  int32_t shift = static_cast<int32_t>(growth);
  return ReplaceForward(*buffer, shift, shift + *length, replacement, length);
}

// --- CStr members -------------------------------------------------------------------------

int32_t CStr::ReplaceAllBytesWithLength(int32_t oldLength, const char* oldText,
                                        int32_t newLength, const char* newText,
                                        SearchRoutine search) {
  if (data == nullptr) return 0;
  return StrReplaceAllInBuffer(&length, &data, &capacity, oldLength, oldText, newLength,
                               newText, search);
}

int32_t CStr::ReplaceAllWithLength(int32_t oldLength, const char* oldText, const char* newText,
                                   SearchRoutine search) {
  int32_t newLength = newText ? static_cast<int32_t>(std::strlen(newText)) : 0;
  return ReplaceAllBytesWithLength(oldLength, oldText, newLength, newText, search);
}

int32_t CStr::ReplaceAll(const char* oldText, const char* newText) {
  return ReplaceAllUsing(oldText, newText, StrFindExact);
}

int32_t CStr::ReplaceAllUsing(const char* oldText, const char* newText, SearchRoutine search) {
  int32_t oldLength = oldText ? static_cast<int32_t>(std::strlen(oldText)) : 0;
  return ReplaceAllWithLength(oldLength, oldText, newText, search);
}

int32_t CStr::RemoveAllNoCase(int32_t count, const char* pattern) {
  if (data == nullptr || pattern == nullptr || count <= 0) return length;
  CStr own;
  if (PointsInto(pattern, data, capacity)) {
    if (own.SetBytes(count, pattern) != count) return length;
    pattern = own.GetData();
  }
  int32_t read = 0;
  int32_t write = 0;
  while (char* hit = MemFindNoCase(data + read, length - read, pattern, count)) {
    int32_t position = static_cast<int32_t>(hit - data);
    std::memmove(data + write, data + read, static_cast<size_t>(position - read));
    write += position - read;
    read = position + count;
  }
  std::memmove(data + write, data + read, static_cast<size_t>(length - read));
  length = write + (length - read);
  data[length] = 0;
  return length;
}

int32_t CStr::AppendReplacingAll(const char* text, const char* oldText, const char* newText) {
  int32_t oldLength = oldText ? static_cast<int32_t>(std::strlen(oldText)) : 0;
  int32_t newLength = newText ? static_cast<int32_t>(std::strlen(newText)) : 0;
  return AppendReplacingAllBytes(text, oldLength, oldText, newLength, newText);
}

int32_t CStr::AppendReplacingAllBytes(const char* text, int32_t oldLength, const char* oldText,
                                      int32_t newLength, const char* newText) {
  if (text == nullptr) return 0;
  size_t textLength = std::strlen(text);
  if (textLength >= INT32_MAX) return 0;
  return AppendReplacingAllInBytes(static_cast<int32_t>(textLength), text, oldLength, oldText,
                                   newLength, newText);
}

int32_t CStr::AppendReplacingAllInBytes(int32_t count, const char* bytes, int32_t oldLength,
                                        const char* oldText, int32_t newLength,
                                        const char* newText) {
  if (bytes == nullptr || count <= 0) return 0;
  if (newText == nullptr || newLength < 0) newLength = 0;
  // Appending may move our buffer: texts that lie in it are copied first.
  CStr bytesCopy;
  CStr oldCopy;
  CStr newCopy;
  if (PointsInto(bytes, data, capacity)) {
    if (bytesCopy.SetBytes(count, bytes) != count) return 0;
    bytes = bytesCopy.GetData();
  }
  if (oldLength > 0 && PointsInto(oldText, data, capacity)) {
    if (oldCopy.SetBytes(oldLength, oldText) != oldLength) return 0;
    oldText = oldCopy.GetData();
  }
  if (newLength > 0 && PointsInto(newText, data, capacity)) {
    if (newCopy.SetBytes(newLength, newText) != newLength) return 0;
    newText = newCopy.GetData();
  }

  const int32_t start = length;
  int64_t expected = start;
  int32_t read = 0;
  bool complete = true;
  while (complete && oldText != nullptr && oldLength > 0) {
    const char* hit = MemFind(bytes + read, count - read, oldText, oldLength);
    if (hit == nullptr) break;
    int32_t piece = static_cast<int32_t>(hit - bytes) - read;
    expected += piece + newLength;
    AppendBytes(piece, bytes + read);
    AppendBytes(newLength, newText);
    complete = (length == expected);
    read += piece + oldLength;
  }
  if (complete) {
    expected += count - read;
    AppendBytes(count - read, bytes + read);
    complete = (length == expected);
  }
  if (!complete) {
    // A partly replaced text would be wrong data: take back what was appended.
    length = start;
    if (data) data[length] = 0;
    return 0;
  }
  return length - start;
}
