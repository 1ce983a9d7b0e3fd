// Tests of the counter blocks: history rings (order of values, wrapping, bulk setting)
// and composite counters reaching all their blocks; wrapping arithmetic at the 32-bit
// limits.
#include "shared/app/stats/stat_history.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "shared/app/stats/stat_composite_counter.h"
#include "shared/app/stats/stat_ring_file.h"

namespace {

// Checks history rings and composite counters against ring file objects that live only in memory:
// no test calls Save or Load, so the path "unused" is not opened. The fixture binds one 288-slot
// history, because a history has no slots to count into until a ring file binds it. The fixture's
// tests then count, advance and compare the order of the values. The last two tests build their
// own counters, one bound to four files and one left unbound.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ring.Init("unused", 288, 300, 0);
    ASSERT_TRUE(ring.AddCounter(&history));
  }

  std::string Values() const {
    CStr text;
    history.AppendValues(text);
    return text.GetTextOrEmpty();
  }

  CStatRingFile ring;
  CStatHistory history;
};

TEST_F(HistoryTest, FreshBlockListsEveryZeroWithAComma) {
  std::string expected;
  for (int i = 0; i < 288; i++) expected += "0,";
  EXPECT_EQ(Values(), expected);
  EXPECT_EQ(history.GetBlockSize(), 4 + 4 * 288);
}

TEST_F(HistoryTest, ValuesRunFromTheOldestSlotToTheCurrentOne) {
  history.Add(1);
  history.Advance();
  history.Add(2);
  history.Advance();
  history.Add(3);
  history.Subtract(1);
  const std::string values = Values();
  // Positions 0, 1 and 2 hold 1, 2 and 3 - 1 = 2. Position 2 is current, so the listing starts at
  // position 3 and ends with these three.
  EXPECT_EQ(values.substr(values.size() - 6), "1,2,2,");
  EXPECT_EQ(history.Get(), 2);

  // The current slot first, then the oldest on to the newest complete one.
  std::vector<int32_t> fromCurrent(288);
  history.CopyFromCurrent(fromCurrent.data());
  EXPECT_EQ(fromCurrent[0], 2);
  EXPECT_EQ(fromCurrent[1], 0);
  EXPECT_EQ(fromCurrent[285], 0);
  // Index 286 is slot (2 + 286) % 288 = 0 and index 287 is slot 1: the two completed slots that
  // were counted into.
  EXPECT_EQ(fromCurrent[286], 1);
  EXPECT_EQ(fromCurrent[287], 2);
}

TEST_F(HistoryTest, AdvanceWrapsAtTheSlotCountAndClearsTheNewSlot) {
  std::vector<int32_t> values(288, 4);
  // Position 287 is the last slot, so the next Advance has to wrap to 0 and clear that slot alone.
  history.SetAll(values.data(), 287);
  EXPECT_EQ(history.GetPosition(), 287);
  EXPECT_TRUE(ring.IsDirty());
  history.Advance();
  EXPECT_EQ(history.GetPosition(), 0);
  EXPECT_EQ(history.Get(), 0);
  EXPECT_EQ(history.GetSlot(287), 4);
  EXPECT_EQ(history.GetSlot(1), 4);
}

TEST(StatCounterTest, CompositeCountsIntoTotalAndEveryHistory) {
  CStatRingFile current, minute, hour, day;
  current.Init("unused", 0, 0, 0);
  minute.Init("unused", 288, 300, 0);
  hour.Init("unused", 168, 3600, 0);
  day.Init("unused", 120, 86400, 0);
  CStatCompositeCounter counter("EmailIn");
  ASSERT_TRUE(current.AddCounter(&counter));
  ASSERT_TRUE(minute.AddCounter(&counter.GetMinute()));
  ASSERT_TRUE(hour.AddCounter(&counter.GetHour()));
  ASSERT_TRUE(day.AddCounter(&counter.GetDay()));
  CCriticalSection lock;
  counter.SetLock(&lock);
  counter.Add(10);
  counter.Subtract(3);
  EXPECT_EQ(counter.GetLocked(), 7);
  EXPECT_EQ(counter.GetMinute().Get(), 7);
  EXPECT_EQ(counter.GetHour().Get(), 7);
  EXPECT_EQ(counter.GetDay().Get(), 7);
  EXPECT_TRUE(current.IsDirty());
  EXPECT_TRUE(day.IsDirty());
  counter.Set(100);  // the total only
  EXPECT_EQ(counter.Get(), 100);
  EXPECT_EQ(counter.GetMinute().Get(), 7);
  EXPECT_EQ(counter.GetHistory(3), nullptr);
}

TEST(StatCounterTest, ArithmeticWrapsLikeTheThirtyTwoBitField) {
  CStatCompositeCounter counter("x");
  counter.Set(INT32_MAX);
  counter.Add(1);
  EXPECT_EQ(counter.Get(), INT32_MIN);
  counter.Subtract(1);
  EXPECT_EQ(counter.Get(), INT32_MAX);
  // 2147483647 + 2147483648 is 4294967295, which a signed 32-bit field holds as -1.
  counter.Subtract(INT32_MIN);
  EXPECT_EQ(counter.Get(), -1);
}

}  // namespace
