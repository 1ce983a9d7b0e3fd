// Tests of the month and weekday name lists: order, count, and appending behind what the
// list already holds.
#include "shared/base/time/date_name_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/lists/xsz_list.h"

namespace {

TEST(DateNameLists, AppendFullEnglishNamesBehindExistingEntries) {
  CXSZList list;
  list.AddCopy("first");
  GetMonthNames(list);
  GetWeekdayNames(list);
  ASSERT_EQ(list.GetCount(), 1 + 12 + 7);
  EXPECT_STREQ(list.GetAt(0), "first");
  EXPECT_STREQ(list.GetAt(1), "January");
  EXPECT_STREQ(list.GetAt(12), "December");
  EXPECT_STREQ(list.GetAt(13), "Sunday");
  EXPECT_STREQ(list.GetAt(19), "Saturday");
}

}  // namespace
