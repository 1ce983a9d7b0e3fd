// CCriticalSection: the process-local re-entrant lock of the system, in place of the
// class library's critical section.
//
// Interface (CSyncObject): Lock(timeoutMs) -> 1/0, Unlock() -> 1/0; IsHeldByCurrentThread().
// The thread that holds it may take it again; it is free once every Lock has been matched
// by an Unlock. An Unlock from a thread that does not hold it answers 0 and changes
// nothing (the bare recursive mutex would be undefined behaviour there). A bounded wait
// asks again every few milliseconds until it runs out: the system waits on critical
// sections without a limit, so that path only needs to be correct, not fast. Destroying
// it while a thread holds it is a fault of the owner.
#ifndef SHARED_BASE_THREADS_CRITICAL_SECTION_H
#define SHARED_BASE_THREADS_CRITICAL_SECTION_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "shared/base/threads/sync_object.h"

class CCriticalSection : public CSyncObject {
 public:
  CCriticalSection() = default;
  ~CCriticalSection() override = default;

  int32_t Lock(uint32_t timeoutMs = kInfiniteWait) override;
  int32_t Unlock() override;
  bool IsHeldByCurrentThread() const;

 private:
  std::recursive_mutex mutex;
  // Set by the holder while it holds the mutex; a thread finds its own id here only when
  // it holds the lock.
  std::atomic<std::thread::id> owner{};
  int32_t depth = 0;  // levels held; read and written by the holder only
};

#endif  // SHARED_BASE_THREADS_CRITICAL_SECTION_H
