// CEvent over a mutex, a condition variable and the signalled flag (see event.h).
#include "shared/base/threads/event.h"

#include <chrono>

void CEvent::Set() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    signalled = true;
  }
  signal.notify_one();
}

int32_t CEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex);
  const auto isSignalled = [this] { return signalled; };
  if (timeoutMs == kInfiniteWait) {
    signal.wait(hold, isSignalled);
  } else if (timeoutMs > 0) {
    signal.wait_for(hold, std::chrono::milliseconds(timeoutMs), isSignalled);
  }
  if (!signalled) return 0;
  signalled = false;
  return 1;
}
