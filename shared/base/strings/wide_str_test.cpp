// Tests of CWideStr: counted conversion to the ANSI code page, the copy into a caller's
// buffer, case-insensitive comparison and the null cases.
#include "shared/base/strings/wide_str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(WideStr, ConvertsOnlyTheCountedCharacters) {
  // The count limits what is converted, not what is stored.
  CWideStr text(3, u"abcdef");
  EXPECT_EQ(text.GetWideLength(), 3);
  EXPECT_EQ(std::u16string(text.GetWide()), u"abcdef");  // the whole text is kept
  int32_t length = -1;
  EXPECT_STREQ(text.GetMultiByte(&length, -1, nullptr), "abc");
  EXPECT_EQ(length, 3);

  // The count is clamped at both ends: to the text's length above, to 0 below.
  CWideStr longer(10, u"ab");
  EXPECT_EQ(longer.GetWideLength(), 2);
  CWideStr negative(-1, u"ab");
  EXPECT_EQ(negative.GetWideLength(), 0);
  EXPECT_EQ(negative.ToMultiByte(), nullptr);
}

TEST(WideStr, WithoutTextConvertsToNothing) {
  // Never set, set to null and set to an empty text: only the last holds a non-null wide text, yet
  // all three convert to null. They are reached through pointers because the elements of an
  // initializer list are const, and GetMultiByte is not a const method.
  for (CWideStr* empty : {new CWideStr(), new CWideStr(nullptr), new CWideStr(u"")}) {
    int32_t length = -1;
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(empty->GetMultiByte(&length, 3, buffer), nullptr);
    EXPECT_EQ(length, 0);
    // The buffer is terminated even though the call returned null.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(empty->ToMultiByte(), nullptr);
    delete empty;
  }
}

TEST(WideStr, CopiesAtMostCountBytesIntoTheBuffer) {
  CWideStr text(u"caf\u00e9 \u20ac5");
  char buffer[16];
  // The filler makes a missing terminator show up in the string comparisons.
  memset(buffer, 'x', sizeof buffer);
  int32_t length = 0;
  // Seven characters give seven bytes, the euro sign being 0x80. A count of 4 copies up to 0xE9
  // and puts the zero in buffer[4], while the returned text stays whole.
  const char* ansi = text.GetMultiByte(&length, 4, buffer);
  EXPECT_STREQ(ansi, "caf\xE9 \x80" "5");
  EXPECT_EQ(length, 7);
  EXPECT_STREQ(buffer, "caf\xE9");

  text.GetMultiByte(nullptr, 100, buffer);  // a larger count stops at the text's end
  EXPECT_STREQ(buffer, "caf\xE9 \x80" "5");
  // A count of 0 still writes the terminator; only a negative count leaves the buffer alone.
  text.GetMultiByte(nullptr, 0, buffer);
  EXPECT_STREQ(buffer, "");
}

TEST(WideStr, EachRequestConvertsTheCurrentText) {
  CWideStr text(u"first");
  EXPECT_STREQ(text.ToMultiByte(), "first");
  text.SetWide(u"\u4E2D x");  // a character the code page lacks
  EXPECT_EQ(text.GetWideLength(), 3);
  int32_t length = 0;
  // The character the code page lacks becomes one "?", so the length stays 3.
  EXPECT_STREQ(text.GetMultiByte(&length, -1, nullptr), "? x");
  EXPECT_EQ(length, 3);
  text.SetWide(nullptr);
  EXPECT_EQ(text.GetWide(), nullptr);
  EXPECT_EQ(text.ToMultiByte(), nullptr);
}

TEST(WideStr, CompareNoCaseN) {
  CWideStr abc(u"ABC");
  // Two characters are equal once folded; the third decides the next check, where 'c' - 'x' is
  // negative.
  EXPECT_EQ(abc.CompareNoCaseN(u"abX", 2), 0);
  EXPECT_LT(abc.CompareNoCaseN(u"abX", 3), 0);
  EXPECT_GT(abc.CompareNoCaseN(u"ab", 3), 0);       // other ends first
  EXPECT_EQ(abc.CompareNoCaseN(u"abcdef", 10), 0);  // only wideLength characters count
  EXPECT_EQ(abc.CompareNoCaseN(u"xyz", 0), 0);
  // Only ASCII letters fold.
  CWideStr accented(u"\u00c9t\u00e9");
  // The first letters differ only in case, but they lie outside ASCII and so count as different.
  EXPECT_NE(accented.CompareNoCaseN(u"\u00e9t\u00e9", 3), 0);

  CWideStr none;
  EXPECT_EQ(abc.CompareNoCaseN(nullptr, 3), -1);
  EXPECT_EQ(none.CompareNoCaseN(u"abc", 3), 1);
  EXPECT_EQ(none.CompareNoCaseN(nullptr, 3), 0);
}

TEST(WideStr, FreeConversionsUseTheAnsiCodePage) {
  char16_t wide[8];
  // A length of -1 takes the terminator along: two characters and the zero make 3, so wide can be
  // read as a terminated text below.
  ASSERT_EQ(MultiByteToWideAcp("\x80\xE9", -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide), u"\u20ac\u00e9");
  char bytes[8];
  // A count of 2 leaves the terminator out, so bytes has no zero behind it and is compared by
  // length.
  ASSERT_EQ(WideToMultiByteAcp(wide, 2, bytes, 8), 2);
  EXPECT_EQ(std::string(bytes, 2), "\x80\xE9");
  // Without a buffer the call answers the number of bytes needed.
  EXPECT_EQ(WideToMultiByteAcp(wide, 2, nullptr, 0), 2);
}

TEST(Utf8ToWide, ConvertsToNewUtf16Text) {
  const struct {
    const char* utf8;
    std::u16string wide;
  } cases[] = {
      {"Brindlow Tarlen", u"Brindlow Tarlen"},
      {"Bl\xC3\xA5" "b\xC3\xA6r \xE2\x82\xAC \xF0\x9F\x98\x80", u"Bl\u00E5b\u00E6r \u20AC \U0001F600"},
      {"bad \xC3 end", u"bad \uFFFD end"},  // a cut sequence is replaced, not dropped
  };
  for (const auto& c : cases) {
    char16_t* wide = UTF8ToWide(c.utf8);
    // The check has to stop the test, because building a string from a null pointer is undefined.
    ASSERT_NE(wide, nullptr) << c.utf8;
    EXPECT_EQ(std::u16string(wide), c.wide) << c.utf8;
    free(wide);
  }
  EXPECT_EQ(UTF8ToWide(""), nullptr);
  EXPECT_EQ(UTF8ToWide(nullptr), nullptr);
}

}  // namespace
