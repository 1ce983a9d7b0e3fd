// IsProtectedSystemPath: the path made absolute and canonical two ways (as text, and
// through the file system's own resolution of links and ".."), each checked against the
// protected-folder list.
#include "shared/base/files/protected_paths.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/files/file_paths.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/os/program_identity.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"
#include "shared/platform/protected_folders.h"

namespace {

// An absolute path normalised, without a trailing '/' (except the root itself).
void Canonicalise(CXStr& path) {
  int32_t length = NormalisePath(path.Data());
  path.SetBytes(length, path.Data());
  while (path.GetLength() > 1 && path.LastChar() == '/') path.TruncateAtLastChar('/');
}

// The program's own folder as written and as the file system resolves it; a path below
// it (a program installed under /var/lib or /root) is the program's own data.
struct OwnFolder {
  CXStr lexical;
  CXStr physical;
};

void FindOwnFolder(OwnFolder& own) {
  const char* folder = GetRunningProgramFolder();
  if (folder == nullptr || folder[0] != '/') return;
  own.lexical.SetText(folder);
  Canonicalise(own.lexical);
  char resolved[kFsPathMax];
  if (FsResolvePath(own.lexical.GetTextOrEmpty(), resolved)) own.physical.SetText(resolved);
}

bool IsProtectedPathText(const CXStr& path, const OwnFolder& own) {
  return IsProtectedSystemFolderFor(path.GetTextOrEmpty(), own.lexical.GetTextOrEmpty()) &&
         IsProtectedSystemFolderFor(path.GetTextOrEmpty(), own.physical.GetTextOrEmpty());
}

}  // namespace

bool IsProtectedSystemPath(const char* path) {
  if (path == nullptr || *path == 0) return true;
  if (std::strlen(path) >= kFsPathMax) return true;
  char* absoluteText = MakeAbsolutePath(path);
  if (absoluteText == nullptr) return true;
  CXStr absolute(&absoluteText);  // adopts the text
  if (absolute.GetLength() == 0 || absolute.GetLength() >= static_cast<int32_t>(kFsPathMax)) {
    return true;
  }
  OwnFolder own;
  FindOwnFolder(own);
  CXStr lexical(absolute);
  Canonicalise(lexical);
  if (IsProtectedPathText(lexical, own)) return true;
  // The file system's view: links followed, ".." taken physically.
  CXStr physical;
  if (ResolveExistingPathPart(absolute.GetTextOrEmpty(), physical) && IsProtectedPathText(physical, own)) {
    return true;
  }
  if (ResolveExistingPathPart(lexical.GetTextOrEmpty(), physical) && IsProtectedPathText(physical, own)) {
    return true;
  }
  return false;
}
