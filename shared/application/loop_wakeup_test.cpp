// The main loop's interruptible wait.
#include "shared/application/loop_wakeup.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

TEST(LoopWakeup, TimesOutWithoutWakeAndEndsEarlyWithOne) {
  CLoopWakeup wakeup;
  auto start = Clock::now();
  EXPECT_FALSE(wakeup.Wait(100));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));

  std::thread waker([&wakeup] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    wakeup.Wake();
  });
  // true: the wake ended the wait (its time-out answers false).
  EXPECT_TRUE(wakeup.Wait(10000));
  waker.join();
}

TEST(LoopWakeup, WakeBeforeTheWaitIsKeptForOneWait) {
  CLoopWakeup wakeup;
  wakeup.Wake();
  wakeup.Wake();
  EXPECT_TRUE(wakeup.Wait(10000));
  EXPECT_FALSE(wakeup.Wait(0));  // consumed
}

}  // namespace
