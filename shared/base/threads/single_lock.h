// CSingleLock: takes a lock object for a scope, in place of the class library's single
// lock; what it still holds when it goes is released.
//
// Interface:
//   CSingleLock(object, initialLock)  with initialLock non-zero, Lock() at once (an
//                                     infinite wait).
//   Lock(timeoutMs) -> 1/0   takes the object (once more when it holds it already).
//   Unlock() -> 1/0          releases one level it took; 0 when it holds none.
//   IsLocked() -> 1/0        whether it holds at least one level.
// The destructor releases every level this scope took, so a scope that locked twice does
// not leave the object held. A null object is never locked. Used on one thread only.
#ifndef SHARED_BASE_THREADS_SINGLE_LOCK_H
#define SHARED_BASE_THREADS_SINGLE_LOCK_H

#include <cstdint>

#include "shared/base/threads/sync_object.h"

class CSingleLock {
 public:
  explicit CSingleLock(CSyncObject* object, int32_t initialLock = 0);
  ~CSingleLock();
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

  int32_t Lock(uint32_t timeoutMs = kInfiniteWait);
  int32_t Unlock();
  int32_t IsLocked() const { return depth > 0 ? 1 : 0; }

 private:
  CSyncObject* object;  // borrowed; outlives this scope
  int32_t depth = 0;    // levels this scope holds
};

#endif  // SHARED_BASE_THREADS_SINGLE_LOCK_H
