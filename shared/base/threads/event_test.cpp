// Tests of the auto-reset event: a signal kept until a wait takes it, one signal for one
// wait, time-outs, and a waiter woken from another thread long before its time-out.
#include "shared/base/threads/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(Event, ASignalIsKeptUntilOneWaitTakesIt) {
  CEvent event;
  EXPECT_EQ(event.Wait(0), 0) << "a new event is not signalled";
  event.Set();
  event.Set();  // several Sets before a Wait count as one
  EXPECT_EQ(event.Wait(0), 1);
  EXPECT_EQ(event.Wait(0), 0) << "the Wait consumed the signal";
  event.Set();
  EXPECT_EQ(event.Wait(kInfiniteWait), 1) << "signalled before: no waiting at all";
}

TEST(Event, AWaitWithoutSignalRunsOutItsTimeOut) {
  CEvent event;
  const auto begun = Clock::now();
  EXPECT_EQ(event.Wait(30), 0);
  EXPECT_GE(Clock::now() - begun, milliseconds(30));
}

TEST(Event, ASetFromAnotherThreadEndsTheWaitLongBeforeItsTimeOut) {
  CEvent event;
  std::atomic<bool> waiting{false};
  std::thread setter([&] {
    while (!waiting.load()) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));
    event.Set();
  });
  waiting = true;
  // The time-out is far beyond what even a loaded machine needs to wake a thread; 1 says
  // the Set ended the wait, not the time-out.
  EXPECT_EQ(event.Wait(60000), 1);
  setter.join();

  std::thread infiniteSetter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    event.Set();
  });
  EXPECT_EQ(event.Wait(), 1);
  infiniteSetter.join();
}

}  // namespace
