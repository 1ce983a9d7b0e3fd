// Asking again until a deadline, for waits that cannot block on the thing itself (a
// re-entrant mutex with a timeout, another process's lock file): the pause between two
// tries grows from 1 ms up to a cap, so a short wait costs little and a long one costs
// few wake-ups.
//
// Interface:
//   RetryUntil(deadline, longestPauseMs, tryOnce)  calls tryOnce() until it answers true
//       (then true) or the deadline has passed (then false); tryOnce runs at least once,
//       and no pause reaches past the deadline;
//   PauseBeforeRetry(deadline, longestPauseMs, &pauseMs)  one pause of that loop: false
//       when the deadline has come, else sleeps min(pauseMs, time left) and doubles
//       pauseMs up to longestPauseMs.
#ifndef SHARED_BASE_THREADS_RETRY_UNTIL_H
#define SHARED_BASE_THREADS_RETRY_UNTIL_H

#include <chrono>
#include <cstdint>

bool PauseBeforeRetry(std::chrono::steady_clock::time_point deadline, int32_t longestPauseMs,
                      int32_t* pauseMs);

template <typename TryOnce>
bool RetryUntil(std::chrono::steady_clock::time_point deadline, int32_t longestPauseMs,
                TryOnce tryOnce) {
  int32_t pauseMs = 1;
  while (!tryOnce()) {
    if (!PauseBeforeRetry(deadline, longestPauseMs, &pauseMs)) return false;
  }
  return true;
}

#endif  // SHARED_BASE_THREADS_RETRY_UNTIL_H
