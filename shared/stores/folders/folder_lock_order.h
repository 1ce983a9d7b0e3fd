// The lock order of mail folders, checked in debug builds: a folder's lock, then its
// link lock, then the folder lock of its compaction copy (and that copy's link lock).
// Each lock has a level (folder 2d, link 2d + 1, with d = 0 for a folder and 1 for a
// compaction copy); a thread may take a lock only when every lock it holds has a lower
// level, except that it may take the lock it holds again (the locks are recursive) and
// a folder lock beside another folder lock of the same level (copying from one folder
// into another). A violation aborts a debug build; release builds only take the lock.
//
// Interface: CFolderLockGuard(mutex, level) takes the recursive mutex for its scope.
#ifndef SHARED_STORES_FOLDERS_FOLDER_LOCK_ORDER_H
#define SHARED_STORES_FOLDERS_FOLDER_LOCK_ORDER_H

#include <mutex>

inline constexpr int kFolderLockLevel = 0;
inline constexpr int kLinkLockLevel = 1;
inline constexpr int kCopyLockLevels = 2;  // added for the locks of a compaction copy

class CFolderLockGuard {
 public:
  CFolderLockGuard(std::recursive_mutex& mutex, int level);
  ~CFolderLockGuard();
  CFolderLockGuard(const CFolderLockGuard&) = delete;
  CFolderLockGuard& operator=(const CFolderLockGuard&) = delete;

 private:
  std::recursive_mutex& held;
};

#endif  // SHARED_STORES_FOLDERS_FOLDER_LOCK_ORDER_H
