// Copying one file, in place of CopyFile and the copy options the system layers on it.
//
// Interface:
//   CopyFileContents(from, to, overwrite) -> CopyOutcome
//       the copy itself: the target is written under a temporary name in its folder and
//       renamed into place (so a reader never sees half a copy), with the source's
//       permission bits and its access and write times. kTargetExists (target left as it
//       was) when the target exists and overwrite is off; kFailed when the source is not
//       a readable regular file, the target is a folder, a read-only file or the source
//       itself, or writing fails. stopped (when given) is asked between blocks: a copy
//       that runs on a worker thread ends at once, kFailed and nothing in place, when its
//       owner stops.
//   CopyFileWithOptions(from, to, modeText, createFolder, clearReadOnly, overwrite,
//                       folderMode) -> true when copied, or when the target already
//       existed and overwrite is off (the target is then left unchanged); false otherwise.
//       createFolder: the folder part of `to` is created (folderMode) when it cannot be
//       read, followed by a 50 ms pause; clearReadOnly: a read-only target loses that
//       state first. modeText is not used.
#ifndef SHARED_BASE_FILES_FILE_COPY_H
#define SHARED_BASE_FILES_FILE_COPY_H

#include <cstdint>
#include <functional>

class CXStr;

enum class CopyOutcome { kCopied, kTargetExists, kFailed };

CopyOutcome CopyFileContents(const char* from, const char* to, bool overwrite,
                             const std::function<bool()>& stopped = {});

bool CopyFileWithOptions(const char* from, const char* to, const char* modeText,
                         bool createFolder, bool clearReadOnly, bool overwrite,
                         uint32_t folderMode);

// The folder part of a path (up to its last '/' or '\\', without it) into out; false
// when the path has no folder part. Shared by the copy and move preparations.
bool GetFolderPart(const char* path, CXStr& out);

// The preparation of copies and moves: with createFolder the target's folder is created
// when it cannot be read (pauseAfterCreate: then a 50 ms pause); with clearReadOnly a
// read-only target loses that state.
void PrepareTransferTarget(const char* to, bool createFolder, bool clearReadOnly,
                           uint32_t folderMode, bool pauseAfterCreate);

#endif  // SHARED_BASE_FILES_FILE_COPY_H
