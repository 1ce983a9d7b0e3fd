// Tests of the ANSI code page conversions: the full byte table against ICU and the
// published Windows-1252 table, round trips, the Windows count conventions and the
// handling of characters the code page lacks.
#include "shared/platform/code_page.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Windows-1252 bytes 0x80-0x9F; the rest of the code page is ISO 8859-1. The five bytes
// the code page leaves unassigned carry the C1 control of the same value, as on Windows.
const char16_t kHighControlsBlock[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char16_t PublishedCodePoint(int byte) {
  return (byte >= 0x80 && byte < 0xA0) ? kHighControlsBlock[byte - 0x80]
                                       : static_cast<char16_t>(byte);
}

TEST(CodePage, EveryByteAgreesWithIcuAndThePublishedTable) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* reference = ucnv_open("windows-1252", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  ucnv_setToUCallBack(reference, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);

  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    char in = static_cast<char>(byte);
    char16_t ours = 0xFFFF;
    ASSERT_EQ(AnsiToUtf16(&in, 1, &ours, 1), 1);

    char16_t icu = 0xFFFF;
    status = U_ZERO_ERROR;
    ASSERT_EQ(ucnv_toUChars(reference, &icu, 1, &in, 1, &status), 1);
    EXPECT_FALSE(U_FAILURE(status));
    EXPECT_EQ(ours, icu);
    EXPECT_EQ(ours, PublishedCodePoint(byte));

    char back = 0;
    ASSERT_EQ(Utf16ToAnsi(&ours, 1, &back, 1), 1);
    EXPECT_EQ(back, in);
  }
  ucnv_close(reference);
}

TEST(CodePage, WholeByteRangeRoundTripsInOneCall) {
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  char16_t wide[256];
  ASSERT_EQ(AnsiToUtf16(bytes, 256, wide, 256), 256);
  char back[256];
  ASSERT_EQ(Utf16ToAnsi(wide, 256, back, 256), 256);
  EXPECT_EQ(memcmp(bytes, back, 256), 0);
}

TEST(CodePage, WindowsCountConventions) {
  char16_t wide[8];
  // -1: the terminator is converted and counted.
  EXPECT_EQ(AnsiToUtf16("abc", -1, nullptr, 0), 4);
  ASSERT_EQ(AnsiToUtf16("abc", -1, wide, 8), 4);
  EXPECT_EQ(wide[3], 0);
  // A count excludes it; embedded zero bytes are ordinary characters.
  EXPECT_EQ(AnsiToUtf16("a\0b", 3, wide, 8), 3);
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(wide[2], u'b');
  // Errors: empty or negative counts, null input, negative capacity.
  EXPECT_EQ(AnsiToUtf16("abc", 0, wide, 8), 0);
  EXPECT_EQ(AnsiToUtf16("abc", -2, wide, 8), 0);
  EXPECT_EQ(AnsiToUtf16(nullptr, 3, wide, 8), 0);
  EXPECT_EQ(AnsiToUtf16("abc", 3, wide, -1), 0);
  EXPECT_EQ(AnsiToUtf16("abc", 3, nullptr, 8), 0);

  // Too small an output fails and leaves the buffer alone.
  char16_t small[2] = {u'x', u'y'};
  EXPECT_EQ(AnsiToUtf16("abc", 3, small, 2), 0);
  EXPECT_EQ(small[0], u'x');
  char narrow[2] = {'x', 'y'};
  EXPECT_EQ(Utf16ToAnsi(u"abc", 3, narrow, 2), 0);
  EXPECT_EQ(narrow[0], 'x');

  char out[8];
  EXPECT_EQ(Utf16ToAnsi(u"\u00e9t\u00e9", -1, nullptr, 0), 4);
  ASSERT_EQ(Utf16ToAnsi(u"\u00e9t\u00e9", -1, out, 8), 4);
  EXPECT_STREQ(out, "\xE9t\xE9");
  EXPECT_EQ(Utf16ToAnsi(u"abc", 0, out, 8), 0);
  EXPECT_EQ(Utf16ToAnsi(nullptr, -1, out, 8), 0);
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  struct Case {
    const char16_t* wide;
    const char* ansi;
  } cases[] = {
      {u"A\u0100B", "A?B"},          // Latin Extended-A: no best-fit 'A'
      {u"x\uFF0Fy", "x?y"},          // full-width solidus must not become a separator
      {u"\uFF02q\uFF02", "?q?"},     // nor a full-width quote a quote
      {u"\u4E2D\u6587", "??"},
      {u"a\U0001F600b", "a?b"},      // a surrogate pair is one character
      {u"a\xD800" u"b", "a?b"},      // a lone surrogate
      {u"\u20AC\u2122", "\x80\x99"}, // the code page's own characters stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi);
    int32_t count = static_cast<int32_t>(std::char_traits<char16_t>::length(c.wide));
    char out[16];
    int32_t written = Utf16ToAnsi(c.wide, count, out, sizeof out);
    EXPECT_EQ(std::string(out, written), c.ansi);
    EXPECT_EQ(Utf16ToAnsi(c.wide, count, nullptr, 0), written);
  }
}

TEST(CodePage, ThreadsConvertIndependently) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 2000; ++round) {
        char bytes[3] = {static_cast<char>('a' + t), static_cast<char>(0x80 + t),
                         static_cast<char>(round)};
        char16_t wide[3];
        char back[3];
        if (AnsiToUtf16(bytes, 3, wide, 3) != 3 || Utf16ToAnsi(wide, 3, back, 3) != 3 ||
            memcmp(bytes, back, 3) != 0) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
