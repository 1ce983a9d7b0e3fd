// The HTML escapers and the entity decoder, checked against Python's html module.
#include "shared/email/html/html_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_entity_table.h"
#include "shared/email/testing/python_html_oracle.h"

namespace {

// The length comes from `text.size()` and the result is rebuilt from the CStr's own length, so
// neither direction relies on a terminating zero.
std::string Escaped(const std::string& text, int32_t charsetId, bool nbsp) {
  CStr out;
  AppendHtmlEscaped(out, charsetId, static_cast<int32_t>(text.size()), text.data(), nbsp);
  return std::string(out.GetTextOrEmpty(), out.GetLength());
}

std::string Decoded(const std::string& text) {
  CStr out;
  DecodeEntitiesToUtf8(out, text.data(), static_cast<int32_t>(text.size()));
  return std::string(out.GetTextOrEmpty(), out.GetLength());
}

TEST(AppendHtmlEscaped, EscapesAndKeepsExistingReferences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a \"b\" <c> & d", "a &quot;b&quot; &lt;c&gt; &amp; d"},
      {"&#65; &nbsp; &LT; &apos; &quot;", "&#65; &nbsp; &LT; &apos; &quot;"},
      {"&amp;lt; &amp;#65; &amp;amp;", "&lt; &#65; &amp;"},   // escaped twice: undone once
      {"&amp; x &amp;", "&amp; x &amp;"},                      // already escaped: kept
      {"&copy; &", "&amp;copy; &amp;"},
      {"caf\xE9 \xA0", "caf&eacute; &nbsp;"},
      {"\x80\x9F", "\x80\x9F"},
  };
  // With ISO-8859-1, 0xE9 and 0xA0 become `&eacute;` and `&nbsp;`, while 0x80 and 0x9F lie below
  // 160 and pass through. `&copy;` is not among the references the escaper keeps, so its "&" is
  // escaped.
  for (const Case& item : cases) EXPECT_EQ(Escaped(item.in, kCharsetIso88591, false), item.out);
  // In UTF-8 the bytes 0xC3 0xA9 stay as they are although both are above 160; read one by one as
  // Latin-1 they would turn into two wrong entities.
  EXPECT_EQ(Escaped("a b\xC3\xA9", kCharsetUtf8, true), "a&nbsp;b\xC3\xA9");
  CStr out("x");
  // The return value is the length of the whole string, not of the added part: "x" (1) plus `&lt;`
  // (4) gives 5.
  EXPECT_EQ(AppendHtmlEscaped(out, kCharsetUtf8, 1, "<", false), 5);
}

TEST(AppendHtmlEscapedBasic, EscapesMarkupOnly) {
  CStr out;
  // This function takes no charset, so 0xE9 must come through unchanged. Only the "&" before a
  // space is bare; the ones in `&amp;` and `&#1;` stay.
  AppendHtmlEscapedBasic(out, "\"<a>\" & &amp; &#1; \xE9");
  EXPECT_STREQ(out.GetTextOrEmpty(), "&quot;&lt;a&gt;&quot; &amp; &amp; &#1; \xE9");
}

// Escaped text, in element content and in a double-quoted attribute, parses back to the
// original text in Python's html.parser.
TEST(AppendHtmlEscaped, OutputParsesBackToTheText) {
  // The order matters: the basic escaper's check below picks its texts by index.
  std::vector<std::string> texts = {"a \"b\" <c> & d 'e'", "AT&T <script>x</script>",
                                    "x=\"1\" onmouseover=alert(1)", "&amp x &copy; &#",
                                    "line\r\nbreak\ttab"};
  std::string everyByte;
  // Starting at 0x20 keeps zero out, so `text.c_str()` below still hands over the whole string.
  for (int c = 0x20; c < 0x100; ++c) everyByte += static_cast<char>(c);
  texts.push_back(everyByte);
  std::vector<std::string> pages;
  std::vector<std::string> basicPages;
  for (const std::string& text : texts) {
    const std::string escaped = Escaped(text, kCharsetIso88591, false);
    // The same escaped text stands in both places, so one page tests the attribute and the element
    // content together.
    pages.push_back("<p title=\"" + escaped + "\">" + escaped + "</p>");
    CStr basic;
    AppendHtmlEscapedBasic(basic, text.c_str());
    basicPages.push_back("<p title=\"" + std::string(basic.GetTextOrEmpty()) + "\">" +
                         basic.GetTextOrEmpty() + "</p>");
  }
  const std::vector<std::string> parsed = RunPythonHtmlOracle("parse", pages);
  // This must stop the test: the loop indexes `parsed` by the positions in `texts`, and a short
  // answer would be read past its end.
  ASSERT_EQ(parsed.size(), texts.size()) << "python3 html.parser did not answer";
  for (size_t index = 0; index < texts.size(); ++index) {
    EXPECT_EQ(parsed[index], texts[index] + "\x01title=" + texts[index]) << pages[index];
  }
  // The basic escaper keeps "&" before names it knows, so only texts without them.
  const std::vector<std::string> basic = RunPythonHtmlOracle("parse", basicPages);
  ASSERT_EQ(basic.size(), texts.size());
  for (size_t index : {0u, 1u, 2u, 4u, 5u}) {
    EXPECT_EQ(basic[index], texts[index] + "\x01title=" + texts[index]) << basicPages[index];
  }
}

