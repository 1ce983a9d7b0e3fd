// CCalLineSplitter: unfolding calendar lines in place.
#include "shared/base/calendar/cal_line_splitter.h"

#include <cstring>

namespace {

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

int32_t CCalLineSplitter::Split(const char*, const char*, const char*) {
  ClearParts();
  if (data == nullptr) return 0;
  char* const end = data + length;
  char* read = data;
  char* write = data;
  while (read < end) {
    while (read < end && IsBreak(*read)) ++read;  // empty lines give no part
    if (read == end) break;
    char* const lineStart = write;
    char* const physicalStart = read;
    const char* firstLineEnd = read;
    while (firstLineEnd < end && !IsBreak(*firstLineEnd)) ++firstLineEnd;
    const bool quotedPrintable =
        memmem(physicalStart, static_cast<size_t>(firstLineEnd - physicalStart),
               "QUOTED-PRINTABLE", 16) != nullptr;
    for (;;) {
      while (read < end && !IsBreak(*read)) *write++ = *read++;
      char* const breakStart = read;
      if (read < end && *read == '\r') ++read;
      if (read < end && *read == '\n') ++read;
      if (read < end && read > breakStart && (*read == ' ' || *read == '\t')) {
        ++read;  // a fold: the break and its one blank or tab go
        continue;
      }
      if (quotedPrintable && write > lineStart && write[-1] == '=' && read < end &&
          read > breakStart) {
        --write;  // a soft line break of quoted-printable
        continue;
      }
      break;
    }
    *write++ = 0;  // lands on a break byte (or the text's own terminating zero)
    AddPart(lineStart);
  }
  if (write < end) *write = 0;
  return GetPartCount();
}
