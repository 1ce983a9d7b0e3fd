// CMutex: the class library's mutex, unnamed (a re-entrant lock of this process that
// waits with a time-out) or named (the same, and also exclusive among all processes of
// the program's user that open the name).
//
// Interface:
//   CMutex(initialOwner, name)  opens the mutex of that name (null: a new unnamed one);
//       with initialOwner the calling thread takes it at once when the name was not open
//       in this process already and no other process holds it.
//   Lock(timeoutMs) -> 1/0, Unlock() -> 1/0  (CSyncObject); re-entrant for the holder.
//   HasHandle()  false when the named mutex could not be opened; Lock then answers 0.
//   GetLockDescriptor()  the lock file's descriptor of a named mutex, else -1.
//
// A named mutex is an exclusive flock on a lock file (mode 0600) in the program's data
// folder (see named_lock_path.h); every CMutex of one name in this process shares one
// lock file, so the threads of the process exclude each other as well as other
// processes, and a thread that holds the name may take it again through any object.
#ifndef SHARED_BASE_THREADS_MUTEX_H
#define SHARED_BASE_THREADS_MUTEX_H

#include <cstdint>
#include <memory>

#include "shared/base/threads/mutex_handle.h"
#include "shared/base/threads/sync_object.h"

class CMutex : public CSyncObject {
 public:
  explicit CMutex(int32_t initialOwner = 0, const char* name = nullptr);
  ~CMutex() override = default;

  int32_t Lock(uint32_t timeoutMs = kInfiniteWait) override;
  int32_t Unlock() override;
  bool HasHandle() const { return handle != nullptr; }
  int GetLockDescriptor() const {
    return handle != nullptr && handle->IsNamed() ? handle->LockFile().GetDescriptor() : -1;
  }

 protected:
  // For derived classes that open the operating-system object themselves.
  struct NoHandle {};
  explicit CMutex(NoHandle) {}
  // Opens the mutex as the public constructor does; false when it cannot be opened (the
  // object then stays without a handle).
  bool CreateHandle(int32_t initialOwner, const char* name);

  std::shared_ptr<MutexHandle> handle;  // shared with the other objects of the name
};

#endif  // SHARED_BASE_THREADS_MUTEX_H
