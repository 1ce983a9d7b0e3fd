// CEvent: an auto-reset event, in place of the system's event object: one thread waits
// (with or without a time-out) until another says that something is there for it.
//
// Interface:
//   Set()              signals the event: the one waiting thread wakes, or, when none
//                      waits yet, the next Wait returns at once. Several Sets before a
//                      Wait count as one. From any thread, also while holding other locks
//                      (the event's own lock is taken only briefly and never held while
//                      anything else is taken).
//   Wait(timeoutMs) -> 1 when the event was signalled (the signal is consumed), 0 when
//                      the time-out ran out first. kInfiniteWait waits for as long as it
//                      takes, 0 only tests.
//
// Why a flag and not a bare condition variable: a Set that comes between a waiter's
// check of its work and its Wait must not be lost, so the signal is kept until a Wait
// takes it.
#ifndef SHARED_BASE_THREADS_EVENT_H
#define SHARED_BASE_THREADS_EVENT_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "shared/base/threads/sync_object.h"

class CEvent {
 public:
  CEvent() = default;
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  int32_t Wait(uint32_t timeoutMs = kInfiniteWait);

 private:
  std::mutex mutex;
  std::condition_variable signal;
  bool signalled = false;  // guarded by mutex; a Set not yet taken by a Wait
};

#endif  // SHARED_BASE_THREADS_EVENT_H
