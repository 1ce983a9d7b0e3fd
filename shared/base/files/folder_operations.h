// Folder-wide operations as free functions over a directory scan (directory_scan.h).
//
// Interface:
//   DeleteFolderEntriesOlderThan(folder, ageSeconds)  deletes the folder's entries older
//       than the age (all of them for -1), sub-folder trees included; false for an
//       empty or protected folder;
//   RemoveFolderTree(folder)                           deletes everything inside and the
//       folder itself; false for a null or empty folder, a protected one, or when the
//       folder could not be removed;
//   GetFolderStats(folder, recursive, &newest, &count, &size) -> total size
//       the sizes of the files added up (64-bit), the newest file write time, and the
//       number of items visited (files, folders and the folder itself); each output is
//       written when its pointer is given;
//   FindFileInFolder(pattern, folder, recursive) -> new text or null
//       the path of the first matching file in listing order, sub-folders searched depth
//       first when recursive; malloc'ed, the caller frees it.
//
// Security: the deletes refuse the root and the protected system folders
// (IsProtectedSystemPath) however the folder is written, and never follow a symbolic
// link out of the tree.
#ifndef SHARED_BASE_FILES_FOLDER_OPERATIONS_H
#define SHARED_BASE_FILES_FOLDER_OPERATIONS_H

#include <cstdint>

#include "shared/base/time/time_value.h"

bool DeleteFolderEntriesOlderThan(const char* folder, int64_t ageSeconds);

bool RemoveFolderTree(const char* folder);

int64_t GetFolderStats(const char* folder, bool recursive, TimeValue* newest, int32_t* count,
                       int64_t* size);

char* FindFileInFolder(const char* pattern, const char* folder, bool recursive);

#endif  // SHARED_BASE_FILES_FOLDER_OPERATIONS_H
