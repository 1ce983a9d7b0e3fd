// Path confinement: named-parts test and the file system's view of where a path leads.
#include "shared/base/files/path_confinement.h"

#include <cstring>

#include "shared/base/files/file_paths.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"

namespace {

// Decides whether a path stays inside a folder, first by its text and then by where the file
// system says it leads. IsPlainRelativePath looks at the text alone. ResolvesInsideFolder makes
// both paths absolute, resolves the folder in full and the path as far as it exists, and compares
// the results. CXStr's length is set again after NormalisePath, which works on the buffer in
// place.
void Canonicalise(CXStr& path) {
  int32_t length = NormalisePath(path.Data());
  path.SetBytes(length, path.Data());
  while (path.GetLength() > 1 && path.LastChar() == '/') path.TruncateAtLastChar('/');
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool MakeAbsoluteCanonical(const char* path, CXStr& out) {
  if (path == nullptr || *path == 0 || std::strlen(path) >= kFsPathMax) return false;
  char* absoluteText = MakeAbsolutePath(path);
  if (absoluteText == nullptr) return false;
  out.Adopt(&absoluteText);
  return out.GetLength() > 0;
}

}  // namespace

bool IsPlainRelativePath(const char* path) {
  if (path == nullptr || *path == 0 || IsSeparator(*path)) return false;
  const char* part = path;
  for (;;) {
    const char* end = part;
    while (*end != 0 && !IsSeparator(*end)) ++end;
    // Whole parts are judged, so "..a" passes while ".." does not.
    const size_t length = static_cast<size_t>(end - part);
    if (length == 0) return false;
    if (length == 1 && part[0] == '.') return false;
    if (length == 2 && part[0] == '.' && part[1] == '.') return false;
    // "a/b/" ends here as plain. In "a/b//" another separator follows, so the loop goes on, meets
    // an empty part and refuses.
    if (*end == 0 || end[1] == 0) return true;  // the end, or one trailing separator
    part = end + 1;
  }
}

// Cuts parts off the end until the front resolves, gathering them in rest. With only /srv
// existing, "/srv/a/b" becomes "/srv/a" plus "b", then "/srv" plus "a/b", and the two are joined
// again after resolving.
bool ResolveExistingPathPart(const char* absolutePath, CXStr& out) {
  CXStr prefix(absolutePath);
  CXStr rest;
  char resolved[kFsPathMax];
  for (;;) {
    if (FsResolvePath(prefix.GetTextOrEmpty(), resolved)) {
      out.SetText(resolved);
      if (rest.GetLength() > 0) {
        if (out.LastChar() != '/') out.AppendChar('/');
        out.AppendStr(rest);
      }
      Canonicalise(out);
      return true;
    }
    // A link that exists but leads nowhere yet: whatever writes through it creates its
    // target, wherever that is, so the path has no known place.
    FileStatus link;
    // Reached only when resolving failed. Without this test the link's name would be cut off like
    // a missing part and later appended as if it were an ordinary new file.
    if (FsLinkStat(prefix.GetTextOrEmpty(), &link) == FsError::kNone) return false;
    char* last = prefix.FindLast("/");
    if (last == nullptr) return false;
    // Copied before the prefix is shortened, because last points into the prefix.
    CXStr part(last + 1);
    if (rest.GetLength() > 0) {
      part.AppendChar('/');
      part.AppendStr(rest);
    }
    rest.Take(part);
    // The only slash left is the leading one; cutting there would lose the root, so it is put back
    // as "/".
    if (last == prefix.Data()) {
      prefix.SetText("/");
    } else {
      prefix.TruncateAtLastChar('/');
    }
  }
}

bool ResolvesInsideFolder(const char* path, const char* folder) {
  CXStr absoluteFolder;
  CXStr absolutePath;
  if (!MakeAbsoluteCanonical(folder, absoluteFolder) ||
      !MakeAbsoluteCanonical(path, absolutePath)) {
    return false;
  }
  char resolvedFolder[kFsPathMax];
  if (!FsResolvePath(absoluteFolder.GetTextOrEmpty(), resolvedFolder)) return false;
  CXStr resolvedPath;
  if (!ResolveExistingPathPart(absolutePath.GetTextOrEmpty(), resolvedPath)) return false;
  size_t length = std::strlen(resolvedFolder);
  while (length > 1 && resolvedFolder[length - 1] == '/') --length;
  const char* text = resolvedPath.GetTextOrEmpty();
  if (std::strncmp(text, resolvedFolder, length) != 0) return false;
  // The prefix must end at a part boundary: for folder /srv/root, the path /srv/rootX/x matches
  // the first 9 characters but has 'X' next and is refused. A folder of "/" has length 1, and its
  // match already includes the separator.
  return text[length] == 0 || text[length] == '/' || length == 1;
}
