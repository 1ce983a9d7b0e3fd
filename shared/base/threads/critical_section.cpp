// CCriticalSection over std::recursive_mutex, with the holder recorded so that a stray
// Unlock is refused.
#include "shared/base/threads/critical_section.h"

#include <chrono>

#include "shared/base/threads/retry_until.h"

namespace {

constexpr int32_t kRetryMaxMs = 10;

// try_lock again and again until the deadline; the pause between tries grows from 1 ms.
bool TryLockFor(std::recursive_mutex& mutex, uint32_t timeoutMs) {
  return RetryUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                    kRetryMaxMs, [&mutex] { return mutex.try_lock(); });
}

}  // namespace

int32_t CCriticalSection::Lock(uint32_t timeoutMs) {
  bool taken;
  if (timeoutMs == kInfiniteWait) {
    mutex.lock();
    taken = true;
  } else if (timeoutMs == 0) {
    taken = mutex.try_lock();
  } else {
    taken = TryLockFor(mutex, timeoutMs);
  }
  if (!taken) return 0;
  if (depth++ == 0) owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return 1;
}

int32_t CCriticalSection::Unlock() {
  if (!IsHeldByCurrentThread()) return 0;
  if (--depth == 0) owner.store(std::thread::id(), std::memory_order_relaxed);
  mutex.unlock();
  return 1;
}

bool CCriticalSection::IsHeldByCurrentThread() const {
  return owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}
