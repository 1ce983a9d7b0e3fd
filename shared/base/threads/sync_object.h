// The common base of the lock objects, in place of the class library's CSyncObject: what
// a scoped lock (CSingleLock) and a lock holder (CLockHolder) need of a lock, whether it
// is a critical section or a mutex.
//
// Interface:
//   Lock(timeoutMs)  1 when the calling thread holds the lock (again: every lock object
//                    is re-entrant for its holder, and each Lock needs its own Unlock);
//                    0 when the wait ran out. kInfiniteWait waits for as long as it
//                    takes, 0 only tries.
//   Unlock()         1 when one level of the caller's hold was released; 0 when the
//                    calling thread did not hold the lock (nothing changes).
#ifndef SHARED_BASE_THREADS_SYNC_OBJECT_H
#define SHARED_BASE_THREADS_SYNC_OBJECT_H

#include <cstdint>

inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

class CSyncObject {
 public:
  CSyncObject() = default;
  virtual ~CSyncObject() = default;
  CSyncObject(const CSyncObject&) = delete;
  CSyncObject& operator=(const CSyncObject&) = delete;

  virtual int32_t Lock(uint32_t timeoutMs = kInfiniteWait) = 0;
  virtual int32_t Unlock() = 0;
};

#endif  // SHARED_BASE_THREADS_SYNC_OBJECT_H
