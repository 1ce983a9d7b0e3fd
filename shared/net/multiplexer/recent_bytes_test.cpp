// CRecentBytes: what the last seconds brought, in a table of receives and looks.
#include "shared/net/multiplexer/recent_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

TEST(RecentBytesTest, CountsOnlyTheLastSeconds) {
  constexpr TimeValue kStart = 1000000;
  // A burst, then a line now and then: the burst counts only while it is recent.
  const std::vector<std::pair<TimeValue, int64_t>> receives = {
      {kStart, 4 << 20}, {kStart + 1, 1000}, {kStart + 20, 100}, {kStart + 40, 100}};
  CRecentBytes recent;
  for (const auto& [second, bytes] : receives) recent.Add(second, bytes);
  const struct {
    const char* name;
    TimeValue now;
    TimeValue seconds;
    int64_t bytes;
  } rows[] = {
      {"the last line alone", kStart + 40, 16, 100},
      {"nothing in the last seconds before it", kStart + 39, 16, 0},
      {"the window is at most kSeconds", kStart + 40, 1000, 100},
      {"a shorter look", kStart + 41, 2, 100},
      {"and one past it", kStart + 42, 2, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(recent.Within(row.now, row.seconds), row.bytes) << row.name;
  }
  CRecentBytes burst;
  burst.Add(kStart, 4 << 20);
  burst.Add(kStart + 1, 1000);
  EXPECT_EQ(burst.Within(kStart + 1, 16), (4 << 20) + 1000);
  EXPECT_EQ(burst.Within(kStart + 16, 16), 1000);
  EXPECT_EQ(burst.Within(kStart + 17, 16), 0);
  // The clock going back counts as the newest second.
  burst.Add(kStart - 5, 7);
  EXPECT_EQ(burst.Within(kStart + 1, 1), 1007);
  burst.Clear();
  EXPECT_EQ(burst.Within(kStart + 1, 16), 0);
}

}  // namespace
