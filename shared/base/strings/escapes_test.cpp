// Tests of CStr::AppendEscaped: one table per mode, malformed UTF-8 in the two UTF-8
// modes, input taken from the string itself, and allocation failure mid-way.
#include "shared/base/strings/escapes.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"
#include "shared/base/testing/realloc_failure.h"
#include "shared/base/testing/str_bytes.h"

namespace {

std::string Escaped(const std::string& input, int mode) {
  CStr out;
  out.AppendEscaped(static_cast<int32_t>(input.size()), input.data(), mode);
  return StrBytes(out);
}

struct Case {
  int mode;
  std::string input;
  std::string expected;
};

TEST(AppendEscaped, ModeTable) {
  const Case cases[] = {
      {kXmlEscape, "<a&b>", "&lt;a&amp;b&gt;"},
      {kXmlEscape, "\t\n\r\"'", "&#9;&#10;&#13;&quot;&apos;"},
      {kXmlEscape, std::string("\x01\x1F\0 x", 5), "    x"},
      {kXmlEscape, "\x7F\x80\xE9\xFF", "&#127;&#128;&#233;&#255;"},
      {kXmlEscape, "plain text", "plain text"},

      {kXmlUnescapeToLatin1, "&#233;", "\xE9"},
      {kXmlUnescapeToLatin1, "&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
      {kXmlUnescapeToLatin1, "&#65;&#66x&#321;", "ABxA"},  // one ";" consumed; low byte
      {kXmlUnescapeToLatin1, "&#x41; & &lt &am &#", "&#x41; & &lt &am &#"},
      {kXmlUnescapeToLatin1, "caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},
      {kXmlUnescapeToLatin1, "\xE2\x82\xAC=\xF0\x9F\x98\x80", "="},  // beyond Latin-1: gone

      {kXmlEscapeUtf8, "\xC3\xA9", "&#233;"},
      {kXmlEscapeUtf8, "\xE2\x82\xAC\xF0\x9F\x98\x80", "&#8364;&#128512;"},
      {kXmlEscapeUtf8, "<&>\"'\t\n\r", "&lt;&amp;&gt;&quot;&apos;&#9;&#10;&#13;"},
      {kXmlEscapeUtf8, std::string("a \x01\0b", 5), "a   b"},
      {kXmlEscapeUtf8, "\x7F", "&#127;"},
      {kXmlEscapeUtf8, "\xED\xA0\x80|\xEF\xBF\xBE|\xF7\xBF\xBF\xBF", "&#32;|&#32;|&#32;"},
      {kXmlEscapeUtf8, "\xC0\x80|\xC0\x89|\xE0\x80\x9F", "&#32;|&#9;|&#32;"},  // overlong

      {kHtmlMinimalEscape, "<a href=\"x\">&\xE9", "&lt;a href=\"x\"&gt;&amp;&#233;"},
      {kScriptStringEscape, "a\"b'c\\d\te\nf\rg<&>\xE9",
       "a\\\"b\\'c\\\\d\\te\\nf\\rg&lt;&amp;&gt;&#233;"},
      {kLineEndsToCrlf, "a\nb\r\n", "a\r\nb\r\n"},
      {kLineEndsToCrlf, "\nx\r\r\n\n", "\r\nx\r\r\n\r\n"},
      {kHtmlTextEscape, "<a href='x' title=\"&amp;\">\xE9\xC3\xA9\t\n",
       "&lt;a href=&#39;x&#39; title=&quot;&amp;amp;&quot;&gt;\xE9\xC3\xA9\t\n"},
      // Log text: line breaks, terminal sequences and C1 controls (NEL) become visible;
      // TAB, 8-bit and UTF-8 text and a lone C1 byte (no character) stay as they are.
      {kLogTextEscape, "a\r\nForged: \x1B[31mred\x7F", "a\\x0D\\x0AForged: \\x1B[31mred\\x7F"},
      {kLogTextEscape, std::string("\0\tx\xC2\x85y\xC2\xA0\x85\xE9\xC3\xA9", 12),
       "\\x00\tx\\xC2\\x85y\xC2\xA0\x85\xE9\xC3\xA9"},
      {kLogTextEscape, "\xC2", "\xC2"},
      // Bidirectional formatting characters (RLO, LRI, RLM, ALM) become visible; other
      // characters of their blocks (NBSP, the word joiner, the euro sign) stay.
      {kLogTextEscape, "ann\xE2\x80\xAEgro@x \xE2\x81\xA6\xE2\x80\x8F\xD8\x9C",
       "ann\\xE2\\x80\\xAEgro@x \\xE2\\x81\\xA6\\xE2\\x80\\x8F\\xD8\\x9C"},
      {kLogTextEscape, "\xC2\xA0\xE2\x81\xA0\xE2\x82\xAC\xE2\x80\xAE", "\xC2\xA0\xE2\x81\xA0\xE2\x82\xAC\\xE2\\x80\\xAE"},
      {0, "<\n\xE9", "<\n\xE9"},
      {99, "<\n\xE9", "<\n\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ": " << c.input);
    EXPECT_EQ(Escaped(c.input, c.mode), c.expected);
  }
}

TEST(AppendEscaped, MalformedUtf8) {
  const Case cases[] = {
      // Unescaping to Latin-1: a byte that starts no sequence is dropped, as is a lead byte
      // whose sequence the input cuts off; followers are taken as they come.
      {kXmlUnescapeToLatin1, "a\x80" "b\xBF" "c", "abc"},
      {kXmlUnescapeToLatin1, "\xF9\xFB\xFE\xFFz", "z"},
      {kXmlUnescapeToLatin1, "a\xC3", "a"},
      {kXmlUnescapeToLatin1, "a\xE2\x82", "a"},
      {kXmlUnescapeToLatin1, "\xC3" "A", "\xC1"},
      {kXmlUnescapeToLatin1, "\xC0\x80", std::string(1, '\0')},
      {kXmlUnescapeToLatin1, "\xFC\x84\x80\x80\x80\x80" "ok", "ok"},
      // Escaping UTF-8: an ill-formed or cut-off sequence escapes its lead byte alone, and
      // the bytes behind it are read on their own (an ASCII byte is never swallowed).
      {kXmlEscapeUtf8, "\xC3" "A", "&#195;A"},
      {kXmlEscapeUtf8, "\xE2\x82<", "&#226;&#130;&lt;"},
      {kXmlEscapeUtf8, "x\xF0\x9F\x98", "x&#240;&#159;&#152;"},
      {kXmlEscapeUtf8, "\x80\xFF", "&#128;&#255;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ": " << c.input);
    EXPECT_EQ(Escaped(c.input, c.mode), c.expected);
  }
}

TEST(AppendEscaped, AppendsAndReturnsTheNewLength) {
  CStr s("x=");
  EXPECT_EQ(s.AppendEscaped(3, "<y>", kXmlEscape), 11);
  EXPECT_EQ(StrBytes(s), "x=&lt;y&gt;");
  EXPECT_EQ(s.AppendEscaped(0, "<", kXmlEscape), 11);
  EXPECT_EQ(s.AppendEscaped(1, nullptr, kXmlEscape), 11);
}

TEST(AppendEscaped, InputFromTheStringItself) {
  CStr s(std::string(200, '<').c_str());
  s.AppendEscaped(s.GetLength(), s.GetData(), kHtmlMinimalEscape);
  std::string expected(200, '<');
  for (int i = 0; i < 200; ++i) expected += "&lt;";
  EXPECT_EQ(StrBytes(s), expected);
}

TEST(AppendEscaped, StopsCleanlyWhenMemoryRunsOut) {
  CStr s(6);
  ScopedReallocFailure failure;
  s.AppendEscaped(4, "ab&c", kXmlEscape);
  // "&amp;" does not fit; "c" would, but must not follow "ab" without it.
  EXPECT_EQ(StrBytes(s), "ab");
}

}  // namespace
