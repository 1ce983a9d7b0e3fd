// Whole files: reading a file into one buffer and writing one from a buffer (both with
// the optional version line of version_line.h), file checksums, line reading, and small
// operations on a file's times and length.
//
// Interface:
//   ReadFileData(path, &buffer, &major, &minor, modeText) -> content length
//   ReadFileToStr(path, &major, &minor, modeText)         -> new CStr
//   WriteFileData(path, length, data, modeText, major, minor) -> data bytes written
//   FileCrc16(path), FileCrc32(path)                       -> checksums of the content
//   ReadLineNoNewline(buffer, size, stream)                -> buffer, or null at the end
//   TouchFile(path)                                        -> the write time becomes now
//   SetFileTimes(path, time)                               -> 0 or -1
//   SetOpenFileLength(stream, length)                      -> true on success
//
// Writing with a mode that begins with 'w' replaces the file in one step (a temporary
// file in the same folder, flushed to the disk, renamed into place: atomic_file_writer.h),
// so a crash leaves either the old or the new content, never a mixture; other modes
// ("ab", "rb+") write in place as the mode says.
//
// Whole-file buffers hold at most INT32_MAX - 2 bytes of content (their length is a
// 32-bit count); a longer file is refused rather than cut short.
#ifndef SHARED_BASE_FILES_WHOLE_FILES_H
#define SHARED_BASE_FILES_WHOLE_FILES_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "shared/base/time/time_value.h"

class CStr;

// Reads the whole file (opened with modeText, "rb" when null). With major given, a
// version line at the head is recognised, reported (1.0 when there is none) and left
// out of the content; without, nothing is looked for. With buffer given, *buffer
// receives a new malloc'ed block of the content plus a terminating zero (the caller
// frees it) and the answer is the number of content bytes stored; without, the answer
// is the content length. 0 and a null buffer when the path is empty, the file cannot be
// opened, is not a regular file, or is too long.
int32_t ReadFileData(const char* path, char** buffer, int32_t* major, int32_t* minor,
                     const char* modeText);

// ReadFileData adopted by a new string; an unreadable file gives an empty string. Null
// only when the string itself cannot be made.
std::unique_ptr<CStr> ReadFileToStr(const char* path, int32_t* major, int32_t* minor,
                                    const char* modeText);

// Writes "Ver<major>.<minor>\n" (unless the version is 1.0), then the data. Answers
// length when everything was written (and, for 'w' modes, is in place), else 0. 0 also
// for an empty path, null data or a length that is not positive.
int32_t WriteFileData(const char* path, int32_t length, const void* data,
                      const char* modeText, int32_t major, int32_t minor);

// Crc16 / Crc32 (shared/base/checksum/crc.h) of the file's bytes; 0 when no string could
// be made (an unreadable file checks as empty).
uint32_t FileCrc16(const char* path);
uint32_t FileCrc32(const char* path);

// fgets, then the line end is removed: a final '\n' and a '\r' before it. A last line
// without a line end is kept whole. Null at the end of the file or on bad arguments.
char* ReadLineNoNewline(char* buffer, int32_t size, FILE* stream);

// Reads the first byte and writes it back in place: the write time changes, the content
// does not. An empty file is left as it is (false); false when it cannot be opened.
bool TouchFile(const char* path);

// Sets the last-access and last-write times of an existing path; 0, or -1 on failure.
int32_t SetFileTimes(const char* path, TimeValue time);

// Sets the length of an open file; -1 means its current position.
bool SetOpenFileLength(FILE* stream, int64_t length);

#endif  // SHARED_BASE_FILES_WHOLE_FILES_H
