// FileLock over flock(2) on a descriptor from the file-system funnel.
#include "shared/platform/file_lock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

// Opens a lock file, vets it and runs flock on the result. Open closes what it held, then keeps a
// new descriptor only once IsAcceptableLockFile approves it, so a failed Open leaves the object
// closed. TryLock, Lock and Unlock return false on a closed object and otherwise go through Flock.
bool IsAcceptableLockFile(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return false;
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return false;
  if (status.st_uid != FsCurrentUserId()) return false;
  // Ownership and link count are checked first, so a refused file never has its mode changed.
  if ((status.st_mode & 07777) != kLockFileMode) {
    return fchmod(descriptor, kLockFileMode) == 0;
  }
  return true;
}

bool Flock(int descriptor, int operation) {
  for (;;) {
    if (flock(descriptor, operation) == 0) return true;
    // A signal restarts the wait; a lock held elsewhere ends LOCK_NB with EWOULDBLOCK, hence
    // false.
    if (errno != EINTR) return false;
  }
}

}  // namespace

FsError FileLock::Open(const char* path) {
  Close();
  FsError error = FsError::kNone;
  int opened = FsOpenDescriptor(path, kFsOpenReadWrite | kFsOpenCreate | kFsOpenNoFollow,
                                kLockFileMode, &error);
  if (opened < 0) return error;  // a link at the path fails here (ELOOP)
  if (!IsAcceptableLockFile(opened)) {
    FsCloseDescriptor(opened);
    return FsError::kAccessDenied;
  }
  descriptor = opened;
  return FsError::kNone;
}

bool FileLock::TryLock() { return IsOpen() && Flock(descriptor, LOCK_EX | LOCK_NB); }

bool FileLock::Lock() { return IsOpen() && Flock(descriptor, LOCK_EX); }

bool FileLock::Unlock() { return IsOpen() && Flock(descriptor, LOCK_UN); }

void FileLock::Close() {
  if (descriptor < 0) return;
  FsCloseDescriptor(descriptor);
  // Reset to -1 so that a second Close, such as the destructor's, cannot close a reused number.
  descriptor = -1;
}
