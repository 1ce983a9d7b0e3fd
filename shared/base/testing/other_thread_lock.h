// Test helper: what another thread gets from a lock right now, for tests of exclusion
// between threads.
//
// Interface: LockFromOtherThread(object, timeoutMs) runs object.Lock(timeoutMs) on a new
// thread, releases the lock again at once when it was taken, and answers Lock's result.
#ifndef SHARED_BASE_TESTING_OTHER_THREAD_LOCK_H
#define SHARED_BASE_TESTING_OTHER_THREAD_LOCK_H

#include <cstdint>
#include <thread>

#include "shared/base/threads/sync_object.h"

inline int32_t LockFromOtherThread(CSyncObject& object, uint32_t timeoutMs = 0) {
  int32_t result = -1;
  std::thread other([&] {
    result = object.Lock(timeoutMs);
    if (result != 0) object.Unlock();
  });
  other.join();
  return result;
}

#endif  // SHARED_BASE_TESTING_OTHER_THREAD_LOCK_H
