// Folder creation through the file-system funnel.
#include "shared/base/files/directories.h"

#include <cstring>

#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"

namespace {

uint32_t EffectiveMode(uint32_t mode) { return mode != 0 ? (mode & kPermissionMask) : 0700; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The accumulated path names a folder now: it was there or has just been made. A
// concurrent creator that wins the race still leaves a folder, which counts.
bool EnsureFolder(const char* path, uint32_t mode) {
  FileStatus status;
  if (FsStat(path, &status) == FsError::kNone) return IsDirectoryMode(status.mode);
  FsError made = FsMakeDirectory(path, mode);
  if (made == FsError::kNone) return true;
  return made == FsError::kExists && FsStat(path, &status) == FsError::kNone &&
         IsDirectoryMode(status.mode);
}

}  // namespace

bool MakeDirectory(const char* path, uint32_t mode) {
  return path != nullptr && FsMakeDirectory(path, EffectiveMode(mode)) == FsError::kNone;
}

bool CreateDirectoryPath(const char* path, uint32_t mode) {
  if (path == nullptr || *path == 0) return false;
  const char* cursor = path;
  if (cursor[0] == '.' && IsSeparator(cursor[1])) cursor += 2;
  CXStr accumulated;
  if (IsSeparator(*cursor)) accumulated.SetText("/");
  bool anyPart = false;
  while (*cursor != 0) {
    while (IsSeparator(*cursor)) ++cursor;
    if (*cursor == 0) break;
    const char* end = cursor;
    while (*end != 0 && !IsSeparator(*end)) ++end;
    int32_t before = accumulated.GetLength();
    int32_t partLength = static_cast<int32_t>(end - cursor);
    if (accumulated.AppendBytes(partLength, cursor) != before + partLength) return false;
    if (!EnsureFolder(accumulated.GetTextOrEmpty(), EffectiveMode(mode))) return false;
    accumulated.AppendChar('/');
    anyPart = true;
    cursor = end;
  }
  // Only separators: the root. "./" alone: the current folder. Both exist.
  return anyPart || accumulated.GetLength() > 0 || cursor != path;
}
