// The main loop's interruptible wait (see loop_wakeup.h).
#include "shared/application/loop_wakeup.h"

#include <chrono>

#include "shared/platform/socket_poll.h"

bool CLoopWakeup::Wait(int32_t milliseconds) {
  if (descriptor.Handle() >= 0) {
    PollHandle entry;
    entry.handle = descriptor.Handle();
    entry.wanted = kPollReadable;
    PollHandles(&entry, 1, milliseconds > 0 ? milliseconds : 0);
    // The poll's result goes unused: Drain tells whether a wake-up came and consumes it.
    return descriptor.Drain();
  }
  std::unique_lock<std::mutex> guard(mutex);
  if (milliseconds > 0) {
    // The flag is tested before sleeping too, so an earlier Wake returns at once and a spurious
    // wake-up waits on.
    signal.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return pending; });
  }
  const bool woken = pending;
  // Two Wakes before a wait leave one flag: the first Wait returns true, a following Wait(0)
  // false.
  pending = false;
  return woken;
}

bool CLoopWakeup::TakeWake() {
  if (descriptor.Handle() >= 0) return descriptor.Drain();
  std::lock_guard<std::mutex> guard(mutex);
  const bool woken = pending;
  pending = false;
  return woken;
}

void CLoopWakeup::Wake() {
  if (descriptor.Handle() >= 0) {
    descriptor.Signal();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    pending = true;
  }
  signal.notify_all();
}
