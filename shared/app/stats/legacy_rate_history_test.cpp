// Tests of the legacy rate conversion: parsing rate lists and filling hour, day and
// minute slots from the newest rate backwards.
#include "shared/app/stats/legacy_rate_history.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <vector>

namespace {

TEST(LegacyRateHistoryTest, RateListsSkipEmptyPiecesAndKeepOrder) {
  EXPECT_EQ(ParseLegacyRateList("1,2,3,"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(ParseLegacyRateList(" 4 ,,-5,x"), (std::vector<int64_t>{4, -5, 0}));
  EXPECT_TRUE(ParseLegacyRateList("").empty());
  EXPECT_TRUE(ParseLegacyRateList(nullptr).empty());
}

TEST(LegacyRateHistoryTest, GroupsFillFromTheNewestSlotBackwards) {
  struct Case {
    std::vector<int64_t> rates;
    int32_t group;
    std::vector<int32_t> expected;  // the last slots, oldest first
  };
  const Case cases[] = {
      {std::vector<int64_t>(6, 60), 6, {0, 60}},    // one full hour
      {std::vector<int64_t>(6, 60), 144, {0, 60}},  // a partial day still counts
      // Groups are cut from the newest end: {18,12,12,12,12,12}, {12,6,6,6,6,6}, {6}.
      {{6, 6, 6, 6, 6, 6, 12, 12, 12, 12, 12, 12, 18}, 6, {1, 7, 13}},
      {{-60, 60, 60, 60, 60, 60}, 6, {0, 50}},  // a negative rate counts as none
      // Each rate counts as at most INT32_MAX: (2 x INT32_MAX) / 6, no wrap.
      {{INT64_MAX, INT64_MAX}, 6, {0, 715827882}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> slots(10, -1);
    FillSlotsFromRateGroups(c.rates, c.group, 6, slots.data(), 10);
    const std::vector<int32_t> tail(slots.end() - static_cast<long>(c.expected.size()),
                                    slots.end());
    EXPECT_EQ(tail, c.expected);
    EXPECT_EQ(std::accumulate(slots.begin(), slots.end() - static_cast<long>(c.expected.size()), 0),
              0);
  }
  // The slots run out before the rates: only the newest groups are kept.
  std::vector<int64_t> many(6 * 200);
  std::iota(many.begin(), many.end(), 0);
  std::vector<int32_t> hours(168);
  FillSlotsFromRateGroups(many, 6, 6, hours.data(), 168);
  EXPECT_EQ(hours[167], (1194 + 1195 + 1196 + 1197 + 1198 + 1199) / 6);
  EXPECT_EQ(hours[0], (192 + 193 + 194 + 195 + 196 + 197) / 6);
}

TEST(LegacyRateHistoryTest, MinuteSlotsCarryFractionsSoNoEventIsLost) {
  std::vector<int32_t> slots(288, -1);
  FillMinuteSlotsFromRates(std::vector<int64_t>(6, 60), 300, slots.data(), 288);
  for (int i = 0; i < 276; i++) ASSERT_EQ(slots[i], 0) << i;
  for (int i = 276; i < 288; i++) EXPECT_EQ(slots[i], 5) << i;

  // 10 per hour is 5/6 event per slot: over 12 slots (two hours) exactly 10 events.
  FillMinuteSlotsFromRates(std::vector<int64_t>(12, 10), 300, slots.data(), 288);
  int32_t total = 0;
  for (int32_t value : slots) {
    EXPECT_LE(value, 1);
    total += value;
  }
  EXPECT_EQ(total, 20);

  // More rates than 144: the newest fill the ring, the newest in slot 287.
  std::vector<int64_t> rates(200, 0);
  rates.back() = 3600 * 2;
  rates[200 - 144] = 3600;
  rates[200 - 145] = 99999;  // too old for the ring
  FillMinuteSlotsFromRates(rates, 300, slots.data(), 288);
  EXPECT_EQ(slots[287], 600);
  EXPECT_EQ(slots[286], 600);
  EXPECT_EQ(slots[0], 300);
  EXPECT_EQ(slots[1], 300);
}

}  // namespace
