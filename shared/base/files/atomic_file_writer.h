// Replacing a whole file so that a crash never leaves it half written: the new content
// goes to a temporary file in the same folder, which is flushed to the disk and then
// renamed over the old file in one step (FsFileReplacement, shared/platform/
// file_replacement.h). This writer adds what replacing an existing file takes: its link
// followed, its permission bits kept, folders and read-only files refused.
//
// Interface (CAtomicFileWriter):
//   Begin(path[, forcedMode])  opens the temporary file; false when the target is a
//                  folder or read-only, or the temporary file cannot be made. With a
//                  forcedMode (0600 for files that hold secrets) the new file gets
//                  exactly those permission bits, whatever the old one had;
//   GetStream()    the temporary file, for callers that write through stdio;
//   Write(bytes, count)  appends; false on a short write;
//   Commit(mode)   flush, fsync, rename into place, fsync of the folder; false (and the
//                  old file untouched) on any failure. With FsRenameMode::kNoReplace an
//                  existing file is not replaced (and the commit fails);
//   Discard()      removes the temporary file; the destructor discards what was not
//                  committed.
//
// The new file keeps the permission bits of the file it replaces; a new file gets those
// of fopen (0666 narrowed by the umask). A path that is a symbolic link has the file it
// points to replaced, so links that an administrator set up survive.
//
// Security: the temporary name is random and created exclusively (named as temp_names.h
// names them) in the target's own folder, so the rename never crosses file systems and
// nobody can slip a file under the name in between.
#ifndef SHARED_BASE_FILES_ATOMIC_FILE_WRITER_H
#define SHARED_BASE_FILES_ATOMIC_FILE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "shared/platform/file_replacement.h"
#include "shared/platform/file_system.h"

class CAtomicFileWriter {
 public:
  CAtomicFileWriter() = default;
  ~CAtomicFileWriter();
  CAtomicFileWriter(const CAtomicFileWriter&) = delete;
  CAtomicFileWriter& operator=(const CAtomicFileWriter&) = delete;

  bool Begin(const char* path, uint32_t forcedMode = 0);
  FILE* GetStream() const { return replacement.Stream(); }
  bool Write(const void* bytes, size_t count);
  bool Commit(FsRenameMode mode = FsRenameMode::kReplace);
  void Discard();

 private:
  FsFileReplacement replacement;
};

// Replaces the file at path by the count bytes in one step; false when it could not.
bool WriteFileAtomically(const char* path, const void* bytes, size_t count);

#endif  // SHARED_BASE_FILES_ATOMIC_FILE_WRITER_H
