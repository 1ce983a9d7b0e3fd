// Tests of the lock holder: its own critical section, replacing the lock, and a lock
// shared between holders.
#include "shared/base/threads/lock_holder.h"

#include <memory>

#include <gtest/gtest.h>

#include "shared/base/threads/critical_section.h"
#include "shared/base/threads/mutex.h"

namespace {

// Adds one to the caller's int when it is destroyed. That int must outlive the lock, so the tests
// declare it before their holders.
class CountedLock : public CCriticalSection {
 public:
  explicit CountedLock(int* deletions) : deleted(deletions) {}
  ~CountedLock() override { ++*deleted; }
  int* deleted;
};

TEST(LockHolder, HoldsAndReplacesItsLock) {
  int deletions = 0;
  CLockHolder holder;
  ASSERT_NE(dynamic_cast<CCriticalSection*>(holder.GetLock()), nullptr);

  holder.SetLock(std::make_shared<CountedLock>(&deletions));
  ASSERT_NE(dynamic_cast<CountedLock*>(holder.GetLock()), nullptr);
  EXPECT_EQ(holder.GetLock()->Lock(), 1);
  EXPECT_EQ(holder.GetLock()->Unlock(), 1);

  // Null: a fresh critical section, and the old lock is deleted.
  holder.SetLock(nullptr);
  EXPECT_EQ(deletions, 1);
  // A CountedLock is a CCriticalSection too, so the next check alone would not show that the old
  // lock was replaced.
  EXPECT_EQ(dynamic_cast<CountedLock*>(holder.GetLock()), nullptr);
  EXPECT_NE(dynamic_cast<CCriticalSection*>(holder.GetLock()), nullptr);

  holder.SetLock(std::make_unique<CMutex>());
  EXPECT_NE(dynamic_cast<CMutex*>(holder.GetLock()), nullptr);
}

TEST(LockHolder, SharedLockIsDeletedOnceWithTheLastHolder) {
  int deletions = 0;
  auto first = std::make_unique<CLockHolder>();
  auto second = std::make_unique<CLockHolder>();
  {
    // This pointer ends with the block, which leaves the two holders as the only owners; if it
    // lived on, the last reset would leave deletions at 0.
    auto shared = std::make_shared<CountedLock>(&deletions);
    first->SetLock(shared);
    second->SetLock(shared);
  }
  EXPECT_EQ(first->GetLock(), second->GetLock());
  first.reset();
  EXPECT_EQ(deletions, 0);
  // The second holder's share keeps the lock usable after the first holder is gone.
  EXPECT_EQ(second->GetLock()->Lock(0), 1);
  EXPECT_EQ(second->GetLock()->Unlock(), 1);
  second.reset();
  EXPECT_EQ(deletions, 1);
}

}  // namespace
