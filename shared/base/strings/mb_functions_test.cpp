// Tests of the multibyte library's free functions that have no CStr-library twin
// (ParseIntMb's edge case, CompareDottedNumbers, StrMatchesPrefixThen, MemCompare,
// MemReplaceCharChecked, SplitStringIntoMb), and that the forwarders whose argument order
// differs from their twin's reach it correctly.
#include "shared/base/strings/mb_functions.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shared/base/lists/xsz_list.h"

namespace {

// Turns a variable argument list into the va_list that StrVFormatMb takes, so the test below can
// pass plain arguments.
int FormatMb(char* buffer, size_t size, const char* format, ...) QZV_PRINTF_FORMAT(3, 4);
int FormatMb(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int needed = StrVFormatMb(buffer, size, format, arguments);
  va_end(arguments);
  return needed;
}

TEST(MbParsers, ParseIntMb) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  // Commas are skipped and the x ends the number; eleven nines exceed 2147483647, so that case
  // must stop at INT32_MAX.
  const Case cases[] = {{"-1,234x", -1234}, {"12,345,678", 12345678}, {"", 0},
                        {nullptr, 0},        {"abc", 0},                {"99999999999", INT32_MAX}};
  for (const Case& c : cases) EXPECT_EQ(ParseIntMb(c.text), c.expected) << c.text;
  EXPECT_EQ(ParseLongMb("-5,000"), -5000L);
  EXPECT_EQ(ParseHex32Mb("fFz"), 0xFFu);
}

TEST(MbCompare, CompareDottedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // The sign is that of b minus a: "1.3" against "1.2.9" is settled by the second part, 2 - 3 =
  // -1, and the 9 plays no role. Parts compare as numbers, so "1.10" is greater than "1.9"
  // although it sorts first as text.
  const Case cases[] = {
      {"1.2", "1.2.3", 1},      {"1.3", "1.2.9", -1},   {"1.2.3", "1.2", -1},
      {"10.0.1", "10.0.1", 0},  {"1.10", "1.9", -1},    {"2", "10", 1},
      {"1.2a.3", "1.2b.3", 0},  // a part counts by its leading number
      {"", "", 0},              {nullptr, "1", 1},
      {"99999999999999999.1", "1", -1},  // huge parts saturate instead of overflowing
  };
  auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(CompareDottedNumbers(c.a, c.b)), c.sign)
        << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
  // Here the exact difference counts, not just its sign: 7 - 4 = 3.
  EXPECT_EQ(CompareDottedNumbers("1.4", "1.7"), 3);
}

TEST(MbCompare, StrMatchesPrefixThen) {
  struct Case {
    const char* a;
    const char* b;
    int32_t count;
    char c;
    bool expected;
  };
  // In "Content-Types" the first 12 bytes match, but the next one is s, neither the colon nor the
  // end.
  const Case cases[] = {
      {"Content-Type: x", "content-type", 12, ':', true},
      {"Content-Type", "CONTENT-TYPE", 12, ':', true},   // a ends there
      {"Content-Types", "content-type", 12, ':', false},
      {"ab", "ab", 5, ':', true},                        // both end inside the prefix
      {"ab", "abc", 5, ':', false},
      {"x", "x", 0, ':', false},
      {nullptr, "x", 1, ':', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrMatchesPrefixThen(c.a, c.b, c.count, c.c), c.expected)
        << (c.a ? c.a : "null") << " / " << c.b;
  }
}

TEST(MbMemory, MemCompareAndReplace) {
  EXPECT_EQ(MemCompare("abc", "abd", 3), -1);
  EXPECT_EQ(MemCompare("\xff", "a", 1), 1);  // unsigned bytes
  EXPECT_EQ(MemCompare("abc", "abd", 2), 0);
  EXPECT_EQ(MemCompare(nullptr, nullptr, 0), 0);

  char text[] = "a-b-c";
  EXPECT_EQ(MemReplaceCharChecked(5, text, '-', '+'), text);
  EXPECT_STREQ(text, "a+b+c");
  EXPECT_EQ(MemReplaceCharChecked(5, nullptr, '-', '+'), nullptr);
  // Copies two bytes and no terminator, so the "b+c" left by the replacement above stays behind
  // them.
  EXPECT_EQ(MemCopyReturnLength(text, "xy", 2), 2);
  EXPECT_STREQ(text, "xyb+c");
}

TEST(MbForwarders, ArgumentOrdersReachTheTwins) {
  // Occurrences may overlap: "aa" starts at offsets 0, 1 and 2. The maximum of -1 sets no limit.
  EXPECT_EQ(MemCountOccurrencesMb("aaaa", 4, 2, "aa", -1), 3);
  char encoded[] = "a%41+b";
  EXPECT_EQ(UrlDecodeBytesMb(encoded, 6, true), 4);
  EXPECT_STREQ(encoded, "aA b");
  const char* cursor = "RE: re:Subject";
  // "RE:" matches whatever its case; the blank behind it then stops the repetition, so the second
  // "re:" stays.
  EXPECT_STREQ(StrSkipPrefixMb(&cursor, 3, "re:", true), " re:Subject");
  // Only the first 5 bytes of the pattern count, so its S need not be found.
  EXPECT_STREQ(StrFindNoCaseMb("Hello World", "WORLDS", 5), "World");
  char buffer[8];
  // The answer is the full length, 9 for "abc-12345", while the 8-byte buffer holds 7 characters
  // and the terminator.
  EXPECT_EQ(FormatMb(buffer, sizeof buffer, "%s-%d", "abc", 12345), 9);
  EXPECT_STREQ(buffer, "abc-123");
}

TEST(MbSplit, SplitStringIntoMb) {
  CXSZList list;
  EXPECT_TRUE(SplitStringIntoMb("a::b::::c::", "::", &list));
  ASSERT_EQ(list.GetCount(), 3);  // empty pieces are left out
  EXPECT_STREQ(list.GetAt(2), "c");
  EXPECT_FALSE(SplitStringIntoMb("", "::", &list));
  EXPECT_FALSE(SplitStringIntoMb("a", "::", nullptr));
  // The rejected calls added nothing to the list.
  EXPECT_EQ(list.GetCount(), 3);
}

}  // namespace
