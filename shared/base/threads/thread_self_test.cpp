// TestThreads and its worker.
#include "shared/base/threads/thread_self_test.h"

#include <memory>

#include "shared/base/files/process_helpers.h"
#include "shared/base/threads/single_lock.h"

int32_t CTestThread::RunOnce() {
  CSingleLock held(&lock, 1);
  value = kThreadTestBusyValue;
  SleepMs(1);
  value = 0;
  return 1;
}

int32_t TestThreads(int32_t rounds, int32_t pauseMs) {
  int32_t passed = 1;
  CCriticalSection section;
  CSingleLock outer(&section);
  if (outer.Lock() == 0 || outer.Lock() == 0) passed = 0;
  CSingleLock inner(&section);
  if (inner.Lock(0) == 0) passed = 0;

  // Never started: created and deleted without waiting on anything.
  std::make_unique<CThread>("CTestThread").reset();

  auto worker = std::make_unique<CTestThread>();
  if (worker->Start(nullptr, 0) == 0) passed = 0;
  for (int32_t round = 0; round < rounds; ++round) {
    {
      CSingleLock held(&worker->lock, 1);
      // 99 is seen only when the worker's step were not kept out by the lock.
      if (worker->value != 0) passed = 0;
      worker->value = 0;
    }
    SleepMs(pauseMs);
  }
  worker.reset();
  return passed;
}
