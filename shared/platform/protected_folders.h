// The folders of the operating system that the system must never delete or empty: the
// Linux stand-in for the Windows, Program Files and System32 folders and the drive root.
//
// Interface:
//   IsProtectedSystemFolder(canonicalPath)  true for a protected folder or a path inside
//       one, at any depth. The path must already be canonical: absolute, '/' only, no
//       empty, "." or ".." parts, no trailing '/' (except the root "/" itself).
//   IsProtectedSystemFolderFor(canonicalPath, canonicalOwnFolder)  as above, except that
//       a path strictly inside the program's own folder is not protected, so a program
//       installed below /var or /root may clear its own data. The exception holds only
//       for an own folder that lies deeper than the system's own ones (not "/", not a
//       listed folder, at least two folders below /var, /root or /run, nothing inside /usr,
//       /etc and the other whole trees); null or empty: no exception.
//
// The list: "/" itself and everything under /bin, /boot, /dev, /etc, /lib* (/lib,
// /lib32, /lib64, /libx32 ...), /proc, /root, /run, /sbin, /sys, /usr and /var.
//
// Security: this is a last line of defence for bulk deletes and folder clears whose
// folder comes from settings or users; callers canonicalise first (see
// IsProtectedSystemPath in shared/base/files/protected_paths.h).
#ifndef SHARED_PLATFORM_PROTECTED_FOLDERS_H
#define SHARED_PLATFORM_PROTECTED_FOLDERS_H

bool IsProtectedSystemFolder(const char* canonicalPath);
bool IsProtectedSystemFolderFor(const char* canonicalPath, const char* canonicalOwnFolder);

#endif  // SHARED_PLATFORM_PROTECTED_FOLDERS_H
