// Tests of CSplitText: cutting, empty parts, the part limit, prefix and key lookups.
#include "shared/base/strings/split_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/base/testing/realloc_failure.h"

namespace {

std::vector<std::string> Parts(const CSplitText& split) {
  std::vector<std::string> parts;
  for (int32_t i = 0; i < split.GetCount(); ++i) parts.emplace_back(split.GetPart(i));
  return parts;
}

int32_t SplitText(CSplitText& split, const char* text, const char* delimiter, bool keepEmpty,
                  int32_t maxParts) {
  return split.Split(static_cast<int32_t>(std::strlen(text)), text, delimiter, keepEmpty,
                     maxParts);
}

TEST(SplitTextTest, CutsAtEveryDelimiter) {
  const struct {
    const char* text;
    const char* delimiter;
    bool keepEmpty;
    int32_t maxParts;
    std::vector<std::string> expected;
  } cases[] = {
      {"a=1&b=2&c", "&", false, -1, {"a=1", "b=2", "c"}},
      {"&a&&b&", "&", false, -1, {"a", "b"}},
      {"&a&&b", "&", true, -1, {"", "a", "", "b"}},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n", false, -1, {"GET / HTTP/1.1", "Host: x"}},
      {"a\r\nb\rc\n", "\r\n", false, -1, {"a", "b\rc\n"}},  // only the whole delimiter cuts
      {"a&b&c&d", "&", false, 2, {"a", "b"}},
      {"&&&&&&&&x", "&", false, 1, {"x"}},  // empty parts do not use up the limit
      {"abc", "", false, -1, {"abc"}},
      {"", "&", true, -1, {}},
  };
  for (const auto& c : cases) {
    CSplitText split;
    EXPECT_EQ(static_cast<int32_t>(c.expected.size()),
              SplitText(split, c.text, c.delimiter, c.keepEmpty, c.maxParts))
        << c.text;
    EXPECT_EQ(c.expected, Parts(split)) << c.text;
  }
}

TEST(SplitTextTest, FindsPartsAndValuesIgnoringCase) {
  CSplitText split;
  SplitText(split, "items=3&Item=1&item.x=4&item=2", "&", false, -1);
  EXPECT_EQ(0, split.FindPart(4, "ITEM", 0));
  EXPECT_EQ(1, split.FindPart(4, "ITEM", 1));
  EXPECT_EQ(-1, split.FindPart(5, "itemz", 0));
  EXPECT_STREQ("1", split.FindValue(4, "item", '='));  // "items=3" is another key
  EXPECT_EQ(nullptr, split.FindValue(5, "item.", '='));
  EXPECT_EQ(nullptr, split.GetPart(4));
  EXPECT_EQ(nullptr, split.GetPart(-1));

  split.RemoveAt(1);
  EXPECT_STREQ("2", split.FindValue(4, "item", '='));
  EXPECT_EQ(3, split.GetCount());

  // Parts are separate texts that may be edited in place.
  char* part = split.GetPart(0);
  part[0] = 'X';
  EXPECT_STREQ("Xtems=3", split.GetPart(0));
  EXPECT_STREQ("item.x=4", split.GetPart(1));
}

TEST(SplitTextTest, ResplittingReplacesAndMemoryFailureLeavesItEmpty) {
  CSplitText split;
  SplitText(split, "a&b", "&", false, -1);
  SplitText(split, "c", "&", false, -1);
  EXPECT_EQ(std::vector<std::string>{"c"}, Parts(split));
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(-1, SplitText(split, "a long enough text&to need a new block", "&", false, -1));
  }
  EXPECT_EQ(0, split.GetCount());
  split.Empty();
  EXPECT_EQ(0, split.GetCount());
}

}  // namespace
