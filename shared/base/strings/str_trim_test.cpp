// Tests of trimming, collapsing and the text-byte filter.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/testing/str_bytes.h"

namespace {

using namespace std::string_literals;

TEST(StrTrimTest, TrimWhitespaceAndChars) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {" \t a b \r\n", "a b"}, {"ab", "ab"}, {" \r\n\t ", ""}, {"", ""}, {"\va\f", "\va\f"},
  };
  for (const auto& testCase : cases) {
    std::string buffer = testCase.bytes + "#";
    int32_t count = static_cast<int32_t>(testCase.bytes.size());
    int32_t length = MemTrimWhitespace(count, buffer.data());
    EXPECT_EQ(testCase.expected, buffer.substr(0, length));
    EXPECT_EQ('#', buffer[count]);  // never written behind the count

    CStr text(count, testCase.bytes.data());
    EXPECT_EQ(static_cast<int32_t>(testCase.expected.size()), text.Trim());
    EXPECT_EQ(testCase.expected, StrBytes(text));
  }

  std::string quoted = "\"'value'\"";
  EXPECT_EQ(5, MemTrimChars(9, quoted.data(), "\"'"));
  EXPECT_EQ("value", quoted.substr(0, 5));
  std::string zeroFirst = "\0ab\0"s;  // left alone: it begins with a zero byte
  EXPECT_EQ(4, MemTrimChars(4, zeroFirst.data(), "x"));
  std::string zeroLast = "ab\0"s;     // a zero byte belongs to every set
  EXPECT_EQ(2, MemTrimChars(3, zeroLast.data(), "x"));
  std::string all = "xxx";
  EXPECT_EQ(0, MemTrimChars(3, all.data(), "x"));
  EXPECT_EQ(3, MemTrimChars(3, all.data(), nullptr));
  EXPECT_EQ(0, MemTrimWhitespace(2, nullptr));
  CStr empty;
  EXPECT_EQ(0, empty.Trim());
  EXPECT_EQ(0, empty.TrimAny("x"));
  CStr recipient("<: bob@example.com >\r\n");
  EXPECT_EQ(15, recipient.TrimAny("<>: \r\n"));
  EXPECT_STREQ("bob@example.com", recipient.GetTextOrEmpty());
}

TEST(StrTrimTest, CollapseWhitespace) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a  b", "a b"},
      {"a\r\n\r\n\r\nb", "a\n\nb"},     // at most two line breaks, CR LF counts once
      {"    ", ""},
      {"a b  ", "a b "},                // a run at the end keeps one separator
      {"  \t a", "a"},
      {"a \t\nb", "a \nb"},             // spaces before a break stay as one space
      {"a\n\n\n\nb", "a\n\nb"},
      {"a\r\rb", "a\nb"},               // a CR breaks only when no break was written yet
      {"a\r \nb", "a\n\nb"},            // the LF does not follow the breaking CR directly
      {"a\n\r\nb", "a\n\nb"},
      {"", ""},
  };
  for (const auto& testCase : cases) {
    std::string text = testCase.text;
    int32_t length = StrCollapseWhitespace(text.data());
    EXPECT_STREQ(testCase.expected, text.c_str()) << testing::PrintToString(std::string(testCase.text));
    EXPECT_EQ(static_cast<int32_t>(strlen(testCase.expected)), length);

    CStr member(testCase.text);
    EXPECT_EQ(length, member.CollapseWhitespace());
    EXPECT_STREQ(testCase.expected, member.GetTextOrEmpty());
  }
  EXPECT_EQ(0, StrCollapseWhitespace(nullptr));
  // The member works over the counted bytes, past an embedded zero.
  CStr binary(7, "a \0  b ");
  EXPECT_EQ(6, binary.CollapseWhitespace());
  EXPECT_EQ("a \0 b "s, StrBytes(binary));
}

TEST(StrTrimTest, CollapseCharsAndWildcards) {
  std::string text = "--a--b-c--";
  EXPECT_EQ(7, StrCollapseChars(text.data(), "-", '_'));
  EXPECT_STREQ("_a_b_c_", text.c_str());
  EXPECT_EQ(0, StrCollapseChars(nullptr, "-", '_'));

  CStr member("a, ;b");
  EXPECT_STREQ("a b", member.CollapseChars(", ;", ' '));
  EXPECT_EQ(3, member.GetLength());
  CStr empty;
  EXPECT_EQ(nullptr, empty.CollapseChars(",", ' '));

  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a b", "a?b"}, {"a  b", "a*b"}, {" x   ", "?x*"}, {"abc", "abc"}, {"", ""},
  };
  for (const auto& testCase : cases) {
    std::string buffer = std::string(testCase.text) + "#";
    int32_t count = static_cast<int32_t>(strlen(testCase.text));
    int32_t length = MemCollapseToWildcards(count, buffer.data(), " ");
    EXPECT_EQ(testCase.expected, buffer.substr(0, length));
    EXPECT_EQ('#', buffer[count]);
  }
}

TEST(StrTrimTest, KeepTextBytes) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"a0b", "a\nb"},              // the digit 0 is dropped
      {"az-&&b", "a\nb"},           // z, hyphen and ampersand: one run, one LF
      {"0-zab", "ab"},              // a run before any kept byte simply goes
      {"Price: $9, \x80" "5 \xA3" "1", "Price: $9, \x80" "5 \xA3" "1"},
      {"x\x01\x02y\xFF", "x\ny\n"},
      {"_y1", "_y1"},
      {"", ""},
  };
  for (const auto& testCase : cases) {
    CStr text(static_cast<int32_t>(testCase.bytes.size()), testCase.bytes.data());
    EXPECT_EQ(static_cast<int32_t>(testCase.expected.size()), text.KeepTextBytes());
    EXPECT_EQ(testCase.expected, StrBytes(text)) << testing::PrintToString(testCase.bytes);
  }
}

}  // namespace
