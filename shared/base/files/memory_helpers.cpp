// Memory helpers; the searches forward to the string library's MemFind and MemFindLast,
// adding the empty-pattern rule.
#include "shared/base/files/memory_helpers.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str_search.h"

// Hands out zeroed blocks, copies and frees arrays of heap texts, and searches byte buffers. The
// array functions lean on null slots: a copy starts with all slots null, so it can be freed at any
// stage of filling. The searches settle bad arguments and empty or too long patterns themselves
// and forward the rest.
void* AllocZeroed(size_t n) { return n == 0 ? nullptr : std::calloc(n, 1); }

void* CallocChecked(size_t count, size_t size) {
  if (count == 0 || size == 0) return nullptr;
  // Count and size are passed apart so that calloc can notice an overflowing product and return
  // null.
  return std::calloc(count, size);
}

void FreeStringArray(int32_t* count, char*** array) {
  // A second call ends here, since the first leaves 0 and null behind.
  if (count == nullptr || array == nullptr || *count <= 0 || *array == nullptr) return;
  FreeTextArray(*count, array);
  *count = 0;
  *array = nullptr;
}

char** DuplicateStringArray(int32_t count, const char* const* array) {
  if (count <= 0 || array == nullptr) return nullptr;
  auto** copy = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (array[i] == nullptr) continue;
    copy[i] = strdup(array[i]);
    if (copy[i] == nullptr) {
      // The full count is right even after a failure half-way: the slots not yet reached are still
      // null from calloc.
      FreeTextArray(count, &copy);
      return nullptr;
    }
  }
  return copy;
}

char* MemSearch(const char* data, int32_t length, const char* pattern, int32_t patternLength) {
  if (data == nullptr || pattern == nullptr || patternLength < 0 || length < 0) return nullptr;
  // Tested before the empty pattern; 0 in 0 passes both length checks and yields data.
  if (patternLength > length) return nullptr;
  if (patternLength == 0) return const_cast<char*>(data);
  return MemFind(data, length, pattern, patternLength);
}

char* MemSearchLast(const char* data, int32_t length, const char* pattern,
                    int32_t patternLength) {
  if (data == nullptr || pattern == nullptr || patternLength < 0 || length < 0) return nullptr;
  if (patternLength > length) return nullptr;
  // The last search also answers data for an empty pattern, not the end of the buffer.
  if (patternLength == 0) return const_cast<char*>(data);
  return MemFindLast(data, length, pattern, patternLength);
}
