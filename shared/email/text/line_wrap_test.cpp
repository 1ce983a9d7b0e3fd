// Line wrapping: words kept together up to the width, long words cut, blank lines gone.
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
