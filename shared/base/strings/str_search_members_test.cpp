// Tests of CStr's search members and word-list comparisons.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

using namespace std::string_literals;

// No real offset can equal -1, because a hit lies at or after the start of the text; a miss
// therefore stays distinct from a hit at 0.
constexpr long kNone = -1;

// Null is turned into kNone before any subtraction. The difference is meaningful only when the
// result points into this same text, so pass the CStr that was searched.
long OffsetIn(const CStr& text, const char* result) {
  return result == nullptr ? kNone : result - text.GetData();
}

// The length comes from std::string, so zero bytes inside the data are counted; a length taken
// with strlen would end at the first one.
CStr MembersFromBytes(const std::string& bytes) {
  return CStr(static_cast<int32_t>(bytes.size()), bytes.data());
}

TEST(CStrSearchTest, FindMembers) {
  // Offsets: "Subject" 0-6, the zero byte 7, "Hello" 8-12, "World" 14-18, the comma 19, "hello"
  // 21-25.
  const CStr text = MembersFromBytes("Subject\0Hello World, hello"s);
  EXPECT_EQ(kNone, OffsetIn(text, text.Find("Hello")));   // stops at the zero byte
  EXPECT_EQ(0, OffsetIn(text, text.Find("Sub")));
  EXPECT_EQ(8, OffsetIn(text, text.FindText("Hello")));   // searches all bytes
  EXPECT_EQ(kNone, OffsetIn(text, text.FindText("HELLO")));
  EXPECT_EQ(8, OffsetIn(text, text.FindTextNoCase("HELLO")));
  EXPECT_EQ(14, OffsetIn(text, text.FindNoCase("world")));
  // FindStr passes the other string's own length, so a pattern that begins with a zero byte is
  // matched whole.
  EXPECT_EQ(7, OffsetIn(text, text.FindStr(MembersFromBytes("\0Hello"s))));
  EXPECT_EQ(kNone, OffsetIn(text, text.FindText("")));
  // The exact-case search passes over "Hello" at 8; the hit at 21 ends at the buffer's edge, which
  // counts as a word boundary.
  EXPECT_EQ(21, OffsetIn(text, text.FindWord("hello", true, " ,")));
  EXPECT_EQ(8, OffsetIn(text, text.FindWord("HELLO", false, " ,")));  // a zero byte before it

  const CStr empty;
  EXPECT_EQ(nullptr, empty.Find("a"));
  EXPECT_EQ(nullptr, empty.FindText("a"));
  EXPECT_EQ(nullptr, empty.FindTextNoCase("a"));
  EXPECT_EQ(nullptr, empty.FindNoCase("a"));
  EXPECT_EQ(nullptr, empty.FindStr(text));
  EXPECT_EQ(nullptr, empty.FindWord("a", true, " "));
  EXPECT_EQ(nullptr, text.Find(nullptr));
  EXPECT_EQ(nullptr, text.FindText(nullptr));
  EXPECT_EQ(nullptr, text.FindTextNoCase(nullptr));
  EXPECT_EQ(nullptr, text.FindStr(empty));
  EXPECT_EQ(nullptr, text.FindWord(nullptr, true, " "));
}

TEST(CStrSearchTest, EqualsWithOptionalTrailer) {
  // The trailer may be on either side, but only once: "dir//" is two bytes longer than "dir" and
  // fails on length. The pair "" and "/" would fit the trailer rule, so it shows that empty
  // strings are rejected first.
  const struct {
    const char* own;
    const char* text;
    bool expected;
  } cases[] = {
      {"dir", "dir", true},     {"dir/", "dir", true},  {"dir", "dir/", true},
      {"dir//", "dir", false},  {"dir", "dir//", false}, {"dir.", "dir", false},
      {"Dir", "dir", false},    {"", "", false},         {"a", "", false},
      {"", "/", false},         {"dir", nullptr, false},
  };
  for (const auto& testCase : cases) {
    const CStr own(testCase.own);
    EXPECT_EQ(testCase.expected, own.EqualsWithOptionalTrailer(testCase.text, '/'))
        << testCase.own << " / " << (testCase.text ? testCase.text : "(null)");
  }
}

TEST(CStrSearchTest, IndexInWordList) {
  // The null entry is passed over yet keeps its place, so "high" has index 3.
  const char* const words[] = {"low", "Normal", nullptr, "high"};
  EXPECT_EQ(1, CStr("NORMAL").IndexInWordList(4, words));
  EXPECT_EQ(3, CStr("high").IndexInWordList(4, words));
  EXPECT_EQ(0, CStr("low").IndexInWordList(4, words));
  EXPECT_EQ(0, CStr("highest").IndexInWordList(4, words));  // no match gives 0 too
  EXPECT_EQ(0, CStr("high").IndexInWordList(3, words));     // outside the count
  EXPECT_EQ(0, CStr().IndexInWordList(4, words));
  EXPECT_EQ(0, CStr("low").IndexInWordList(4, nullptr));
}

TEST(CStrSearchTest, ParseWordFlags) {
  // Word i adds 1 << (i + 1): a is 2, b is 4, c is 8, so "c|a" gives 8 + 2 = 10.
  const char* const words[] = {"a", "b", "c"};
  const struct {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"c|a", 10},                   // bits 1 and 3
      {"A, B", 6},
      {"(c)&\"b\"", 12},
      {"a+b,c.a-b_c;a:b c", 14},     // every delimiter byte
      {"ab", 0},                     // pieces must equal a word
      {"All", 0xFFFFFF},
      {"aLL", 0xFFFFFF},
      {"None", 0},
      {"", 0},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected, CStr(testCase.text).ParseWordFlags(3, words)) << testCase.text;
  }
  EXPECT_EQ(0u, CStr().ParseWordFlags(3, words));

  // Bit i+1 stands for word i; a 32nd word has no bit left.
  const char* many[32];
  // Filler words put "x" at index 30, whose bit is 31, the highest in a uint32_t. "y" at index 31
  // would need a shift by 32, so the word count is capped at 31 and it adds nothing.
  for (int i = 0; i < 32; ++i) many[i] = "w";
  many[30] = "x";
  many[31] = "y";
  EXPECT_EQ(1u << 31, CStr("x").ParseWordFlags(32, many));
  EXPECT_EQ(0u, CStr("y").ParseWordFlags(32, many));
}

}  // namespace
