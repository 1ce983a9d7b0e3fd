// UTF-8 character classes over the listed ranges.
#include "shared/email/text/utf8_classes.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Classes, LettersAndDigits) {
  struct Case {
    const char* character;
    bool upper, lower, digit;
  };
  const Case cases[] = {
      {"A", true, false, false},           {"z", false, true, false},
      {"5", false, false, true},           {"!", false, false, false},
      {"\xC3\xA9", false, true, false},    // U+00E9
      {"\xC3\x89", true, false, false},    // U+00C9
      {"\xD0\x96", true, false, false},    // U+0416
      {"\xD0\xB6", false, true, false},    // U+0436
      {"\xE4\xB8\xAD", false, true, false},  // U+4E2D
      {"\xEF\xBC\x91", false, true, true},  // U+FF11: a digit, and no listed non-letter
      {"\xEF\xBC\xA1", true, false, false},  // U+FF21
      {"\xC2\xA7", false, true, false},    // U+00A7, in the lower-case list
      {"\xC3\x97", false, false, false},   // U+00D7
      {"\xE3\x80\x81", false, false, false},  // U+3001
      {"\xE2\x80\x94", false, false, false},  // U+2014
      {"\xC5\xB8", true, false, false},    // U+0178
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8IsUpper(c.character), c.upper) << c.character;
    EXPECT_EQ(Utf8IsLower(c.character), c.lower) << c.character;
    EXPECT_EQ(Utf8IsDigit(c.character), c.digit) << c.character;
    EXPECT_EQ(Utf8IsAlnum(c.character), c.upper || c.lower || c.digit) << c.character;
    EXPECT_EQ(Utf8IsAlpha(c.character), c.upper || c.lower) << c.character;
  }
}

TEST(Utf8Classes, LengthsAndCutCharacters) {
  EXPECT_EQ(Utf8CharLength("a"), 1);
  EXPECT_EQ(Utf8CharLength("\x80"), 1);
  EXPECT_EQ(Utf8CharLength("\xC3\xA9"), 2);
  EXPECT_EQ(Utf8CharLength("\xF0\x9F\x98\x80"), 3);
  EXPECT_EQ(Utf8CodePoint("\xE4\xB8\xAD"), 0x4E2Du);
  // A character cut by the terminator reads no further.
  EXPECT_EQ(Utf8CodePoint("\xE4"), 0x4000u);
  EXPECT_EQ(Utf8CodePoint("\xE4\xB8"), 0x4E00u);
}

}  // namespace
