// Tests of RemoveCrLfTab and FindValueAfterName: unfolding, lookups ignoring case, and
// offsets that would leave the text.
#include "shared/base/mime/header_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shared/base/strings/str.h"

namespace {

// Checks that unfolding removes exactly the sequence CR LF TAB and that looking up a value by name
// stays within its text. The unfolding cases compare both the returned length and the remaining
// bytes. The lookup cases compare the text from the found position on, or the position itself
// where the end or start of the text matters.
TEST(HeaderValuesTest, RemoveCrLfTabJoinsTabFoldedLinesOnly) {
  struct Case {
    std::string text;
    std::string joined;
  };
  const Case cases[] = {
      {"Hello\r\n\tWorld", "HelloWorld"},
      {"a\r\n\tb\r\n\tc", "abc"},
      {"\r\n\t", ""},
      {"space\r\n fold", "space\r\n fold"},
      {"bare\n\tlf", "bare\n\tlf"},
      {"cr\r\tx", "cr\r\tx"},
      {"no folding", "no folding"},
      {"", ""},
  };
  for (const Case& c : cases) {
    CStr text(static_cast<int32_t>(c.text.size()), c.text.data());
    EXPECT_EQ(RemoveCrLfTab(text), static_cast<int32_t>(c.joined.size())) << c.text;
    EXPECT_EQ(std::string(text.GetTextOrEmpty(), text.GetLength()), c.joined);
  }
  CStr empty;
  EXPECT_EQ(RemoveCrLfTab(empty), 0);
}

TEST(HeaderValuesTest, FindValueAfterNameSkipsTheOffsetAndBlanks) {
  const char* header = "Content-Type: text/plain;\tcharset= \t\"utf-8\"";
  // The offset 8 is the length of "charset=", so the search lands on the blank and tab before the
  // quote and skips both.
  EXPECT_STREQ(FindValueAfterName(header, 8, "CHARSET="), "\"utf-8\"");
  EXPECT_STREQ(FindValueAfterName(header, 13, "content-type:"), "text/plain;\tcharset= \t\"utf-8\"");
  // The offset need not be the name's length.
  EXPECT_STREQ(FindValueAfterName(header, 0, "text/"), "text/plain;\tcharset= \t\"utf-8\"");
  EXPECT_EQ(FindValueAfterName(header, 5, "boundary="), nullptr);
  EXPECT_EQ(FindValueAfterName(nullptr, 5, "a"), nullptr);
  EXPECT_EQ(FindValueAfterName(header, 5, nullptr), nullptr);
  EXPECT_EQ(FindValueAfterName(header, 5, ""), nullptr);
}

TEST(HeaderValuesTest, FindValueAfterNameStaysInsideTheText) {
  const std::string text = "x name=";
  const char* end = text.c_str() + text.size();
  // The name is found at index 2, and 2 + 5 = 7 is exactly the terminating zero; larger offsets
  // must stop there too.
  EXPECT_EQ(FindValueAfterName(text.c_str(), 5, "name="), end);
  EXPECT_EQ(FindValueAfterName(text.c_str(), 1000000, "name="), end);
  EXPECT_EQ(FindValueAfterName(text.c_str(), INT32_MAX, "name="), end);
  EXPECT_EQ(FindValueAfterName(text.c_str(), -1, "name="), text.c_str() + 2);  // the blank skipped
  // Negating INT32_MIN does not fit in 32 bits, so this case depends on the 64-bit comparison in
  // the function.
  EXPECT_EQ(FindValueAfterName(text.c_str(), INT32_MIN, "name="), text.c_str());
}

}  // namespace
