// The confined target of an extracted archive entry: name checks, folder creation that
// never follows a link below the target folder, and the exclusive or truncating open.
#include "shared/base/archive/extraction_target.h"

#include <cstring>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_copy.h"
#include "shared/platform/file_system.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Creates each missing folder of relative (separators '/') below root, which exists.
// A part that is a symbolic link or a file stops the walk: a link planted below the
// target folder must not carry the extraction elsewhere.
bool CreateFoldersBelow(const CXStr& root, const char* relative) {
  CXStr accumulated(root);
  const char* cursor = relative;
  while (*cursor != 0) {
    const char* end = cursor;
    while (*end != 0 && *end != '/') ++end;
    if (*end == 0) break;  // the last part is the file itself
    accumulated.AppendBytes(static_cast<int32_t>(end - cursor), cursor);
    FileStatus status;
    FsError error = FsLinkStat(accumulated.GetTextOrEmpty(), &status);
    if (error == FsError::kNotFound) {
      error = FsMakeDirectory(accumulated.GetTextOrEmpty(), kPrivateFolderMode);
      if (error == FsError::kExists) error = FsLinkStat(accumulated.GetTextOrEmpty(), &status);
      else if (error == FsError::kNone) status.mode = kFileTypeDirectory;
    }
    if (error != FsError::kNone || !IsDirectoryMode(status.mode)) return false;
    accumulated.AppendChar('/');
    cursor = end + 1;
  }
  return true;
}

// True when the canonical form of folder lies at or below the canonical root.
bool IsResolvedBelow(const char* root, const char* folder) {
  char resolvedRoot[kFsPathMax];
  char resolvedFolder[kFsPathMax];
  if (!FsResolvePath(root, resolvedRoot) || !FsResolvePath(folder, resolvedFolder)) return false;
  const size_t rootLength = strlen(resolvedRoot);
  if (strncmp(resolvedRoot, resolvedFolder, rootLength) != 0) return false;
  return resolvedFolder[rootLength] == 0 || resolvedFolder[rootLength] == '/' ||
         (rootLength == 1 && resolvedRoot[0] == '/');
}

}  // namespace

bool IsSafeEntryName(const char* name) {
  if (name == nullptr || *name == 0 || IsSeparator(*name)) return false;
  // "C:..." would name a drive on the system the archive came from.
  if (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':') return false;
  const char* part = name;
  while (*part != 0) {
    const char* end = part;
    while (*end != 0 && !IsSeparator(*end)) ++end;
    const size_t length = static_cast<size_t>(end - part);
    if ((length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.')) {
      return false;
    }
    if (*end == 0) break;
    part = end + 1;
  }
  return true;
}

int32_t OpenExtractionTarget(const char* folder, const char* name, bool overwrite,
                             ExtractionTarget* target) {
  target->descriptor = -1;
  if (!IsSafeEntryName(name)) return kArchiveCannotCreateOutput;
  CXStr root(folder != nullptr && *folder != 0 ? folder : "./");
  root.EnsureTrailingBackslash();
  CXStr relative(name);
  relative.ReplaceAll("\\", "/");
  target->path.Assign(root);
  target->path.AppendStr(relative);

  // The target folder itself is made too, so that extracting into a new folder works
  // whether or not the entry's name has folders.
  if (!FsCanRead(root.GetTextOrEmpty())) CreateDirectoryPath(root.GetTextOrEmpty());
  if (!CreateFoldersBelow(root, relative.GetTextOrEmpty())) return kArchiveCannotCreateOutput;
  CXStr parent;
  if (!GetFolderPart(target->path.GetTextOrEmpty(), parent) ||
      !IsResolvedBelow(root.GetTextOrEmpty(), parent.GetTextOrEmpty())) {
    return kArchiveCannotCreateOutput;
  }
  if (relative.LastChar() == '/') return kArchiveOk;  // a folder entry

  uint32_t flags = kFsOpenWrite | kFsOpenCreate | kFsOpenNoFollow;
  flags |= overwrite ? kFsOpenTruncate : kFsOpenExclusive;
  FsError error = FsError::kNone;
  target->descriptor = FsOpenDescriptor(target->path.GetTextOrEmpty(), flags, 0600, &error);
  if (target->descriptor >= 0) return kArchiveOk;
  return !overwrite && error == FsError::kExists ? kArchiveTargetExists
                                                 : kArchiveCannotCreateOutput;
}
