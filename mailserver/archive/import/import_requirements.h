// What an importer needs of its machine before it can run: an external program it starts
// (found as execvp finds it) and a folder it may write and delete in.
//
// Interface: IsProgramOnPath(program) -> true when a path names an executable file, or a
//   name is an executable file in one of PATH's folders;
//   TestFolderWrite(folder) -> kFolderWritable, kFolderNotWritable (the test file was not
//   made) or kFolderNotDeletable (it could not be removed again).
//
// The test file has a random name of its own, so that no user's file in the folder is
// overwritten or deleted by the test.
#ifndef MAILSERVER_ARCHIVE_IMPORT_IMPORT_REQUIREMENTS_H
#define MAILSERVER_ARCHIVE_IMPORT_IMPORT_REQUIREMENTS_H

#include <cstdint>

inline constexpr int32_t kFolderWritable = 0;
inline constexpr int32_t kFolderNotWritable = 1;
inline constexpr int32_t kFolderNotDeletable = 2;

bool IsProgramOnPath(const char* program);
int32_t TestFolderWrite(const char* folder);

#endif  // MAILSERVER_ARCHIVE_IMPORT_IMPORT_REQUIREMENTS_H