TEST(DecodeEntitiesToUtf8, DecodesOnlyWellFormedReferences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&#233;b&eacute;c", "a\xC3\xA9" "b\xC3\xA9" "c"},
      {"&#0;x&#65", "x&#65"},                   // 0 gives nothing; no ";" stays
      {"&#x41; &#; &unknown; &EACUTE; &", "&#x41; &#; &unknown; &EACUTE; &"},
      {"&#150;&ndash;&bull;", "\xE2\x80\x93\xE2\x80\x93\xE2\x80\xA2"},
      {"&#55296;&#99999999999;&#128512;", "\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  // `&#150;` gives the same U+2013 as `&ndash;`, since HTML reads 128 to 159 as Windows-1252.
  // 55296 is the surrogate 0xD800, and 99999999999 does not fit in 32 bits; both must give U+FFFD.
  for (const Case& item : cases) EXPECT_EQ(Decoded(item.in), item.out) << item.in;
}

// Every table name and a spread of decimal references decode as html.unescape decodes
// them. Left out: the code points that HTML drops as invalid (controls, noncharacters),
// "&#0;", which gives nothing here and U+FFFD there, and "lang" and "rang", which HTML 4.01
// (this table) puts at U+2329/U+232A and HTML5 at U+27E8/U+27E9.
TEST(DecodeEntitiesToUtf8, AgreesWithPythonHtmlUnescape) {
  std::vector<std::string> inputs;
  for (const HtmlEntityRow& row : kHtmlEntityTable) {
    if (std::string(row.name) == "lang" || std::string(row.name) == "rang") continue;
    // Each name appears twice with plain and two-byte text between, which also checks that copying
    // resumes right after the ";".
    inputs.push_back(std::string("x&") + row.name + ";y \xC3\xA9&" + row.name + ";");
  }
  // These are edge values: 0x10000 is the first code point that needs four bytes, 0x110000 the
  // first beyond Unicode, and 0xD800 and 0xDFFF the ends of the surrogate range.
  std::vector<uint32_t> codePoints = {9, 10, 13, 0x10000, 0x1F600, 0x10FFFD, 0x110000, 0xD800,
                                      0xDFFF};
  for (uint32_t code = 32; code < 0x7F; ++code) codePoints.push_back(code);
  for (uint32_t code = 0x80; code < 0xA0; ++code) {
    // Windows-1252 assigns no character to these five values, so they would remain control
    // characters.
    if (code != 0x81 && code != 0x8D && code != 0x8F && code != 0x90 && code != 0x9D) {
      codePoints.push_back(code);
    }
  }
  for (uint32_t code = 0xA0; code < 0x3000; code += 7) codePoints.push_back(code);
  // The range ends before U+FDD0, where a block of noncharacters begins.
  for (uint32_t code = 0x3000; code < 0xFDD0; code += 331) codePoints.push_back(code);
  for (uint32_t code : codePoints) {
    inputs.push_back("&#" + std::to_string(code) + ";&#" + std::to_string(code) + ";x");
  }
  inputs.push_back("Tom &amp; Jerry &lt;3 &#8364;5 &copy;&reg; caf&eacute;");
  const std::vector<std::string> expected = RunPythonHtmlOracle("unescape", inputs);
  ASSERT_EQ(expected.size(), inputs.size()) << "python3 html.unescape did not answer";
  for (size_t index = 0; index < inputs.size(); ++index) {
    EXPECT_EQ(Decoded(inputs[index]), expected[index]) << inputs[index];
  }
}

TEST(AppendCodePointAsUtf8, WritesOneToFourBytes) {
  CStr out;
  // All six go into one string, so each call must append: 1 + 2 + 3 + 4 bytes, then three bytes of
  // U+FFFD each for the surrogate and the number out of range, 16 in all.
  for (uint32_t code : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0xDC00u, 0x110000u}) {
    AppendCodePointAsUtf8(out, code);
  }
  EXPECT_EQ(std::string(out.GetTextOrEmpty(), out.GetLength()),
            "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
