// Tests of splitting and tokenising into string lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_split.h"
#include "shared/base/testing/realloc_failure.h"

namespace {

using Pieces = std::vector<std::string>;

// A null list and an empty one both come out as no pieces, so the tests assert that the list is
// not null before they compare.
Pieces ToPieces(const CSZList* list) {
  Pieces pieces;
  if (list == nullptr) return pieces;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    // std::string must not be built from a null pointer; the placeholder also keeps a null slot
    // distinct from an empty piece.
    pieces.emplace_back(list->GetAt(i) ? list->GetAt(i) : "(empty slot)");
  }
  return pieces;
}

TEST(StrSplitTest, SplitByString) {
  const struct {
    const char* text;
    const char* separator;
    Pieces expected;
  } cases[] = {
      {"a, b, , c", ", ", {"a", "b", "", "c"}},  // empty inner pieces stay
      {"a, b, ", ", ", {"a", "b"}},              // an empty last piece does not
      {", a", ", ", {"", "a"}},
      {"abc", ",", {"abc"}},
      {",", ",", {""}},
      {"name=x,other=y", ",", {"name=x", "other=y"}},
  };
  for (const auto& testCase : cases) {
    // The CStr is a temporary that is gone after this statement. The list stays valid because its
    // pieces are heap copies of their own.
    auto list = CStr(testCase.text).SplitByString(testCase.separator, 4);
    ASSERT_NE(nullptr, list) << testCase.text;
    EXPECT_EQ(testCase.expected, ToPieces(list.get())) << testCase.text;
  }
  EXPECT_EQ(nullptr, CStr().SplitByString(",", 4));
  EXPECT_EQ(nullptr, CStr("").SplitByString(",", 4));
  EXPECT_EQ(nullptr, CStr("a,b").SplitByString("", 4));
  EXPECT_EQ(nullptr, CStr("a,b").SplitByString(nullptr, 4));
}

TEST(StrSplitTest, SplitByStringNoCase) {
  const struct {
    const char* text;
    Pieces expected;
  } cases[] = {
      {"aANDbandc", {"a", "b", "c"}},
      {"aAnD", {"a", ""}},  // the last piece is always added
      {"", {""}},           // so an empty string gives one empty piece
      {"and", {"", ""}},
  };
  for (const auto& testCase : cases) {
    // For "aAnD" the separator is found at 1, which leaves position 4 equal to the length; the
    // empty rest is still added, where SplitByString would drop it.
    auto list = CStr(testCase.text).SplitByStringNoCase("and", 0);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(testCase.expected, ToPieces(list.get())) << testCase.text;
  }
  EXPECT_EQ(Pieces{""}, ToPieces(CStr().SplitByStringNoCase("x", 0).get()));
  EXPECT_EQ(nullptr, CStr("a").SplitByStringNoCase("", 0));
}

TEST(StrSplitTest, SplitStringInto) {
  CSZList list;
  EXPECT_TRUE(SplitStringInto("a,,b,", ",", &list));
  EXPECT_TRUE(SplitStringInto(",,", ",", &list));  // nothing to add is no failure
  EXPECT_TRUE(SplitStringInto("c", ",", &list));
  // The list is shared by the three calls above, so this also checks that pieces are appended
  // behind those already there.
  EXPECT_EQ((Pieces{"a", "b", "c"}), ToPieces(&list));
  EXPECT_FALSE(SplitStringInto("", ",", &list));
  EXPECT_FALSE(SplitStringInto(nullptr, ",", &list));
  EXPECT_FALSE(SplitStringInto("a", "", &list));
  EXPECT_FALSE(SplitStringInto("a", ",", nullptr));
}

