// Tests of CStr::CutAtLastAnyOf.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

TEST(StrCutAtLastAnyOf, Cases) {
  struct Case {
    const char* text;
    const char* set;
    const char* expected;
  };
  const Case cases[] = {
      {"report.final.txt", ".", "report.final"},
      {"no-dot", ".", "no-dot"},
      {".hidden", ".", ""},
      {"a:b;c d", ":; \r\n", "a:b;c"},
      {"value\r\n", "\r\n", "value\r"},
      {"abc", "", "abc"},
  };
  for (const Case& c : cases) {
    CStr text(c.text);
    EXPECT_EQ(text.CutAtLastAnyOf(c.set), 0);
    EXPECT_STREQ(text.GetTextOrEmpty(), c.expected) << c.text;
    EXPECT_EQ(text.GetLength(), static_cast<int32_t>(std::string(c.expected).size()));
  }
}

TEST(StrCutAtLastAnyOf, OnlyTheZeroTerminatedTextCounts) {
  CStr none;
  EXPECT_EQ(none.CutAtLastAnyOf("."), 0);
  EXPECT_EQ(none.GetLength(), 0);

  // Bytes behind an embedded zero are not part of the text: "a.b" is cut at its dot and
  // the length follows the remaining text.
  CStr embedded(7, "a.b\0c.d");
  embedded.CutAtLastAnyOf(".");
  EXPECT_EQ(embedded.GetLength(), 1);
  EXPECT_STREQ(embedded.GetTextOrEmpty(), "a");
}

}  // namespace
