// The optional version line at the head of a whole file: "Ver", the major number, '.',
// the minor number and a line end ("Ver2.3\n"). Version 1.0 is the default and is never
// written.
//
// Interface:
//   ParseVersionLine(bytes, count, &major, &minor) -> header length
//       0 (and version 1.0) unless the bytes begin with a complete version line: "Ver",
//       1 to 9 digits, '.', 1 to 9 digits, then LF, CR LF or CR (or the end of the
//       bytes). Only that one line end belongs to the header, so content that begins
//       with digits or blank lines is kept whole.
//   FormatVersionLine(major, minor, out, size) -> length
//       "Ver%ld.%ld\n", or 0 (nothing to write) for version 1.0.
//
// The header is judged within the first kVersionLineLookahead bytes of a file.
#ifndef SHARED_BASE_FILES_VERSION_LINE_H
#define SHARED_BASE_FILES_VERSION_LINE_H

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kVersionLineLookahead = 64;

int32_t ParseVersionLine(const char* bytes, int32_t count, int32_t* major, int32_t* minor);

int32_t FormatVersionLine(int32_t major, int32_t minor, char* out, size_t size);

#endif  // SHARED_BASE_FILES_VERSION_LINE_H
