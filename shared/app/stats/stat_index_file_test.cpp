// Tests of the statistics index text: which lines are counters and what their numbers
// read as.
#include "shared/app/stats/stat_index_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/app/stats/stat_counter.h"

namespace {

TEST(StatIndexFileTest, LinesReadAsTheIndexDefinesThem) {
  CStr text(
      "emailin:4:12,1168,688,496\r\n"
      "\r\n"
      "logins:0:16\n"
      "short:4:20\n"  // missing offsets read as 0
      "empty:0:\n"
      ":4:1,2,3,4\n"  // no name
      "odd:5:12\n"    // a history block is no counter line
      "junk\n"        // no kind at all
      "big:4:-4,99999999999,x,7");
  std::vector<StatIndexLine> lines;
  ParseStatIndexText(text, &lines);
  ASSERT_EQ(lines.size(), 5u);
  struct Expected {
    const char* name;
    int32_t kind;
    int64_t offsets[4];
  };
  const Expected expected[] = {
      {"emailin", 4, {12, 1168, 688, 496}}, {"logins", 0, {16, 0, 0, 0}},
      {"short", 4, {20, 0, 0, 0}},          {"empty", 0, {0, 0, 0, 0}},
      {"big", 4, {-4, 99999999999, 0, 7}},
  };
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(lines[i].name, expected[i].name);
    EXPECT_EQ(lines[i].kind, expected[i].kind);
    for (int r = 0; r < 4; r++) EXPECT_EQ(lines[i].offsets[r], expected[i].offsets[r]) << r;
  }
}

TEST(StatIndexFileTest, NamesLoseWhatTheLineFormCannotHold) {
  char name[] = "a:b\r\nc,d";
  MakeStatIndexName(name);
  EXPECT_STREQ(name, "a_b__c,d");
}

}  // namespace
