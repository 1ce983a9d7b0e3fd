// Test helper: polls a condition of a running program until it holds or the time is up.
#ifndef SHARED_PLATFORM_TESTING_WAIT_FOR_H
#define SHARED_PLATFORM_TESTING_WAIT_FOR_H

#include <chrono>
#include <cstdint>
#include <thread>

template <class Condition>
bool WaitFor(Condition condition, int32_t timeoutMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

#endif  // SHARED_PLATFORM_TESTING_WAIT_FOR_H
