// Tests of IMAP sequence sets: items as message numbers over a folder, and whole sets.
#include "shared/stores/folders/sequence_set.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// Messages numbered 1..n with the UIDs given.
class FakeFolder : public CSequenceFolder {
 public:
  explicit FakeFolder(std::initializer_list<uint32_t> list) : uids(list) {}
  int32_t GetCount() override { return static_cast<int32_t>(uids.size()); }
  // The last UID is the highest only while the list is given in ascending order; the search for
  // the first UID at or above a value needs that order too.
  uint32_t GetMaxUID() override { return uids.empty() ? 0 : uids.back(); }
  int32_t FindNumberByUID(uint32_t uid) override {
    for (size_t index = 0; index < uids.size(); ++index) {
      if (uids[index] == uid) return static_cast<int32_t>(index) + 1;
    }
    return 0;
  }
  int32_t FindFirstNumberAtOrAboveUID(uint32_t uid) override {
    for (size_t index = 0; index < uids.size(); ++index) {
      if (uids[index] >= uid) return static_cast<int32_t>(index) + 1;
    }
    return 0;
  }
  std::vector<uint32_t> uids;
};

TEST(SequenceSetTest, ItemsBecomeMessageNumbers) {
  // The gaps keep UIDs and message numbers apart: 7 is a UID here but no message number, and 8 is
  // neither.
  FakeFolder folder{3, 7, 10, 15};
  struct Case {
    const char* item;
    bool byUid;
    bool ok;
    int32_t first;
    int32_t last;
    const char* rest;
  };
  // Traced for "11:*" by UID: '*' is 15, the first UID from 11 on is 15, which is message 4, and
  // nothing lies at 16 or above, so the range ends at the count, 4. "12:5" must give the same
  // numbers as "5:12".
  const Case cases[] = {
      {"2", false, true, 2, 2, ""},        {"2:4,9", false, true, 2, 4, "9"}, {"*", false, true, 4, 4, ""},
      {"3:*", false, true, 3, 4, ""},      {"7", true, true, 2, 2, ""},       {"8", true, false, 0, 0, ""},
      {"5:12", true, true, 2, 3, ""},      {"11:*", true, true, 4, 4, ""},    {"12:5", true, true, 2, 3, ""},
      {"x", false, false, 0, 0, ""},       {"1:", false, false, 0, 0, ""},
  };
  for (const Case& item : cases) {
    int32_t first = 0;
    int32_t last = 0;
    const char* rest = nullptr;
    EXPECT_EQ(ParseSequenceItem(&folder, item.byUid, item.item, first, last, rest), item.ok) << item.item;
    // Results are compared only for items that parse, so the numbers and rest in the failing rows
    // are mere fillers.
    if (!item.ok) continue;
    EXPECT_EQ(first, item.first) << item.item;
    EXPECT_EQ(last, item.last) << item.item;
    EXPECT_STREQ(rest, item.rest) << item.item;
  }
}

TEST(SequenceSetTest, WholeSetsHoldTheirValues) {
  struct Case {
    const char* set;
    std::vector<uint32_t> inside;
    std::vector<uint32_t> outside;
  };
  // '*' stands for 20 in every row.
  const Case cases[] = {
      {"2,5,9:11", {2, 5, 9, 10, 11}, {1, 3, 8, 12, 20}},
      {"11:9", {9, 10, 11}, {8, 12}},
      {"*", {20}, {19, 21}},
      {"18:*", {18, 19, 20}, {17, 21}},
      {"25:*", {20, 21, 25}, {19, 26}},
      {"3,3,1:2", {1, 2, 3}, {4}},
      {"4294967295", {4294967295u}, {1}},
      {"", {}, {0, 1}},
      {"2,", {}, {2}},
      {",2", {}, {2}},
      {"2 5", {}, {2, 5}},
      {"2:x", {}, {2}},
      {"4294967296", {}, {0}},
      {"1:5,zz", {}, {3}},
  };
  // Several malformed rows list as outside a value that their readable part holds: "1:5,zz" covers
  // 3 in its first item, yet the broken tail must make the answer false. In "25:*" the ends are 25
  // and 20, swapped to 20 to 25, so 21 is inside and 26 is not.
  for (const Case& row : cases) {
    for (uint32_t value : row.inside) EXPECT_TRUE(IsInSequenceSet(row.set, 20, value)) << row.set << " " << value;
    for (uint32_t value : row.outside) EXPECT_FALSE(IsInSequenceSet(row.set, 20, value)) << row.set << " " << value;
  }
}

}  // namespace
