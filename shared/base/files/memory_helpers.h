// Small memory helpers of the file layer: zeroed blocks, arrays of heap texts, and byte
// pattern searches with the conventions the string code expects of them.
//
// Interface:
//   AllocZeroed(n), CallocChecked(count, size)   zero-filled malloc'ed blocks; null for
//                                                a zero size or when memory runs out;
//   FreeStringArray(&count, &array)              frees the texts and the array;
//   DuplicateStringArray(count, array)           a deep copy;
//   MemSearch, MemSearchLast                     first / last occurrence of a byte
//                                                pattern in a buffer.
//
// Texts in the arrays come from the C heap (malloc/strdup) and are freed with free(),
// so that they can pass to and from strings and lists.
#ifndef SHARED_BASE_FILES_MEMORY_HELPERS_H
#define SHARED_BASE_FILES_MEMORY_HELPERS_H

#include <cstddef>
#include <cstdint>

void* AllocZeroed(size_t n);
void* CallocChecked(size_t count, size_t size);

// Frees every non-null text among the first *count and the array; *count := 0,
// *array := null. Nothing happens when *count is not positive or *array is null.
void FreeStringArray(int32_t* count, char*** array);

// A new malloc'ed array of count texts, each a malloc'ed copy (null stays null); null
// when count is not positive, the array is null, or memory runs out (nothing leaks).
char** DuplicateStringArray(int32_t count, const char* const* array);

// First / last occurrence of the pattern in the buffer (the last tries the start
// positions from length - patternLength down to 0). An empty pattern is found at data;
// null when the pattern is longer than the buffer or an argument is null.
char* MemSearch(const char* data, int32_t length, const char* pattern, int32_t patternLength);
char* MemSearchLast(const char* data, int32_t length, const char* pattern,
                    int32_t patternLength);

#endif  // SHARED_BASE_FILES_MEMORY_HELPERS_H
