// Creating folders: one folder, or every missing folder of a path.
//
// Interface:
//   MakeDirectory(path, mode)         one folder; true when it was created;
//   CreateDirectoryPath(path, mode)   every missing folder of the path, outermost first;
//                                     true when the whole chain exists as folders.
//
// Folders are created with the given permission bits (0700 by default and throughout
// the system, so that mail and settings stay private to the program's account; the
// process's umask can only narrow them). '\\' and '/' both separate parts; empty parts
// and one leading "./" are skipped.
#ifndef SHARED_BASE_FILES_DIRECTORIES_H
#define SHARED_BASE_FILES_DIRECTORIES_H

#include <cstdint>

inline constexpr uint32_t kPrivateFolderMode = 0700;

bool MakeDirectory(const char* path, uint32_t mode = kPrivateFolderMode);

// A null or empty path answers false; a path made only of separators names the root,
// which exists (true). Each part is checked (an existing folder is passed) or created;
// the walk stops at the first part that is neither, for example an existing file.
bool CreateDirectoryPath(const char* path, uint32_t mode = kPrivateFolderMode);

#endif  // SHARED_BASE_FILES_DIRECTORIES_H
