// Tests of CStr::RegexFind and CStr::RegexReplaceAll.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"

namespace {

// Checks the pointer, offset and length that RegexFind reports, then the texts and counts that
// RegexReplaceAll produces, and last that a failed replace leaves the string as it was. Offsets
// count from the start of the string wherever the search begins. RegexReplaceAll works on a copy
// and moves it in at the end, which is what the failure test relies on.
TEST(StrRegexTest, Find) {
  CStr text("buy v1agra, buy V1AGRA");
  int32_t offset = -1;
  int32_t matchLength = -1;
  EXPECT_EQ(text.GetData() + 4, text.RegexFind("v[jl1]agra", &offset, &matchLength, nullptr, true));
  EXPECT_EQ(4, offset);
  EXPECT_EQ(6, matchLength);
  // From a position inside the string: the offset still counts from the string's start.
  EXPECT_EQ(text.GetData() + 16,
            text.RegexFind("v[jl1]agra", &offset, &matchLength, text.GetData() + 5, false));
  EXPECT_EQ(16, offset);
  // The outputs still hold 16 and 6 from the last match; a search without a match must reset both
  // to 0.
  EXPECT_EQ(nullptr, text.RegexFind("v[jl1]agra", &offset, &matchLength, text.GetData() + 5, true));
  EXPECT_EQ(0, offset);
  EXPECT_EQ(0, matchLength);

  offset = matchLength = -1;
  EXPECT_EQ(nullptr, text.RegexFind("a**", &offset, &matchLength, nullptr, true));  // no compile
  EXPECT_EQ(0, offset);
  EXPECT_EQ(0, matchLength);
  CStr other("elsewhere");
  // The text does contain "b", so the null result comes from the range check on the start pointer.
  EXPECT_EQ(nullptr, text.RegexFind("b", &offset, &matchLength, other.GetData(), true));
  EXPECT_EQ(nullptr, CStr().RegexFind("x*", &offset, &matchLength, nullptr, true));
  EXPECT_EQ(nullptr, text.RegexFind(nullptr, nullptr, nullptr, nullptr, true));
  // "$" matches the empty text at the end, so the pointer is that of the terminating zero. Both
  // outputs may be null.
  EXPECT_EQ(text.GetData() + 22, text.RegexFind("$", nullptr, nullptr, nullptr, true));
}

TEST(StrRegexTest, ReplaceAll) {
  // With "x*" on "abc" the first empty match gives "-abc"; the search then skips the inserted '-'
  // and the 'a' and resumes at 2. Inserts at 2, 4 and 6 follow, and the search stops once it
  // stands at the end.
  const struct {
    const char* text;
    const char* expression;
    const char* replacement;
    bool caseSensitive;
    const char* expected;
    int32_t replaced;
  } cases[] = {
      {"a1b22c333", "[0-9]+", "#", true, "a#b#c#", 3},
      {"John Smith", "(John) (Smith)", "\\2, \\1", true, "Smith, John", 1},
      {"aaa", "a", "aa", true, "aaaaaa", 3},  // the search resumes behind each insertion
      {"Re: RE: x", "re: ", "", false, "x", 2},
      {"aaa", "^a", "b", true, "baa", 1},     // '^' only at the start of the string
      {"a,a", "(^|,)a", "<&>", true, "<a><,a>", 2},
      {"abc", "x*", "-", true, "-a-b-c-", 4},  // empty matches move on one byte
      {"abc$", "c$", "C", true, "abc$", 0},
      {"tail", "l$", "L", true, "taiL", 1},
      {"abc", "z", "y", true, "abc", 0},
      {"", "x*", "-", true, "-", 1},
  };
  for (const auto& testCase : cases) {
    CStr text(testCase.text);
    // RegexReplaceAll returns 0 for a string without a buffer, but the row with the empty text
    // expects one replacement, so a buffer must exist first.
    if (text.GetData() == nullptr) text.SetCapacity(0, true);
    EXPECT_EQ(testCase.replaced,
              text.RegexReplaceAll(testCase.expression, testCase.replacement,
                                   testCase.caseSensitive))
        << testCase.text << " ~ " << testCase.expression;
    EXPECT_EQ(testCase.expected, StrBytes(text)) << testCase.text << " ~ " << testCase.expression;
  }
}

TEST(StrRegexTest, ReplaceAllFailuresLeaveTheString) {
  CStr text("abc");
  EXPECT_EQ(0, text.RegexReplaceAll("(b", "x", true));
  EXPECT_EQ(0, text.RegexReplaceAll(nullptr, "x", true));
  EXPECT_EQ(1, text.RegexReplaceAll("b", nullptr, true));  // a null replacement deletes
  EXPECT_EQ("ac", StrBytes(text));
  CStr none;
  EXPECT_EQ(0, none.RegexReplaceAll("x*", "y", true));

  // Each dot becomes six dashes, so the working copy would grow from 15 to 50 bytes and has to
  // reallocate. A failure on the way discards that copy, along with replacements already made in
  // it.
  CStr growing("a.b.c.d.e.f.g.h");
  {
    ScopedReallocFailure failure(1);
    EXPECT_EQ(0, growing.RegexReplaceAll("\\.", "------", true));
  }
  EXPECT_EQ("a.b.c.d.e.f.g.h", StrBytes(growing));
}

}  // namespace
