// Failures per key within a window: the count slides with the window and stops at its
// limit, a key can start again, and the keys held are bounded, the stale ones leaving
// first, then the one quiet longest.
#include "shared/net/ip/recent_failures.h"

#include <gtest/gtest.h>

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

TEST(RecentFailures, KeysAreBoundedStaleOnesLeavingFirst) {
  CRecentFailures failures(600, 3, 5);
  failures.Record("a", 1000);
  failures.Record("b", 1500);
  failures.Record("c", 1650);
  // A fourth key: "a" has left the window and makes room.
  failures.Record("d", 1700);
  EXPECT_EQ(failures.GetCount(), 3);
  EXPECT_EQ(failures.Record("b", 1701), 2);
  // None has left the window now: "c", quiet longest, makes room, and starts again later.
  EXPECT_EQ(failures.Record("a", 1702), 1);
  EXPECT_EQ(failures.GetCount(), 3);
  EXPECT_EQ(failures.Record("c", 1703), 1);
  EXPECT_EQ(failures.Record("b", 1704), 3);
  EXPECT_GT(failures.GetMemoryUsage(), 0);
}

}  // namespace
