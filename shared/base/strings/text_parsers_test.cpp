// Tests of the boolean, number and extension parsers, the heap copies and the text cursors.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "shared/base/strings/str_search.h"
#include "shared/base/testing/realloc_failure.h"

namespace {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using MallocText = std::unique_ptr<char, FreeDeleter>;

TEST(TextParsersTest, ParseBool) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {nullptr, false}, {"", false},      {"0", false},      {"2", true},
      {"-1", true},     {" 7", true},     {"Yes", true},     {"ON", true},
      {"no", false},    {"off", false},   {"TRUE", true},    {"truthy", false},
      {"y", true},      {"0x1", false},   {"00", false},     {"99999999999999999999", true},
      {" yes", false},  // only numbers may have leading spaces
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected, ParseBool(testCase.text))
        << (testCase.text ? testCase.text : "(null)");
  }
}

TEST(TextParsersTest, ParseHex32) {
  EXPECT_EQ(0xABC000u, ParseHex32("abc000"));
  EXPECT_EQ(0xDEADBEEFu, ParseHex32("DeadBeef"));
  EXPECT_EQ(0x1234ABCDu, ParseHex32("1234ABCDEF"));  // at most 8 digits
  EXPECT_EQ(0x12u, ParseHex32("12g4"));
  EXPECT_EQ(0u, ParseHex32("0x12"));                  // no prefix is understood
  EXPECT_EQ(0u, ParseHex32(""));
  EXPECT_EQ(0u, ParseHex32(nullptr));
}

TEST(TextParsersTest, ParseWithCommas) {
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"-1,234x", -1234},
      {"1,000,000", 1000000},
      {"12 34", 12},
      {"+5", 0},
      {"", 0},
      {nullptr, 0},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"99,999,999,999", INT32_MAX},  // saturates, never wraps
      {"-99999999999", INT32_MIN},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.expected, ParseIntWithCommas(testCase.text))
        << (testCase.text ? testCase.text : "(null)");
  }
  EXPECT_EQ(-1234L, ParseLongWithCommas("-1,234x"));
  EXPECT_EQ(3000000000L, ParseLongWithCommas("3,000,000,000"));
  EXPECT_EQ(LONG_MAX, ParseLongWithCommas("99999999999999999999999"));
  EXPECT_EQ(0L, ParseLongWithCommas(nullptr));
}

TEST(TextParsersTest, ParseFirstNumber) {
  EXPECT_EQ(1234, ParseFirstNumber("Size: 1,234 bytes"));
  EXPECT_EQ(5, ParseFirstNumber("x-5"));  // the minus sign before the digit is not seen
  EXPECT_EQ(0, ParseFirstNumber("none"));
  EXPECT_EQ(0, ParseFirstNumber(nullptr));
}

TEST(TextParsersTest, StrDupAndStrDupAppend) {
  EXPECT_EQ(nullptr, StrDup(nullptr));
  MallocText copy(StrDup("cheap"));
  ASSERT_NE(nullptr, copy);
  EXPECT_STREQ("cheap", copy.get());
  copy.reset(StrDupAppend(copy.release(), " pills"));
  EXPECT_STREQ("cheap pills", copy.get());
  copy.reset(StrDupAppend(copy.release(), nullptr));
  EXPECT_STREQ("cheap pills", copy.get());
  MallocText fresh(StrDupAppend(nullptr, ""));
  EXPECT_STREQ("", fresh.get());

  // Out of memory: null, and the first text is untouched and still the caller's.
  char* owned = copy.release();
  {
    ScopedReallocFailure failure;
    EXPECT_EQ(nullptr, StrDupAppend(owned, " now"));
    EXPECT_EQ(nullptr, StrDup("x"));
  }
  copy.reset(owned);
  EXPECT_STREQ("cheap pills", copy.get());
}

