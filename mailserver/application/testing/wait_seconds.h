// Test helper: waits for a condition of a running program (a delivery, a file, a log
// line), given in whole seconds, as the program tests count their waits.
//
// Interface: WaitSeconds(done, seconds) -> done() held within the seconds (checked once
//   more at the end, so a slow last step still counts).
#ifndef MAILSERVER_APPLICATION_TESTING_WAIT_SECONDS_H
#define MAILSERVER_APPLICATION_TESTING_WAIT_SECONDS_H

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitSeconds(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

#endif  // MAILSERVER_APPLICATION_TESTING_WAIT_SECONDS_H
