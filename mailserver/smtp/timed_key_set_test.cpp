// The blocked-client set: keys expire an hour after their last addition, compare without
// case, and renewing a key restarts its hour.
#include "mailserver/smtp/timed_key_set.h"

#include <gtest/gtest.h>

namespace {

TimeValue fakeNow = 1000000;
TimeValue FakeClock() { return fakeNow; }

TEST(TimedKeySetTest, KeysLastAnHourFromTheirLastAddition) {
  fakeNow = 1000000;
  CTimedKeySet set(&FakeClock);
  EXPECT_EQ(set.IsListed("203.0.113.5"), 0);
  EXPECT_EQ(set.IsListed(""), 0);
  set.Touch("Host.Example");
  EXPECT_EQ(set.IsListed("host.example"), 1);  // case does not matter
  fakeNow += 3000;
  set.Touch("HOST.example");                   // renewed: a new hour starts
  fakeNow += 3000;
  EXPECT_EQ(set.IsListed("host.example"), 1);
  fakeNow += CTimedKeySet::kLifetimeSeconds;
  EXPECT_EQ(set.IsListed("host.example"), 0);
  EXPECT_EQ(set.GetCount(), 0);               // the expired key was dropped on the way

  set.Touch("a");
  fakeNow += CTimedKeySet::kLifetimeSeconds + 1;
  set.Touch("b");                              // every expired key goes at a Touch
  EXPECT_EQ(set.GetCount(), 1);
  EXPECT_EQ(set.GetMemoryUsage(), 1 + 17);
}

}  // namespace
