// Header values within a piece of a message file (see chunk_header.h).
#include "shared/stores/import/chunk_header.h"

#include <cstring>

#include "shared/base/strings/str_search.h"

// Picks header values out of a buffered piece of a message by plain text search, and measures how
// much of the piece is header. A value whose line feed lies beyond the piece is cut at the piece's
// end.
CStr FindChunkHeader(const char* chunk, int32_t length, const char* name) {
  CStr value;
  const auto nameLength = static_cast<int32_t>(std::strlen(name));
  const char* found = MemFindNoCase(chunk, length, name, nameLength);
  if (found == nullptr) return value;
  const char* start = found + nameLength;
  const char* end = chunk + length;
  const auto* lineEnd = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
  value.SetBytes(static_cast<int32_t>((lineEnd != nullptr ? lineEnd : end) - start), start);
  value.TrimAny(" \t\r\n");
  return value;
}

// ended is only ever set to true, so the caller must clear it first. The length includes the line
// feed of the last header line but not the empty line: "A: b\n\n" gives 5.
int32_t ChunkHeaderLength(const char* chunk, int32_t length, bool& ended) {
  for (int32_t index = 0; index + 1 < length; index++) {
    if (chunk[index] != '\n') continue;
    if (chunk[index + 1] == '\n' || (chunk[index + 1] == '\r' && index + 2 < length && chunk[index + 2] == '\n')) {
      ended = true;
      return index + 1;
    }
  }
  return length;
}
