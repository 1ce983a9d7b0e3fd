// The main loop's interruptible wait (see loop_wakeup.h).
#include "shared/app/application/loop_wakeup.h"

#include <chrono>

bool CLoopWakeup::Wait(int32_t milliseconds) {
  std::unique_lock<std::mutex> guard(mutex);
  // A zero or negative time only polls: a pending wake-up is taken, otherwise false comes back
  // without sleeping.
  if (milliseconds > 0) {
    signal.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return pending; });
  }
  const bool woken = pending;
  // Cleared under the lock, so several Wakes before one Wait count as one.
  pending = false;
  return woken;
}

void CLoopWakeup::Wake() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    pending = true;
  }
  signal.notify_all();
}
