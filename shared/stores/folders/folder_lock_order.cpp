// The folder lock guard and its debug-build order check.
#include "shared/stores/folders/folder_lock_order.h"

#include <cassert>
#include <iterator>
#include <vector>

namespace {

#ifndef NDEBUG
// Takes a recursive mutex for a scope and, in debug builds, keeps a list per thread of the locks
// held, which the constructor checks and extends and the destructor shortens.
struct HeldLock {
  const std::recursive_mutex* mutex;
  int level;
};
thread_local std::vector<HeldLock> heldLocks;

void CheckOrder(const std::recursive_mutex* mutex, int level) {
  for (const HeldLock& lock : heldLocks) {
    if (lock.mutex == mutex) return;  // taken again: the order was checked the first time
  }
  for (const HeldLock& lock : heldLocks) {
    // Even levels are folder locks: 0 beside 0 passes, 1 beside 1 does not.
    const bool sideBySideFolders = lock.level == level && level % 2 == 0;
    assert((lock.level < level || sideBySideFolders) && "mail folder locks taken out of order");
    (void)sideBySideFolders;
  }
}
#endif

}  // namespace

CFolderLockGuard::CFolderLockGuard(std::recursive_mutex& mutex, int level) : held(mutex) {
#ifndef NDEBUG
  // Checked before locking, so that a wrong order asserts instead of blocking in a deadlock.
  CheckOrder(&mutex, level);
#else
  (void)level;
#endif
  held.lock();
#ifndef NDEBUG
  heldLocks.push_back({&mutex, level});
#endif
}

CFolderLockGuard::~CFolderLockGuard() {
#ifndef NDEBUG
  // Searched from the back, so a mutex taken twice loses its newest entry first.
  for (auto it = heldLocks.rbegin(); it != heldLocks.rend(); ++it) {
    if (it->mutex == &held) {
      heldLocks.erase(std::next(it).base());
      break;
    }
  }
#endif
  held.unlock();
}
