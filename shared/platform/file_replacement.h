// Replacing a whole file in one step, so that a crash never leaves it half written: the
// new content goes to a temporary file in the target's own folder, which is flushed to
// the disk and then renamed over the target, and the folder's entries are flushed too.
//
// Interface (FsFileReplacement):
//   Begin(target, permissions, prefix, suffix)  creates the temporary file beside target
//                  (FsCreateTempFileIn with the caller's naming rule and permissions);
//                  kNone or the creation's error. Anything under way is discarded first;
//   Stream()       the temporary file, open for writing ("wb+"), null when none;
//   Write(bytes, count)  appends; false on a short write or when nothing is under way;
//   Commit(mode)   fflush, fsync, fclose, rename over the target, fsync of the folder.
//                  kNone; kInvalid when nothing is under way; kOther when the content
//                  could not be flushed to the disk; else the rename's error (kExists
//                  when mode is kNoReplace and the target exists). On failure the
//                  temporary file is removed and the target is as it was;
//   Discard()      closes and removes the temporary file; the destructor discards what
//                  was not committed.
//
// The target is replaced as named: a caller that wants a symbolic link's file replaced
// resolves the link first. Permissions of the old file are not carried over here.
//
// Security: the temporary name is random and created exclusively in the target's folder,
// so nobody can slip a file or link under it, and the rename never crosses file systems.
#ifndef SHARED_PLATFORM_FILE_REPLACEMENT_H
#define SHARED_PLATFORM_FILE_REPLACEMENT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "shared/platform/file_system.h"

class FsFileReplacement {
 public:
  FsFileReplacement() = default;
  ~FsFileReplacement();
  FsFileReplacement(const FsFileReplacement&) = delete;
  FsFileReplacement& operator=(const FsFileReplacement&) = delete;

  FsError Begin(const char* target, uint32_t permissions, const char* prefix,
                const char* suffix);
  FILE* Stream() const { return stream.get(); }
  bool Write(const void* bytes, size_t count);
  FsError Commit(FsRenameMode mode);
  void Discard();

 private:
  FsScopedStream stream;  // the temporary file while a replacement is under way
  std::string target;
  std::string folder;    // the target's folder, with its trailing separator
  std::string tempPath;  // empty when no temporary file exists
};

#endif  // SHARED_PLATFORM_FILE_REPLACEMENT_H
