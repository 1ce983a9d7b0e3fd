// File deletion through the funnel.
#include "shared/base/files/file_delete.h"

#include "shared/base/files/file_copy.h"
#include "shared/base/files/temp_names.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"

// Removes files through the Fs layer and turns its error codes into a bool; a null or empty path
// fails before any call is made. The route by a temporary name first looks at the entry itself, so
// that a folder is refused, then reserves a name in the same folder, renames onto it and removes
// the result.
bool DeleteFileIfExists(const char* path) {
  return path != nullptr && *path != 0 && FsRemoveFile(path) == FsError::kNone;
}

bool DeleteFileSafely(const char* path, int32_t, bool viaTemporary) {
  if (path == nullptr || *path == 0) return false;
  if (viaTemporary) {
    FileStatus status;
    if (FsLinkStat(path, &status) != FsError::kNone || IsDirectoryMode(status.mode)) {
      return false;
    }
    CXStr folder;
    // When no folder part is found, a leading separator selects the root and anything else the
    // current folder, so "name" uses ".".
    if (!GetFolderPart(path, folder)) folder.SetText(path[0] == '/' || path[0] == '\\' ? "/" : ".");
    CXStr temporary;
    // The temporary name is reserved by an empty file, which the rename replaces.
    if (MakeTempFileNameStr(temporary, folder.GetTextOrEmpty())) {
      if (FsRename(path, temporary.GetTextOrEmpty(), FsRenameMode::kReplace) == FsError::kNone) {
        return FsRemoveFile(temporary.GetTextOrEmpty()) == FsError::kNone;
      }
      // The rename failed, so the reserved empty file would otherwise stay behind; the path itself
      // is still in place for the removal below.
      FsRemoveFile(temporary.GetTextOrEmpty());
    }
  }
  return FsRemoveFile(path) == FsError::kNone;
}
