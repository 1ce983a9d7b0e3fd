// Test helper: polls a condition of a running kovra until it holds or the time is up.
#ifndef ARCHIVEINDEX_TESTING_WAIT_FOR_H
#define ARCHIVEINDEX_TESTING_WAIT_FOR_H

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

#endif  // ARCHIVEINDEX_TESTING_WAIT_FOR_H
