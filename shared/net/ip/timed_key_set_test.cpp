// Tests of CTimedKeySet: listing for the lifetime after the last addition, case, expiry
// on lookup and on addition.
#include "shared/net/ip/timed_key_set.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TimedKeySet, ListsAKeyForItsLifetimeAfterTheLastTouch) {
  CTimedKeySet set;
  EXPECT_EQ(set.IsListed("10.0.0.1", 1000), 0);
  set.Touch("10.0.0.1", 1000);
  EXPECT_EQ(set.IsListed("10.0.0.1", 1000 + 3600), 1);
  EXPECT_EQ(set.IsListed("10.0.0.2", 1000), 0);
  EXPECT_EQ(set.IsListed("", 1000), 0);
  set.Touch("10.0.0.1", 3000);  // renewed
  EXPECT_EQ(set.IsListed("10.0.0.1", 3000 + 3600), 1);
  EXPECT_EQ(set.IsListed("10.0.0.1", 3000 + 3601), 0);
  EXPECT_EQ(set.GetCount(), 0);  // the expired entry was removed by the lookup
}

TEST(TimedKeySet, KeysIgnoreCaseAndAdditionsPurgeExpiredEntries) {
  CTimedKeySet set(600);
  set.Touch("Host.Example", 100);
  EXPECT_EQ(set.IsListed("host.EXAMPLE", 700), 1);
  EXPECT_EQ(set.GetMemoryUsage(), static_cast<int64_t>(std::string("host.example").size()) + 17);
  for (int index = 0; index < 2000; index++) set.Touch(std::to_string(index).c_str(), 200);
  EXPECT_EQ(set.GetCount(), 2001);
  set.Touch("late", 801);  // everything touched at 200 or before has expired
  EXPECT_EQ(set.GetCount(), 1);
  EXPECT_EQ(set.IsListed("late", 801), 1);
}

}  // namespace
