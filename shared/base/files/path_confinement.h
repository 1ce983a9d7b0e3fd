// Keeping paths that come from outside (admin requests, uploads) inside the folders they
// are meant for.
//
// Interface:
//   IsPlainRelativePath(path)  true when the path, split at '/' and '\\', has only named
//       parts: no empty part (a single trailing separator aside), no "." and no "..";
//       false for null, empty and absolute paths.
//   ResolveExistingPathPart(absolutePath, out)  the longest existing leading part of the
//       absolute path resolved by the file system (links followed), the parts that do not
//       exist yet appended as written, normalised, no trailing '/' (except "/"); false
//       when nothing resolves, and when a part is a symbolic link that leads nowhere (its
//       target would be created wherever the link points).
//   ResolvesInsideFolder(path, folder)  true when the path (relative to the current
//       folder or absolute) leads, after every symbolic link of its existing part, to the
//       folder itself or below it; the folder must exist. Real paths compare exactly.
//
// Security: a textual prefix test alone lets "root/../x", "rootX/..." and links out of
// the folder through; callers first demand a plain relative part below the folder's
// text (IsPlainRelativePath), then that the file system agrees (ResolvesInsideFolder).
#ifndef SHARED_BASE_FILES_PATH_CONFINEMENT_H
#define SHARED_BASE_FILES_PATH_CONFINEMENT_H

class CXStr;

bool IsPlainRelativePath(const char* path);
bool ResolveExistingPathPart(const char* absolutePath, CXStr& out);
bool ResolvesInsideFolder(const char* path, const char* folder);

#endif  // SHARED_BASE_FILES_PATH_CONFINEMENT_H
