// The guard against deleting or emptying the operating system's own folders.
//
// Interface:
//   IsProtectedSystemPath(path)  true when the path names the root, a protected system
//       folder or a place inside one (the list and its rule: IsProtectedSystemFolder in
//       shared/platform/protected_folders.h); callers refuse to delete or clear such
//       folders.
//
// Security: the path is judged by where it leads, not by how it is written. A relative
// path is joined to the current folder; separators of either kind, empty parts, "." and
// ".." are resolved ("/srv/../etc", "//etc", "\\etc" and "../../../etc" from any folder
// are /etc); and the symbolic links of the longest existing part are resolved as well, so
// a link that points at /usr is protected like /usr. A path that cannot be judged (null,
// empty, longer than the system allows, or relative while the current folder cannot be
// read) counts as protected.
#ifndef SHARED_BASE_FILES_PROTECTED_PATHS_H
#define SHARED_BASE_FILES_PROTECTED_PATHS_H

bool IsProtectedSystemPath(const char* path);

#endif  // SHARED_BASE_FILES_PROTECTED_PATHS_H
