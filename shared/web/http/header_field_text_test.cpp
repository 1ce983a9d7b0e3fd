// Tests of the header text guards: values cannot break a line, header texts cannot end
// the head early.
#include "shared/web/http/header_field_text.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "shared/base/strings/str.h"

namespace {

std::string FieldValue(const std::string& value) {
  CStr out;
  AppendHTTPFieldValue(out, static_cast<int32_t>(value.size()), value.data());
  return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
}

std::string HeaderLines(const std::string& text) {
  CStr out;
  AppendHTTPHeaderLines(out, static_cast<int32_t>(text.size()), text.data());
  return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
}

TEST(HeaderFieldText, ValuesLoseTheirLineBreaks) {
  EXPECT_EQ(FieldValue("text/html; charset=utf-8"), "text/html; charset=utf-8");
  EXPECT_EQ(FieldValue("a.txt\r\nSet-Cookie: s=1"), "a.txt  Set-Cookie: s=1");
  EXPECT_EQ(FieldValue("a\rb\nc"), "a b c");
  EXPECT_EQ(FieldValue(std::string("cut\0here", 8)), "cut");  // a value ends at its zero
  EXPECT_EQ(FieldValue(""), "");
  CStr out("kept");
  AppendHTTPFieldValue(out, 5, nullptr);
  AppendHTTPFieldValue(out, -1, "x");
  EXPECT_STREQ(out.GetTextOrEmpty(), "kept");
}

TEST(HeaderFieldText, HeaderLinesAreWellFormedAndCannotEndTheHead) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // Well-formed lines come out as they are; a missing line end is added.
      {"Allow: GET,POST\r\n", "Allow: GET,POST\r\n"},
      {"A: 1\r\nB: 2\r\n", "A: 1\r\nB: 2\r\n"},
      {"Allow: GET,POST", "Allow: GET,POST\r\n"},
      {"A: 1\nB: 2\n", "A: 1\r\nB: 2\r\n"},
      {"X-Empty:\r\n", "X-Empty:\r\n"},
      // Nothing may end the head: empty lines go, the text after them joins the field.
      {"A: 1\r\n\r\n<html>", "A: 1 <html>\r\n"},
      {"A: 1\r\n\r\nB: 2\r\n", "A: 1\r\nB: 2\r\n"},
      {"\r\n\r\n", ""},
      {"", ""},
      // A lone CR cannot end a line either.
      {"A: 1\rB: 2\r\n", "A: 1 B: 2\r\n"},
      // Folded and broken continuations become one line again.
      {"Content-Disposition: attachment;\r\n filename=\"a.txt\"\r\n",
       "Content-Disposition: attachment; filename=\"a.txt\"\r\n"},
      {"Content-Disposition: attachment; filename=\"a\r\nb.txt\"\r\n",
       "Content-Disposition: attachment; filename=\"a b.txt\"\r\n"},
      // Lines that cannot be fields and have nothing to join are dropped.
      {"no colon here\r\nA: 1\r\n", "A: 1\r\n"},
      {" A: 1\r\n", ""},
      {"Bad Name: 1\r\n", ""},
      {": 1\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderLines(c.text), c.expected) << "'" << c.text << "'";
}

TEST(HeaderFieldText, HeaderLinesStopAtTheCountAndAtAZero) {
  CStr out;
  AppendHTTPHeaderLines(out, 4, "A: 1\r\nB: 2\r\n");
  EXPECT_STREQ(out.GetTextOrEmpty(), "A: 1\r\n");
  out.Empty();
  AppendHTTPHeaderLines(out, 12, std::string("A: 1\0B: 2\r\n", 12).data());
  EXPECT_STREQ(out.GetTextOrEmpty(), "A: 1\r\n");
}

}  // namespace
