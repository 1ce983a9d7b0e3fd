// The mutex objects behind CMutex and CSharedMutex, in place of Windows mutex handles: a
// re-entrant, owner-tracked lock for the threads of this process and, for a named mutex,
// an exclusive lock on the name's lock file for the other processes.
//
// Interface:
//   OpenMutexHandle(name, &existed)  the process's object for that name, made (and its
//       lock file opened) on first use; every CMutex of one name shares it, as handles of
//       one named Windows mutex share the kernel object. A null name makes a private,
//       unnamed one. *existed (may be null) tells whether this process had the name open
//       already. Null when the lock file cannot be opened.
//   KeepMutexHandleOpen(handle)      keeps a handle (and so its name) for the life of the
//       process.
//   MutexHandle::Lock(timeoutMs) -> 1/0, Unlock() -> 1/0   as CSyncObject's.
//
// A thread waits first for the other threads of the process, then, once it is the owner
// here, for the lock file; with a bounded wait both count against the one deadline.
// flock is released by the kernel when a process ends, so a crashed holder never leaves
// the name locked. The object closes its lock file when the last CMutex of the name goes.
#ifndef SHARED_BASE_THREADS_MUTEX_HANDLE_H
#define SHARED_BASE_THREADS_MUTEX_HANDLE_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shared/platform/file_lock.h"

class MutexHandle {
 public:
  explicit MutexHandle(std::string mutexName) : name(std::move(mutexName)) {}
  MutexHandle(const MutexHandle&) = delete;
  MutexHandle& operator=(const MutexHandle&) = delete;

  int32_t Lock(uint32_t timeoutMs);
  int32_t Unlock();
  bool IsNamed() const { return !name.empty(); }
  const std::string& Name() const { return name; }
  FileLock& LockFile() { return lockFile; }

 private:
  const std::string name;  // empty for an unnamed mutex
  FileLock lockFile;       // open for a named mutex; flock'ed while owner is set
  std::mutex guard;
  std::condition_variable released;
  std::thread::id owner;   // guarded by guard; set from the start of the file wait
  int32_t depth = 0;       // guarded by guard
};

std::shared_ptr<MutexHandle> OpenMutexHandle(const char* name, bool* existed);

void KeepMutexHandleOpen(std::shared_ptr<MutexHandle> handle);

#endif  // SHARED_BASE_THREADS_MUTEX_HANDLE_H
