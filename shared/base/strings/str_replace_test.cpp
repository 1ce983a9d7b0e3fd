// Tests of the replace-all engine and CStr's replacement members.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"

namespace {

using namespace std::string_literals;

void ExpectReplaceTerminated(const CStr& text) {
  ASSERT_NE(nullptr, text.GetData());
  EXPECT_EQ(0, text.GetData()[text.GetLength()]);
  EXPECT_LT(text.GetLength(), text.GetCapacity() + 1);
}

TEST(StrReplaceTest, ReplaceAllCases) {
  const struct {
    std::string text;
    const char* oldText;
    const char* newText;
    std::string expected;
    int32_t replaced;
  } cases[] = {
      {"aaaa", "aa", "b", "bb", 2},           // shorter: in place
      {"aXa", "a", "bb", "bbXbb", 2},         // longer: new buffer
      {"aab", "ab", "ba", "aba", 1},          // equal length
      {"aaa", "aa", "ba", "baa", 1},          // a replacement is never searched again
      {"aaa", "aa", "aa", "aaa", 1},          // overlapping occurrences count once
      {"abcabc", "abc", "", "", 2},           // deletion
      {"abc", "abc", nullptr, "", 1},         // a null new text deletes as well
      {"abc", "x", "yy", "abc", 0},
      {"abc", "", "x", "abc", 0},             // an empty old text replaces nothing
      {"abc", nullptr, "x", "abc", 0},
      {"a\0a"s, "a", "b", "b\0a"s, 1},        // the search ends at the first zero byte
      {"a\0a"s, "a", "bbb", "bbb\0a"s, 1},
  };
  for (const auto& testCase : cases) {
    CStr text(static_cast<int32_t>(testCase.text.size()), testCase.text.data());
    EXPECT_EQ(testCase.replaced, text.ReplaceAll(testCase.oldText, testCase.newText))
        << testing::PrintToString(testCase.text);
    EXPECT_EQ(testCase.expected, StrBytes(text)) << testing::PrintToString(testCase.text);
    ExpectReplaceTerminated(text);
  }
  CStr empty;
  EXPECT_EQ(0, empty.ReplaceAll("a", "b"));
  EXPECT_EQ(nullptr, empty.GetData());
}

TEST(StrReplaceTest, SearchRoutinesAndLengths) {
  CStr text("Hello hello HELLO");
  EXPECT_EQ(3, text.ReplaceAllUsing("hello", "bye", StrFindNoCaseForwarder));
  EXPECT_EQ("bye bye bye", StrBytes(text));
  EXPECT_EQ(0, text.ReplaceAllUsing("BYE", "x", StrFindExact));
  EXPECT_EQ(3, text.ReplaceAllUsing("bye", "x", nullptr));  // no routine: exact search
  EXPECT_EQ("x x x", StrBytes(text));

  // newLength counts bytes, so a replacement may hold a zero byte.
  CStr binary("a-b");
  EXPECT_EQ(1, binary.ReplaceAllBytesWithLength(1, "-", 3, "<\0>", StrFindExact));
  EXPECT_EQ("a<\0>b"s, StrBytes(binary));
  CStr withLength("a--b--c");
  EXPECT_EQ(2, withLength.ReplaceAllWithLength(2, "--", "+", StrFindExact));
  EXPECT_EQ("a+b+c", StrBytes(withLength));
}

TEST(StrReplaceTest, EngineNeverReplacesPastTheContent) {
  // The old text "ab" is found at the end, but oldLength claims 5 bytes: no replacement
  // may reach behind the content.
  CStr text("xxab");
  EXPECT_EQ(0, text.ReplaceAllBytesWithLength(5, "ab", 1, "y", StrFindExact));
  EXPECT_EQ("xxab", StrBytes(text));

  int32_t length = 3;
  int32_t capacity = 4;
  char* buffer = nullptr;
  EXPECT_EQ(0, StrReplaceAllInBuffer(&length, &buffer, &capacity, 1, "a", 1, "b", StrFindExact));
  EXPECT_EQ(0, StrReplaceAllInBuffer(nullptr, &buffer, &capacity, 1, "a", 1, "b", nullptr));
}

TEST(StrReplaceTest, OwnBytesAsOldAndNewText) {
  CStr text("abcabc");
  // new = the whole text, old = its second half: both shift while the string is edited.
  EXPECT_EQ(2, text.ReplaceAll(text.GetData() + 3, text.GetData()));
  EXPECT_EQ("abcabcabcabc", StrBytes(text));
  ExpectReplaceTerminated(text);

  CStr shrinking("xyxy");
  EXPECT_EQ(2, shrinking.ReplaceAll(shrinking.GetData() + 2, shrinking.GetData() + 3));
  EXPECT_EQ("yy", StrBytes(shrinking));
}

TEST(StrReplaceTest, LongTextAndFailedGrowth) {
  std::string source;
  for (int i = 0; i < 100000; ++i) source += "ab";
  CStr text(static_cast<int32_t>(source.size()), source.data());
  EXPECT_EQ(100000, text.ReplaceAll("b", "xyz"));
  EXPECT_EQ(400000, text.GetLength());
  EXPECT_EQ("axyzaxyz", StrBytes(text).substr(0, 8));
  ExpectReplaceTerminated(text);

  CStr kept("a.b.c");
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(0, kept.ReplaceAll(".", "::"));
  }
  EXPECT_EQ("a.b.c", StrBytes(kept));
}

