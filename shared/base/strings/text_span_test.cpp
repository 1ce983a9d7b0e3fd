// Tests of CTextSpan::SetCopy.
#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/text_span.h"

namespace {

TEST(CTextSpanTest, SetCopy) {
  CTextSpan span;
  EXPECT_EQ(nullptr, span.GetData());
  EXPECT_FALSE(span.IsOwned());

  EXPECT_EQ(0, span.SetCopy("text/plain", -1));  // the zero-terminated form answers 0
  EXPECT_STREQ("text/plain", span.GetData());
  EXPECT_EQ(10, span.GetLength());
  EXPECT_TRUE(span.IsOwned());

  EXPECT_EQ(3, span.SetCopy("a\0bc", 3));  // counted: bytes plus a terminating zero
  EXPECT_EQ(std::string("a\0b", 3), std::string(span.GetData(), 3));
  EXPECT_EQ(0, span.GetData()[3]);
  EXPECT_EQ(3, span.GetLength());

  // A copy of part of the span's own text: taken before the old text is freed.
  EXPECT_EQ(0, span.SetCopy("multipart/mixed", -1));
  EXPECT_EQ(5, span.SetCopy(span.GetData() + 10, 5));
  EXPECT_STREQ("mixed", span.GetData());

  EXPECT_EQ(0, span.SetCopy(nullptr, -1));
  EXPECT_EQ(nullptr, span.GetData());
  EXPECT_EQ(0, span.GetLength());
  EXPECT_EQ(0, span.SetCopy("", 0));
  EXPECT_STREQ("", span.GetData());
  EXPECT_TRUE(span.IsOwned());
}

}  // namespace
