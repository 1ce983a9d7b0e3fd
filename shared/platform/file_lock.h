// Exclusive locks on lock files (flock), the cross-process half of the stand-in for
// Windows named mutexes.
//
// Interface:
//   FileLock::Open(path)  opens the lock file, creating it with mode 0600; FsError::kNone
//                         on success.
//   TryLock()             takes the exclusive lock without waiting; false while another
//                         open lock file holds it (in this or another process).
//   Lock()                waits until the exclusive lock is taken.
//   Unlock()              releases it; Close() (and the destructor) close the file, which
//                         releases a lock still held.
//   GetDescriptor()       the open file's descriptor (-1 when closed), for the crash
//                         handler, which closes it to let the next instance in at once.
//
// The lock belongs to the open file: two FileLock objects on one path exclude each other
// even inside one process, but one FileLock does not keep the threads of its process
// apart; the mutex classes above this layer add that.
//
// Security: the file is opened with O_CREAT|O_CLOEXEC|O_NOFOLLOW, so a symbolic link
// planted at the path is refused rather than followed, and the descriptor never leaks
// into programs the system starts. Only a regular file with a single link that belongs to
// the program's own user is accepted (kAccessDenied otherwise); looser permission bits
// found on it are tightened to 0600, so no other account can open it to take the lock.
#ifndef SHARED_PLATFORM_FILE_LOCK_H
#define SHARED_PLATFORM_FILE_LOCK_H

#include <cstdint>

#include "shared/platform/file_system.h"

inline constexpr uint32_t kLockFileMode = 0600;

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Close(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  FsError Open(const char* path);
  bool IsOpen() const { return descriptor >= 0; }
  int GetDescriptor() const { return descriptor; }
  bool TryLock();
  bool Lock();
  bool Unlock();
  void Close();

 private:
  int descriptor = -1;
};

#endif  // SHARED_PLATFORM_FILE_LOCK_H