TEST(StrSplitTest, StrTokR) {
  // The text must be writable, since each token is ended by a zero written over the delimiter
  // behind it. "first" covers 3 to 7, the CR at 8 becomes zero and the context moves to 9; the
  // next call skips 9 to 11 and starts "second" at 12.
  std::string text = " \r\nfirst\r\n\r\nsecond third\n";
  char* context = nullptr;
  Pieces tokens;
  while (char* token = StrTokR(text.data(), "\r\n ", &context)) tokens.emplace_back(token);
  EXPECT_EQ((Pieces{"first", "second", "third"}), tokens);
  EXPECT_EQ(nullptr, StrTokR(text.data(), "\r\n ", &context));  // stays at the end

  std::string whole = "a b";
  // Without this reset the context would still point to the end of the previous text, and the new
  // one would be ignored.
  context = nullptr;
  EXPECT_STREQ("a b", StrTokR(whole.data(), "", &context));  // no delimiters: one token
  EXPECT_EQ(nullptr, StrTokR(whole.data(), "", &context));
  std::string delimitersOnly = ";;;";
  context = nullptr;
  EXPECT_EQ(nullptr, StrTokR(delimitersOnly.data(), ";", &context));
  context = nullptr;
  EXPECT_EQ(nullptr, StrTokR(nullptr, ";", &context));
}

TEST(StrSplitTest, Tokenize) {
  const struct {
    const char* text;
    const char* delimiters;
    const char* quotes;
    bool strip;
    // When set, only the byte that opened a quotation closes it; otherwise any byte of the set
    // does. In "a 'b "c' d" the double quote at 5 then closes, the single quote at 7 opens again,
    // and the space at 8 no longer separates.
    bool matched;
    bool keepEmpty;
    Pieces expected;
  } cases[] = {
      {"say \"hello world\" now", " ", "\"", true, false, false, {"say", "hello world", "now"}},
      {"say \"hello world\" now", " ", "\"", false, false, false,
       {"say", "\"hello world\"", "now"}},
      {"a,,b,", ",", nullptr, false, false, false, {"a", "b"}},
      {"a,,b,", ",", nullptr, false, false, true, {"a", "", "b", ""}},
      {"a 'b \"c' d", " ", "'\"", false, true, false, {"a", "'b \"c'", "d"}},
      {"a 'b \"c' d", " ", "'\"", false, false, false, {"a", "'b \"c' d"}},
      {"\"a\\\" b\" c", " ", "\"", true, false, false, {"a\" b", "c"}},  // \" does not close
      {"x \"y\"", " ", nullptr, true, false, false, {"x", "y"}},  // the last piece is unquoted
      {"k=\"1,2\",m=3", ",", "\"", true, false, false, {"k=\"1,2\"", "m=3"}},
      {"\"open, to the end", ",", "\"", false, false, false, {"\"open, to the end"}},
      {",,,", ",", nullptr, false, false, false, {}},
  };
  for (const auto& testCase : cases) {
    auto list = CStr(testCase.text).Tokenize(testCase.delimiters, 2, testCase.quotes,
                                              testCase.strip, testCase.matched, testCase.keepEmpty);
    // The row of bare commas expects no pieces, which a null list would also give in the
    // comparison below.
    ASSERT_NE(nullptr, list) << testCase.text;
    EXPECT_EQ(testCase.expected, ToPieces(list.get())) << testCase.text;
  }
  EXPECT_EQ(nullptr, CStr().Tokenize(",", 2, nullptr, false, false, false));
  EXPECT_EQ(nullptr, CStr("a,b").Tokenize("", 2, nullptr, false, false, false));

  CSZList list;
  list.Add("before");
  // The answer counts only the pieces added by this call, not the one already in the list.
  EXPECT_EQ(2, CStr("x y").TokenizeInto(list, " ", nullptr, false, false, false));
  EXPECT_EQ((Pieces{"before", "x", "y"}), ToPieces(&list));
  // An empty text returns before the scan, so even keepEmpty adds no piece.
  EXPECT_EQ(0, CStr("").TokenizeInto(list, " ", nullptr, false, false, true));
}

TEST(StrSplitTest, FailedAllocationGivesNoList) {
  CStr text("a,b,c,d,e,f,g,h,i,j");
  // Declared after the text, so that building the string is not affected. With a start capacity of
  // 0 the list has to grow for its slots; the failed add makes both members drop the partial list
  // and answer null.
  ScopedReallocFailure failure;
  EXPECT_EQ(nullptr, text.SplitByString(",", 0));
  EXPECT_EQ(nullptr, text.Tokenize(",", 0, nullptr, false, false, false));
}

}  // namespace
