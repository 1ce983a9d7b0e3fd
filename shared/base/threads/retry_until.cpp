// The growing pause of RetryUntil.
#include "shared/base/threads/retry_until.h"

#include <algorithm>

#include "shared/base/files/process_helpers.h"

// Sleeps one step of a back-off whose state the caller holds: with a cap of 50, the pauses run 1,
// 2, 4, 8, 16, 32, 50.
bool PauseBeforeRetry(std::chrono::steady_clock::time_point deadline, int32_t longestPauseMs,
                      int32_t* pauseMs) {
  // The cast truncates, so less than 1 ms left counts as the deadline reached.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  SleepMs(static_cast<int32_t>(std::min<int64_t>(*pauseMs, left.count())));
  *pauseMs = std::min(*pauseMs * 2, longestPauseMs);
  return true;
}
