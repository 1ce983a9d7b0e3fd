// Failures per key within a window: the count slides with the window and stops at its
// limit, a key can start again, and the keys held are bounded: a full table makes room
// only from keys whose failures have left the window, never from one still counting.
#include "shared/net/ip/recent_failures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RecentFailures, CountsWithinTheWindowUpToTheLimit) {
  CRecentFailures failures(600, 8, 3);
  EXPECT_EQ(failures.Record("a", 1000), 1);
  EXPECT_EQ(failures.Record("a", 1300), 2);
  EXPECT_EQ(failures.Record("b", 1300), 1);
  EXPECT_EQ(failures.Record("a", 1600), 2);  // the first has left the window
  EXPECT_EQ(failures.Record("a", 1601), 3);
  EXPECT_EQ(failures.Record("a", 1602), 3);  // no more than the limit are kept
  failures.Forget("a");
  EXPECT_EQ(failures.Record("a", 1603), 1);
  EXPECT_EQ(failures.Record(nullptr, 1603), 1);
}

TEST(RecentFailures, AFullTableNeverDropsACountedKeyForANewOne) {
  CRecentFailures failures(600, 3, 5);
  EXPECT_EQ(failures.Record("a", 1000), 1);
  EXPECT_EQ(failures.Record("b", 1500), 1);
  EXPECT_EQ(failures.Record("c", 1650), 1);
  // "a" has left the window and makes room.
  EXPECT_TRUE(failures.Admits("d", 1700));
  EXPECT_EQ(failures.Record("d", 1700), 1);
  EXPECT_EQ(failures.GetCount(), 3);
  // Every key held counts now: thousands of others leave them as they are and are not
  // taken in, while the keys held go on counting.
  for (int other = 0; other < 5000; other++) {
    const std::string key = "other-" + std::to_string(other);
    EXPECT_FALSE(failures.Admits(key.c_str(), 1701));
    ASSERT_EQ(failures.Record(key.c_str(), 1701), CRecentFailures::kNotHeld);
    EXPECT_EQ(failures.Count(key.c_str(), 1701), 0);
  }
  EXPECT_EQ(failures.GetCount(), 3);
  EXPECT_TRUE(failures.Admits("b", 1702));
  EXPECT_EQ(failures.Record("b", 1702), 2);
  EXPECT_EQ(failures.Record("c", 1703), 2);
  // Once the last failure of one of them ("d") has left the window, a new key gets its
  // place.
  EXPECT_FALSE(failures.Admits("e", 2299));
  EXPECT_TRUE(failures.Admits("e", 2300));
  EXPECT_EQ(failures.Record("e", 2300), 1);
  EXPECT_EQ(failures.Count("b", 2300), 1);
  EXPECT_EQ(failures.Count("d", 2300), 0);
  EXPECT_GT(failures.GetMemoryUsage(), 0);
}

}  // namespace