TEST(StrReplaceTest, RemoveAllNoCase) {
  const struct {
    const char* text;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"xABcabyAb", "ab", "xcy"},
      {"aabb", "ab", "ab"},    // the scan goes on behind each removed occurrence
      {"abab", "ABAB", ""},
      {"abc", "abcd", "abc"},
      {"abc", "", "abc"},
  };
  for (const auto& testCase : cases) {
    CStr text(testCase.text);
    int32_t patternLength = static_cast<int32_t>(strlen(testCase.pattern));
    EXPECT_EQ(static_cast<int32_t>(strlen(testCase.expected)),
              text.RemoveAllNoCase(patternLength, testCase.pattern))
        << testCase.text;
    EXPECT_STREQ(testCase.expected, text.GetTextOrEmpty());
    ExpectReplaceTerminated(text);
  }
  CStr text("aXbXc");
  EXPECT_EQ(3, text.RemoveAllNoCase(1, text.GetData() + 1));
  EXPECT_EQ("abc", StrBytes(text));
  CStr empty;
  EXPECT_EQ(0, empty.RemoveAllNoCase(1, "a"));
}

TEST(StrReplaceTest, AppendReplacing) {
  CStr text("pre:");
  EXPECT_EQ(7, text.AppendReplacingAll("a.b.c", ".", "::"));
  EXPECT_EQ("pre:a::b::c", StrBytes(text));
  EXPECT_EQ(3, text.AppendReplacingAll("x.y", nullptr, "-"));  // no old text: a plain copy
  EXPECT_EQ(2, text.AppendReplacingAll("x.y", ".", nullptr));  // a null new text deletes
  EXPECT_EQ("pre:a::b::cx.yxy", StrBytes(text));
  EXPECT_EQ(0, text.AppendReplacingAll(nullptr, ".", "-"));

  CStr bytes;
  EXPECT_EQ(5, bytes.AppendReplacingAllInBytes(5, "a\0.b.", 1, ".", 1, "-"));
  EXPECT_EQ("a\0-b-"s, StrBytes(bytes));
  CStr withLengths;
  EXPECT_EQ(4, withLengths.AppendReplacingAllBytes("a--b--", 2, "--", 1, "+"));
  EXPECT_EQ("a+b+", StrBytes(withLengths));

  // The appended text is the string itself: its bytes move when the buffer grows.
  CStr self("aXa");
  EXPECT_EQ(5, self.AppendReplacingAll(self.GetData(), "a", "bb"));
  EXPECT_EQ("aXabbXbb", StrBytes(self));
  ExpectReplaceTerminated(self);
}

TEST(StrReplaceTest, AppendReplacingTakesBackAFailedAppend) {
  CStr text(4);
  text.Append("abc");
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(0, text.AppendReplacingAll("1.2.3.4.5.6.7.8", ".", "..."));
  }
  EXPECT_EQ("abc", StrBytes(text));
  ExpectReplaceTerminated(text);
}

}  // namespace
