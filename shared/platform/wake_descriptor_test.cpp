// The wake descriptor as poll() sees it.
#include "shared/platform/wake_descriptor.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "shared/platform/socket_poll.h"

namespace {

int32_t PollOnce(const WakeDescriptor& wake, int32_t ms) {
  PollHandle entry;
  entry.handle = wake.Handle();
  entry.wanted = kPollReadable;
  return PollHandles(&entry, 1, ms);
}

TEST(WakeDescriptor, SignalsFromAnotherThreadEndAWaitAndDrainOnce) {
  WakeDescriptor wake;
  ASSERT_GE(wake.Handle(), 0);
  EXPECT_EQ(PollOnce(wake, 0), 0);
  EXPECT_FALSE(wake.Drain());

  std::thread signaller([&wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wake.Signal();
    wake.Signal();
  });
  // 1: the signal ended the wait (its time-out answers 0).
  EXPECT_EQ(PollOnce(wake, 10000), 1);
  signaller.join();
  EXPECT_TRUE(wake.Drain());   // both signals together
  EXPECT_FALSE(wake.Drain());
  EXPECT_EQ(PollOnce(wake, 0), 0);
}

}  // namespace
