// The thread self-test behind the command-line option "-testthreads": a quick check on a
// live system that critical sections are re-entrant, that thread objects start, stop and
// go cleanly, and that a worker and its owner exclude each other through the worker's
// lock.
//
// Interface:
//   TestThreads(rounds, pauseMs) -> 1/0  the test; 1 when every check held. The
//       defaults (1000 rounds, 25 ms apart) are the command line's; tests pass fewer.
//   CTestThread  the worker it runs: each step takes the worker's lock, sets value to 99,
//       waits 1 ms, sets it back to 0 and asks to run again.
#ifndef SHARED_BASE_THREADS_THREAD_SELF_TEST_H
#define SHARED_BASE_THREADS_THREAD_SELF_TEST_H

#include <cstdint>

#include "shared/base/threads/critical_section.h"
#include "shared/base/threads/thread.h"

inline constexpr int32_t kThreadTestRounds = 1000;
inline constexpr int32_t kThreadTestPauseMs = 25;
inline constexpr int32_t kThreadTestBusyValue = 99;

class CTestThread : public CThread {
 public:
  CTestThread() : CThread("CTestThread") {}
  // Stops here, while value and lock still exist.
  ~CTestThread() override { Stop(); }

  int32_t RunOnce() override;

  int32_t value = 0;  // guarded by lock
  CCriticalSection lock;
};

int32_t TestThreads(int32_t rounds = kThreadTestRounds, int32_t pauseMs = kThreadTestPauseMs);

#endif  // SHARED_BASE_THREADS_THREAD_SELF_TEST_H
