// Plain UTF-8 text: well-formed sequences only (no overlong form, surrogate, code point
// past U+10FFFF, stray or cut-off byte) and no control character (C0, DEL, C1).
#include "shared/base/strings/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Text, PlainTextIsWellFormedWithoutControls) {
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"ann@example.test", true},
      {"", true},
      {"jos\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},  // 2, 3 and 4 bytes; U+10FFFF
      {"\xC2\xA0", true},                                                  // the first after C1
      {"a\x1B[31mb", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x7F", false},
      {"a\xC2\x85", false},  // NEL
      {"a\xC2\x9F", false},
      {"a\x85", false},      // a continuation byte alone
      {"\xFF\xFE", false},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},  // overlong, four bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut off
      {"\xC3" "A", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPlainUtf8Text(c.text.data(), static_cast<int32_t>(c.text.size())), c.plain);
  }
  // The length never reaches past what is available.
  const unsigned char euro[] = {0xE2, 0x82, 0xAC};
  EXPECT_EQ(WellFormedUtf8Length(euro, 3), 3);
  EXPECT_EQ(WellFormedUtf8Length(euro, 2), 0);
  EXPECT_EQ(ControlCharacterLength(reinterpret_cast<const unsigned char*>("\xC2\x85"), 1), 0);
}

}  // namespace
