// HtmlToText and TextToHtml on the cases that show their rules.
#include "shared/email/html/html_to_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string ToText(const std::string& html) {
  CStr text(static_cast<int32_t>(html.size()), html.data());
  EXPECT_EQ(HtmlToText(text), 0);
  return std::string(text.GetTextOrEmpty(), text.GetLength());
}

std::string ToHtml(const std::string& plain) {
  CStr text(static_cast<int32_t>(plain.size()), plain.data());
  EXPECT_EQ(TextToHtml(text), 0);
  return std::string(text.GetTextOrEmpty(), text.GetLength());
}

struct Case {
  const char* html;
  std::string text;
};

TEST(HtmlToText, ConvertsTheRuleCases) {
  const Case cases[] = {
      // References: the basic names, decimal numbers through the fallback column, table
      // names as one byte (a space above 254), unknown names, a bare "&".
      {"a&nbsp;b&lt;c&#233;d&#8364;e&euro;f", "a b<c\xE9" "dee f"},
      {"&#x41;", " x41;"},
      {"&unknown; x", "  x"},
      {"AT&T rocks", "AT&T rocks"},
      {"&AMP;&Quot;&apos;&gt\tx", "&\"'>x"},
      {"&#149;&bull;&#8226;&mdash;&#0;", "\xB7\x95\xB7\x97 "},
      // Block structure and dropped elements.
      {"<p>Hello</p><script>alert(1)</script>World", "\r\nHello\r\nWorld"},
      {"<table><tr><td>A</td><td>B</td></tr></table>", "A\tB\t\r\n"},
      {"<tr><th>Name</th><th>Sum</th></tr>", "Name\tSum\t\r\n"},
      {"<ul><li>one<li>two</ul>", "\r\n\tone\r\n\ttwo\r\n"},
      {"<head><title>T</title></head><body>b<br/>c</body>", "b\r\nc"},
      {"<select><option>x</select>y<style>p{}</style>z", "yz"},
      {"<pre>x\r\n  y</pre>", "x\r\n  y"},
      {"x \r\n  y<br>", "x y\r\n"},
      {"a\nb", "a b"},
      // Tags without their end, comments, the end of the document.
      {"text <b unclosed", "text "},
      {"<!-- note -->x", "x"},
      {"<!--note-->x", "x"},
      {"<!-- <p> -->x", "x"},
      {"a</html>hidden", "a"},
      {"x<script>never closed", "x"},
      // A quote of the other kind inside a value does not swallow the rest of the text.
      {"<img alt=\"it's\">after", "after"},
      {"<a title='say \"hi\"'>link</a> more", "link more"},
      // A quote opens a value only after its "=": a stray one ends no text, as in a browser.
      {"<font color=#66FF66\">Dear</font> reader <a href=\"x\">page</a>", "Dear reader page"},
      {"<p class = 'a>b'>x", "\r\nx"},
      // A head never closed ends where the body begins.
      {"<HTML><HEAD><STYLE>p{}</STYLE><BODY>text</BODY></HTML>", "text"},
      {"<head><title>T</title><body bgcolor=white>text", "text"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(ToText(item.html), item.text) << item.html;
  }
  EXPECT_EQ(ToText(std::string("a<b>\0hidden", 11)), "a");
}

// For a UTF-8 text the references become UTF-8 characters, numbers 128 to 159 those of
// Windows-1252; the text's own characters pass unchanged.
TEST(HtmlToText, Utf8VariantWritesReferencesAsUtf8) {
  const Case cases[] = {
      {"caf&eacute; &#8364;5 &#150; &#x41; \xD0\x9F\xD1\x80\xD0\xB8", "caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\x93  x41; \xD0\x9F\xD1\x80\xD0\xB8"},
      {"a&nbsp;&lt;b&gt;&#1;&#127;", "a <b>  "},
      {"<head><style>x</style><body>\xE4\xB8\x80&amp;", "\xE4\xB8\x80&"},
  };
  for (const Case& item : cases) {
    CStr text(item.html);
    EXPECT_EQ(HtmlToTextUtf8(text), 0);
    EXPECT_EQ(std::string(text.GetTextOrEmpty(), text.GetLength()), item.text) << item.html;
  }
}

TEST(HtmlToText, LeavesAnEmptyTextAlone) {
  CStr empty;
  EXPECT_EQ(HtmlToText(empty), 0);
  EXPECT_EQ(empty.GetLength(), 0);
  EXPECT_EQ(TextToHtml(empty), 0);
  EXPECT_EQ(empty.GetLength(), 0);
}

TEST(TextToHtml, WrapsParagraphsBreaksAndEscapes) {
  EXPECT_EQ(ToHtml("a\r\n\r\nb\tc<d>"),
            "<html>\r\n<body>\r\na<p>\r\n\r\nb&nbsp;&nbsp;&nbsp;&nbsp;c&lt;d&gt;</p>\r\n"
            "\r\n</body>\r\n</html>\r\n");
  EXPECT_EQ(ToHtml("a\r\nb\nc&d\r\n\r\ne\r\n\r\nf"),
            "<html>\r\n<body>\r\na<br/>\r\nb<br/>\r\nc&amp;d<p>\r\n\r\ne</p>\r\n<p>\r\n\r\nf"
            "</p>\r\n\r\n</body>\r\n</html>\r\n");
}

TEST(TextToHtml, LinksUrls) {
  EXPECT_EQ(ToHtml("see HTTP://x.org/a?b=1&c=2) now"),
            "<html>\r\n<body>\r\nsee <a href=\"HTTP://x.org/a?b=1&c=2\" "
            "title=\"HTTP://x.org/a?b=1&c=2\">HTTP://x.org/a?b=1&c=2</a>) now"
            "\r\n</body>\r\n</html>\r\n");
  EXPECT_EQ(ToHtml("https://e.com\"x"),
            "<html>\r\n<body>\r\n<a href=\"https://e.com\" title=\"https://e.com\">"
            "https://e.com</a>\"x\r\n</body>\r\n</html>\r\n");
  EXPECT_EQ(ToHtml("mailto:a@b"), "<html>\r\n<body>\r\nmailto:a@b\r\n</body>\r\n</html>\r\n");
}

// The words and line breaks come back; each line end between two tags adds a space,
// because white space collapses per segment.
TEST(HtmlToText, TextToHtmlRoundTripsThePlainText) {
  const std::string plain = "Dear all,\r\nthe <value> is 3 & 4.\r\nBye";
  EXPECT_EQ(ToText(ToHtml(plain)), "  Dear all,\r\n the <value> is 3 & 4.\r\n Bye  ");
}

}  // namespace
