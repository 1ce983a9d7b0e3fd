// Temporary files created under a fresh random name, exclusively, in a given folder: the
// one place where the system makes a name nobody can predict and claims it on the disk.
//
// Interface:
//   FsCreateTempFileIn(folder, prefix, suffix, permissions, path, &error)
//       creates a new file named folder + ('/' unless the folder ends with a separator) +
//       prefix + sixteen lower-case hexadecimal digits + suffix, and answers its
//       descriptor, open for reading and writing; the name goes into path (kFsPathMax
//       bytes). -1 on failure, path emptied and *error set (error may be null).
//
// Each caller keeps its own naming rule through prefix and suffix, so that what it
// recognises as its leftovers stays its own.
//
// Security: the digits come from the operating system's random source; the file is
// created with O_CREAT|O_EXCL|O_NOFOLLOW and the given permissions (narrowed by the
// umask), so a file or link planted under the name is never opened or followed. A name
// that exists already is replaced by another random one, up to kFsTempNameTries times.
#ifndef SHARED_PLATFORM_TEMP_FILE_H
#define SHARED_PLATFORM_TEMP_FILE_H

#include <cstdint>

#include "shared/platform/file_system.h"

// A name that exists already is most likely a file left over, not a collision of 64
// random bits; a few tries are plenty.
inline constexpr int kFsTempNameTries = 16;

// *error: kInvalid for a null or empty folder or a null path buffer; kNameTooLong when
// the name does not fit kFsPathMax; kOther when the random source cannot be read;
// kExists when every try met an existing name; else the error of the open (kNotFound
// for a missing folder, kAccessDenied ...).
int FsCreateTempFileIn(const char* folder, const char* prefix, const char* suffix,
                       uint32_t permissions, char* path, FsError* error);

#endif  // SHARED_PLATFORM_TEMP_FILE_H
