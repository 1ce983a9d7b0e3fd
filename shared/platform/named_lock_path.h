// Where named mutexes keep their lock files: one file per mutex name in the "locks"
// folder of the program's data folder.
//
// Interface:
//   SetNamedLockDataFolder(folder)  the data folder (default "./data/": the program runs
//       in its program folder); a program that keeps its data elsewhere, and tests, set
//       it; null or empty puts the default back.
//   NamedLockFileName(name)         the lock file's name for a mutex name.
//   NamedLockFilePath(name, &path)  makes sure the lock folder exists and is safe, and
//       gives the lock file's path; false when it cannot be made or is not safe to use.
//
// File names are the mutex name's letters, digits, '.', '-' and '_' (any other byte
// becomes '_'), at most 64 of them, then '-', sixteen hexadecimal digits of a 64-bit
// FNV-1a hash of the whole name, and ".lock": readable, and two names (mutex names may be
// folder paths with any bytes) that clean up to the same text still get two files.
//
// Security: the lock folder is created with mode 0700 and used only when it is a real
// folder (not a link) owned by the program's user; looser permission bits on it are
// tightened to 0700, so that no other account can plant or open lock files in it.
#ifndef SHARED_PLATFORM_NAMED_LOCK_PATH_H
#define SHARED_PLATFORM_NAMED_LOCK_PATH_H

#include <string>

inline constexpr const char* kDefaultLockDataFolder = "./data/";
inline constexpr const char* kLockFolderName = "locks";

void SetNamedLockDataFolder(const char* folder);

std::string NamedLockFileName(const char* name);

bool NamedLockFilePath(const char* name, std::string* path);

#endif  // SHARED_PLATFORM_NAMED_LOCK_PATH_H