TEST(TextParsersTest, StrDupExtension) {
  const struct {
    const char* name;
    const char* expected;  // null: no extension
  } cases[] = {
      {"file.tar.gz", "gz"},
      {"page.html#top", "html"},
      {"x.abcdefg", "abcdefg"},  // 7 bytes: taken
      {"x.abcdefgh", nullptr},   // 8 bytes: too long
      {"a.b#c#d", "b#c"},        // only the last "#" ends the name
      {"a#b.txt", nullptr},      // ... even when the dot lies behind it
      {"file.", ""},
      {"README", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& testCase : cases) {
    const MallocText extension(StrDupExtension(testCase.name));
    if (testCase.expected == nullptr) {
      EXPECT_EQ(nullptr, extension.get()) << (testCase.name ? testCase.name : "(null)");
    } else {
      ASSERT_NE(nullptr, extension.get()) << testCase.name;
      EXPECT_STREQ(testCase.expected, extension.get()) << testCase.name;
    }
  }
}

// Runs a cursor operation from the start of `text` and answers how far it moved; checks
// that the cursor and the result agree.
template <typename Operation>
long Moved(const char* text, Operation operation) {
  const char* cursor = text;
  const char* result = operation(&cursor);
  EXPECT_EQ(cursor, result);
  return cursor - text;
}

TEST(TextParsersTest, SkipCharsAndPrefixes) {
  EXPECT_EQ(3, Moved(" \t x", [](const char** c) { return StrSkipChars(c, " \t"); }));
  EXPECT_EQ(2, Moved("  ", [](const char** c) { return StrSkipChars(c, " "); }));
  EXPECT_EQ(0, Moved("x", [](const char** c) { return StrSkipChars(c, nullptr); }));

  EXPECT_EQ(3, Moved("Re:Re: x", [](const char** c) { return StrSkipPrefix(c, 3, "Re:", false); }));
  EXPECT_EQ(6, Moved("Re:Re: x", [](const char** c) { return StrSkipPrefix(c, 3, "Re:", true); }));
  EXPECT_EQ(0, Moved("RE:x", [](const char** c) { return StrSkipPrefix(c, 3, "Re:", true); }));
  EXPECT_EQ(6, Moved("RE:re:x", [](const char** c) { return StrSkipPrefixNoCase(c, 3, "Re:", true); }));
  EXPECT_EQ(2, Moved("Re:x", [](const char** c) { return StrSkipPrefix(c, 2, "Re:", false); }));
  // A prefix shorter than the count moves the cursor by its own length, never past the
  // text's zero (as a strncmp-style comparison would, the zeros being equal).
  EXPECT_EQ(2, Moved("ab", [](const char** c) { return StrSkipPrefix(c, 5, "ab", false); }));
  EXPECT_EQ(2, Moved("ab", [](const char** c) { return StrSkipPrefixNoCase(c, 5, "AB", true); }));
  EXPECT_EQ(2, Moved("abab", [](const char** c) { return StrSkipPrefix(c, 5, "ab", false); }));
  EXPECT_EQ(0, Moved("x", [](const char** c) { return StrSkipPrefix(c, 0, "", true); }));

  const char* nothing = nullptr;
  EXPECT_EQ(nullptr, StrSkipChars(&nothing, " "));
  EXPECT_EQ(nullptr, StrSkipPrefix(nullptr, 1, "a", false));
}

TEST(TextParsersTest, SkipToDelimiterOutsideQuotesAndBrackets) {
  auto toDelimiter = [](const char** c) { return StrSkipToDelimiterOutsideQuotes(c, ",;", "\""); };
  EXPECT_EQ(11, Moved("\"Doe, Jane\", x", toDelimiter));
  EXPECT_EQ(1, Moved("a;b", toDelimiter));
  EXPECT_EQ(9, Moved("\"a,b\" c d", toDelimiter));  // none: stops at the zero
  EXPECT_EQ(4, Moved("\"a,b", toDelimiter));        // an unclosed quote runs to the end
  EXPECT_EQ(3, Moved("a,b", [](const char** c) {
              return StrSkipToDelimiterOutsideQuotes(c, nullptr, nullptr);
            }));

  auto brackets = [](const char** c) { return StrSkipBracketed(c, '[', ']'); };
  EXPECT_EQ(6, Moved("[a][b]c", brackets));
  EXPECT_EQ(0, Moved("c[a]", brackets));
  EXPECT_EQ(2, Moved("[a", brackets));
  EXPECT_EQ(6, Moved("(a)(b)", [](const char** c) { return StrSkipBracketed(c, '(', ')'); }));
  EXPECT_EQ(3, Moved("'a'b", [](const char** c) { return StrSkipBracketed(c, '\'', '\''); }));
}

}  // namespace
