// Tests of the critical section and the scoped single lock: re-entrancy, exclusion of
// other threads, bounded waits, stray unlocks, and a scope that locked twice.
#include "shared/base/threads/critical_section.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "shared/base/testing/other_thread_lock.h"
#include "shared/base/threads/single_lock.h"

namespace {

TEST(CriticalSection, ReentrantForHolderExclusiveForOthers) {
  CCriticalSection section;
  EXPECT_EQ(LockFromOtherThread(section), 1);
  ASSERT_EQ(section.Lock(), 1);
  ASSERT_EQ(section.Lock(0), 1);
  ASSERT_EQ(section.Lock(10), 1);
  EXPECT_TRUE(section.IsHeldByCurrentThread());
  EXPECT_EQ(LockFromOtherThread(section), 0);
  EXPECT_EQ(section.Unlock(), 1);
  EXPECT_EQ(section.Unlock(), 1);
  EXPECT_EQ(LockFromOtherThread(section), 0);  // one level still held
  EXPECT_EQ(section.Unlock(), 1);
  EXPECT_FALSE(section.IsHeldByCurrentThread());
  EXPECT_EQ(section.Unlock(), 0);  // nothing left to release
  EXPECT_EQ(LockFromOtherThread(section), 1);
}

TEST(CriticalSection, BoundedWaitRunsOutAndStrayUnlockIsRefused) {
  CCriticalSection section;
  ASSERT_EQ(section.Lock(), 1);
  int32_t strayUnlock = -1;
  int32_t timedLock = -1;
  std::chrono::steady_clock::duration waited{};
  std::thread other([&] {
    strayUnlock = section.Unlock();
    auto begin = std::chrono::steady_clock::now();
    timedLock = section.Lock(30);
    waited = std::chrono::steady_clock::now() - begin;
  });
  other.join();
  EXPECT_EQ(strayUnlock, 0);
  EXPECT_EQ(timedLock, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(29));
  EXPECT_TRUE(section.IsHeldByCurrentThread());  // the stray unlock changed nothing
  EXPECT_EQ(section.Unlock(), 1);
}

TEST(SingleLock, ReleasesEveryLevelItTook) {
  CCriticalSection section;
  {
    CSingleLock outer(&section);
    EXPECT_EQ(outer.IsLocked(), 0);
    EXPECT_EQ(outer.Lock(), 1);
    EXPECT_EQ(outer.Lock(), 1);  // re-entrant through the same scope
    CSingleLock inner(&section);
    EXPECT_EQ(inner.Lock(0), 1);
    EXPECT_EQ(inner.Unlock(), 1);
    EXPECT_EQ(inner.Unlock(), 0);  // it took one level only
    EXPECT_EQ(inner.IsLocked(), 0);
    EXPECT_EQ(outer.IsLocked(), 1);
    EXPECT_EQ(LockFromOtherThread(section), 0);
  }
  EXPECT_EQ(LockFromOtherThread(section), 1);

  {
    CSingleLock initial(&section, 1);
    EXPECT_EQ(initial.IsLocked(), 1);
    EXPECT_EQ(LockFromOtherThread(section), 0);
  }
  EXPECT_EQ(LockFromOtherThread(section), 1);

  CSingleLock none(nullptr, 1);
  EXPECT_EQ(none.IsLocked(), 0);
  EXPECT_EQ(none.Lock(), 0);
  EXPECT_EQ(none.Unlock(), 0);
}

TEST(SingleLock, KeepsTwoThreadsApart) {
  CCriticalSection section;
  int64_t counter = 0;  // guarded by section; a lost update shows broken exclusion
  constexpr int kRounds = 20000;
  auto work = [&] {
    for (int round = 0; round < kRounds; ++round) {
      CSingleLock lock(&section, 1);
      ++counter;
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(counter, 2 * kRounds);
}

}  // namespace
