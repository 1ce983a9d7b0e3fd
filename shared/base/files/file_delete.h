// Deleting files.
//
// Interface:
//   DeleteFileIfExists(path)                 true when the file existed and is gone;
//   DeleteFileSafely(path, reserved, viaTemporary)  removes the file; with viaTemporary
//       it is first renamed to a fresh temporary name in its own folder and removed
//       under that name (its own name is free at once even if the removal lags); when
//       that rename fails it is removed under its own name. True when removed.
//
// Only files and symbolic links are removed (a link, never what it points to); a folder
// is refused.
#ifndef SHARED_BASE_FILES_FILE_DELETE_H
#define SHARED_BASE_FILES_FILE_DELETE_H

#include <cstdint>

bool DeleteFileIfExists(const char* path);
bool DeleteFileSafely(const char* path, int32_t reserved, bool viaTemporary);

#endif  // SHARED_BASE_FILES_FILE_DELETE_H
