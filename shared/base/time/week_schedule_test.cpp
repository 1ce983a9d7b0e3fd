// Tests of CWeekSchedule: filling from "<day><hour>" texts, ignoring the others, and the
// hourly test in local time.
#include "shared/base/time/week_schedule.h"

#include <gtest/gtest.h>

#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

std::unique_ptr<CSZList> ListOf(std::initializer_list<const char*> texts) {
  auto list = std::make_unique<CSZList>();
  for (const char* text : texts) list->Add(text);
  return list;
}

TEST(WeekSchedule, SetFromDayHourTexts) {
  CWeekSchedule schedule;
  for (int32_t slot : schedule.slots) ASSERT_EQ(slot, 0);
  EXPECT_EQ(schedule.Set(ListOf({"Mon9", "sat23", "SUN0", "Tue24", "Wed-1", "Xyz5", "Th",
                                 nullptr, "Fri 7"}),
                         5),
            1);
  EXPECT_EQ(schedule.slots[1 * 24 + 9], 5);
  EXPECT_EQ(schedule.slots[6 * 24 + 23], 5);
  EXPECT_EQ(schedule.slots[0], 5);
  EXPECT_EQ(schedule.slots[5 * 24 + 7], 5);  // atoi skips the space
  int32_t set = 0;
  for (int32_t slot : schedule.slots) set += slot != 0 ? 1 : 0;
  EXPECT_EQ(set, 4);

  // A new list replaces everything; no list clears.
  schedule.Set(ListOf({"Tue10"}), 2);
  EXPECT_EQ(schedule.slots[1 * 24 + 9], 0);
  EXPECT_EQ(schedule.slots[2 * 24 + 10], 2);
  EXPECT_EQ(schedule.Set(nullptr, 3), 1);
  for (int32_t slot : schedule.slots) EXPECT_EQ(slot, 0);
}

TEST(WeekSchedule, IsActiveInLocalTime) {
  ScopedTimeZone scoped("America/New_York");
  CWeekSchedule schedule;
  schedule.Set(ListOf({"Tue15"}), 1);
  // Tue 2003-06-17 19:03 UTC is 15:03 EDT.
  EXPECT_EQ(schedule.IsActive(1, 1055876580), 1);
  EXPECT_EQ(schedule.IsActive(2, 1055876580), 0);
  EXPECT_EQ(schedule.IsActive(1, 1055876580 + 3600), 0);
  EXPECT_EQ(schedule.IsActive(0, 1055876580 + 3600), 1);
}

}  // namespace
