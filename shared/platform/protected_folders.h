// The folders of the operating system that the system must never delete or empty: the
// Linux stand-in for the Windows, Program Files and System32 folders and the drive root.
//
// Interface:
//   IsProtectedSystemFolder(canonicalPath)  true for a protected folder or a path inside
//       one. The path must already be canonical: absolute, '/' only, no empty, "." or
//       ".." parts, no trailing '/' (except the root "/" itself).
//
// The list: "/" itself; everything under /bin, /boot, /dev, /etc, /lib* (/lib, /lib32,
// /lib64, /libx32 ...), /proc, /sbin, /sys and /usr (system software and the kernel's
// interfaces, like the Windows folders whose whole tree is protected); /root, /run and
// /var themselves and the folders directly inside them (/var/lib, /var/log, /run/user
// ...), but not deeper, because programs keep their own data there (/var/lib/<program>,
// /var/www/<site>).
//
// Security: this is a last line of defence for bulk deletes and folder clears whose
// folder comes from settings or users; callers canonicalise first (see
// IsProtectedSystemPath in shared/base/files/protected_paths.h).
#ifndef SHARED_PLATFORM_PROTECTED_FOLDERS_H
#define SHARED_PLATFORM_PROTECTED_FOLDERS_H

bool IsProtectedSystemFolder(const char* canonicalPath);

#endif  // SHARED_PLATFORM_PROTECTED_FOLDERS_H
