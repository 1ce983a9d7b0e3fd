// Line wrapping: words kept together up to the width, long words cut (UTF-8 between its
// characters), blank lines gone.
#include "shared/email/text/line_wrap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Wrapped {
  std::string text;
  int32_t fits;
};

Wrapped Wrap(const char* text, int32_t width) {
  char* heap = strdup(text);
  const int32_t fits = WrapLongLines(&heap, width);
  Wrapped wrapped{heap, fits};
  free(heap);
  return wrapped;
}

TEST(LineWrap, WordsLongWordsAndBlankLines) {
  struct Case {
    const char* text;
    int32_t width;
    const char* wrapped;
    int32_t fits;
  };
  const Case cases[] = {
      {"abc def ghi", 8, "abc def\r\nghi\r\n", 0},
      {"abc def ghi", 20, "abc def ghi\r\n", 1},
      {"abcdefghijklmnopqrstuvwxy", 10, "abcdefghij\r\nklmnopqrst\r\nuvwxy\r\n", 0},
      {"one\r\n\r\n\r\ntwo\n\nthree", 20, "one\r\ntwo\r\nthree\r\n", 1},
      {"<a><b>cd</b></a>", 8, "<a><b\r\n>cd</b\r\n></a>\r\n", 0},
      // A segment that does not fit fills the line first: the TAB starts it.
      {"abc\tdefgh ij", 6, "abc\tde\r\nfgh\r\nij\r\n", 0},
      // UTF-8 is measured in characters and cut between them: 3 ideographs are 9 bytes.
      {"\xE6\x98\xA5\xE6\x98\xA5\xE6\x98\xA5", 3, "\xE6\x98\xA5\xE6\x98\xA5\xE6\x98\xA5\r\n", 1},
      {"\xE6\x98\xA5\xE6\x98\xA5\xE6\x98\xA5\xE6\x98\xA5\xE6\x98\xA5", 2,
       "\xE6\x98\xA5\xE6\x98\xA5\r\n\xE6\x98\xA5\xE6\x98\xA5\r\n\xE6\x98\xA5\r\n", 0},
      {"\xD0\x94\xD0\xB0 \xD0\xBD\xD0\xB5\xD1\x82", 4, "\xD0\x94\xD0\xB0 \xD0\xBD\r\n\xD0\xB5\xD1\x82\r\n", 0},
      // Bytes that are no UTF-8 (windows-1252) are measured in bytes.
      {"\xE9\xE9\xE9\xE9\xE9", 2, "\xE9\xE9\r\n\xE9\xE9\r\n\xE9\r\n", 0},
  };
  for (const Case& c : cases) {
    const Wrapped wrapped = Wrap(c.text, c.width);
    EXPECT_EQ(wrapped.text, c.wrapped) << c.text << " / " << c.width;
    EXPECT_EQ(wrapped.fits, c.fits) << c.text << " / " << c.width;
  }
}

TEST(LineWrap, TheStringFormAndWidthsThatCannotWrap) {
  CStr text("abc def ghi");
  EXPECT_EQ(WrapLongLines(text, 8), 0);
  EXPECT_STREQ(text.GetData(), "abc def\r\nghi\r\n");
  EXPECT_EQ(text.GetLength(), 14);
  CStr empty;
  EXPECT_EQ(WrapLongLines(empty, 8), 1);
  CStr unchanged("some text");
  EXPECT_EQ(WrapLongLines(unchanged, 0), 1);
  EXPECT_STREQ(unchanged.GetData(), "some text");
}

}  // namespace
