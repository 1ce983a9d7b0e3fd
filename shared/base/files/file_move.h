// Moving and renaming files, in place of MoveFile, MoveFileEx and the C runtime's rename.
//
// Interface:
//   MoveFileText(from, to)        moves or renames; fails when the target exists (as
//                                 MoveFile does); a file is copied and removed when the
//                                 two lie on different file systems;
//   MoveFileReplacing(from, to)   the same, replacing an existing target in one step;
//   RenameWithRetry(from, to)     MoveFileText, tried again up to 25 times 10 ms apart
//                                 while the failure may pass (a busy file);
//   MoveFileWithOptions(from, to, modeText, createFolder, clearReadOnly, overwrite)
//                                 true when moved, or when the target already existed
//                                 and overwrite is off (nothing is moved then); false
//                                 otherwise. createFolder: the target's folder is
//                                 created when missing; clearReadOnly: a read-only
//                                 target loses that state first (a read-only target is
//                                 never replaced). modeText is not used.
//
// Every answer is true on success. A replaced target is swapped in by the rename itself,
// so it never goes missing when the move fails.
#ifndef SHARED_BASE_FILES_FILE_MOVE_H
#define SHARED_BASE_FILES_FILE_MOVE_H

bool MoveFileText(const char* from, const char* to);
bool MoveFileReplacing(const char* from, const char* to);
bool RenameWithRetry(const char* from, const char* to);
bool MoveFileWithOptions(const char* from, const char* to, const char* modeText,
                         bool createFolder, bool clearReadOnly, bool overwrite);

#endif  // SHARED_BASE_FILES_FILE_MOVE_H
