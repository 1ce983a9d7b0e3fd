// Tests of quoting with backslash escapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"

namespace {

using namespace std::string_literals;

// Checks the escaping and unescaping functions on raw buffers and, with the same texts, through
// the CStr members. StrQuoteEscapeAlloc may realloc its block, so raw inputs come from malloc
// through HeapCopy, and the test frees whatever pointer the call leaves behind. Other tests force
// realloc to fail, feed irregular quoting to the unquoter and quote texts with blanks.
char* HeapCopy(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

TEST(StrQuoteEscapeTest, EscapeAndRoundTrip) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain text", "plain text"},  // nothing to escape: left alone, no quotes
      {"a\r\nb", "\"a\\r\\nb\""},
      {"tab\there", "\"tab\\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},  // already quoted texts are escaped too
      {"\\", "\"\\\\\""},
  };
  for (const auto& testCase : cases) {
    char* text = HeapCopy(testCase.text);
    // The quoted length is the count plus one per escape plus two quotes: "a\r\nb" has 4 bytes and
    // 2 escapes, which gives 8.
    int32_t length = StrQuoteEscapeAlloc(static_cast<int32_t>(testCase.text.size()), &text);
    EXPECT_EQ(testCase.quoted, std::string(text, length)) << testCase.text;
    EXPECT_EQ(0, text[length]);

    // Texts that needed no escape come back unchanged too, since without enclosing quotes nothing
    // is unescaped.
    int32_t unquoted = StrUnquoteUnescape(length, text);
    EXPECT_EQ(testCase.text, std::string(text, unquoted));
    free(text);

    CStr member(testCase.text.c_str());
    EXPECT_EQ(static_cast<int32_t>(testCase.quoted.size()), member.QuoteEscape());
    EXPECT_EQ(testCase.quoted, StrBytes(member));
    // The capacity has to count the terminating zero, also after the member has taken over the
    // reallocated block.
    EXPECT_LE(member.GetLength() + 1, member.GetCapacity());
    member.UnquoteUnescape();
    EXPECT_EQ(testCase.text, StrBytes(member));
  }

  char* none = nullptr;
  EXPECT_EQ(0, StrQuoteEscapeAlloc(3, &none));
  EXPECT_EQ(0, StrQuoteEscapeAlloc(3, nullptr));
  CStr empty;
  EXPECT_EQ(0, empty.QuoteEscape());
  EXPECT_EQ(0, empty.UnquoteUnescape());
}

TEST(StrQuoteEscapeTest, FailedAllocationLeavesTheText) {
  // The line break is needed: a text without escapes returns before realloc is reached, and the
  // failure would go untested.
  char* text = HeapCopy("a\nb");
  char* before = text;
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(-1, StrQuoteEscapeAlloc(3, &text));
  }
  // On failure the caller's pointer is not replaced, so the old block is still the caller's to
  // free.
  EXPECT_EQ(before, text);
  EXPECT_STREQ("a\nb", text);
  free(text);

  CStr member("a\nb");
  {
    ScopedReallocFailure failure;
    // The member turns the -1 into its unchanged length, so a caller sees a failure only as a text
    // that did not grow.
    EXPECT_EQ(3, member.QuoteEscape());
  }
  EXPECT_EQ("a\nb", StrBytes(member));
}

TEST(StrQuoteEscapeTest, Unquote) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"\"a\\qb\"", "aqb"},           // \x is x for any other x
      {"\"a\"b\"", "ab"},             // every unescaped quote goes
      {"\"abc\\\"", "abc\""},         // the closing quote itself is escaped
      {"\"\"", ""},
      {"\"", "\""},                   // one byte: not quoted
      {"abc\"", "abc\""},
      {"\"abc", "\"abc"},
  };
  for (const auto& testCase : cases) {
    // The '#' stands just behind the counted bytes. The unquoter writes a zero only when the text
    // got shorter: for the five bytes "a"b" in quotes it lands at index 2, and '#' at index 5 must
    // survive.
    std::string buffer = testCase.bytes + "#";
    int32_t count = static_cast<int32_t>(testCase.bytes.size());
    int32_t length = StrUnquoteUnescape(count, buffer.data());
    EXPECT_EQ(testCase.expected, buffer.substr(0, length)) << testCase.bytes;
    EXPECT_EQ('#', buffer[count]);
  }
  EXPECT_EQ(0, StrUnquoteUnescape(2, nullptr));
}

TEST(StrQuoteEscapeTest, QuoteIfSpaces) {
  CStr text("old");
  EXPECT_EQ(13, text.QuoteIfSpaces("hello world"));
  EXPECT_EQ("\"hello world\"", StrBytes(text));
  EXPECT_EQ(5, text.QuoteIfSpaces("plain"));
  EXPECT_EQ("plain", StrBytes(text));

  CStr content("C:/Program Files/x");
  // A null argument means the string's own content: 18 bytes plus two quotes.
  EXPECT_EQ(20, content.QuoteIfSpaces(nullptr));
  EXPECT_EQ("\"C:/Program Files/x\"", StrBytes(content));
  // Only a blank calls for quotes; a tab does not.
  CStr noSpace("a\tb");
  EXPECT_EQ(3, noSpace.QuoteIfSpaces(nullptr));
  EXPECT_EQ("a\tb", StrBytes(noSpace));
  CStr self("a b");
  // The quoted text is built in a separate string and then moved in, so the argument may point
  // into the string being replaced.
  self.QuoteIfSpaces(self.GetData());
  EXPECT_EQ("\"a b\"", StrBytes(self));
  CStr empty;
  EXPECT_EQ(0, empty.QuoteIfSpaces(nullptr));
}

}  // namespace
