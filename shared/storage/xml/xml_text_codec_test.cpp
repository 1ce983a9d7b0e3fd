// Tests of the text conversions between parser, tree and writer.
#include "shared/storage/xml/xml_text_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/base/strings/str.h"

namespace {

std::string Apply(void (*convert)(CStr&, const char*, int32_t), const std::string& input) {
  CStr out;
  convert(out, input.data(), static_cast<int32_t>(input.size()));
  return std::string(out.GetTextOrEmpty(), out.GetLength());
}

std::string CData(const std::string& input, bool utf8) {
  CStr out;
  AppendCDataSection(out, input.data(), static_cast<int32_t>(input.size()), utf8);
  return std::string(out.GetTextOrEmpty(), out.GetLength());
}

TEST(XmlTextCodecTest, ParserTextTo8Bit) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"&lt;&amp;&#65;", "&lt;&amp;&#65;"},  // already resolved: never resolved again
      {"a&\xC3\xA9&", "a&\xE9&"},
      {"\xE2\x82\xAC!", "!"},                 // past 0xFF: gone
      {"\xC3", ""},                           // cut off
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(Apply(AppendUtf8As8Bit, c.input), c.expected) << c.input;
}

TEST(XmlTextCodecTest, RawTextReferencesCodePoints) {
  struct Case {
    std::string input;
    const char* expected;
  } cases[] = {
      {"a<b>&c\n", "a&lt;b&gt;&amp;c\n"},
      {"\xC3\xA9\xE2\x82\xAC", "&#233;&#8364;"},
      {"x\xE9y", "x&#233;y"},  // not UTF-8: the byte's own value, still well-formed
      {std::string("a\x01\x1F\tb\0c", 7), "a  \tb c"},  // no control byte survives
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Apply(AppendRawTextEscaped, c.input), c.expected) << c.input;
  }
}

TEST(XmlTextCodecTest, CDataSectionsAreWellFormedUtf8) {
  EXPECT_EQ(CData("", false), "<![CDATA[]]>");
  EXPECT_EQ(CData("]]>]]>", false), "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>");
  EXPECT_EQ(CData("\xE9\t\x02", false), "<![CDATA[\xC3\xA9\t ]]>");
  EXPECT_EQ(CData("\xC3\xA9", true), "<![CDATA[\xC3\xA9]]>");
  // Bytes that are no well-formed UTF-8 (a lone byte, an overlong form, a surrogate)
  // count as Latin-1.
  EXPECT_EQ(CData("\xE9", true), "<![CDATA[\xC3\xA9]]>");
  EXPECT_EQ(CData("\xC0\xAF", true), "<![CDATA[\xC3\x80\xC2\xAF]]>");
  EXPECT_EQ(CData(std::string("\xED\xA0\x80"), true), "<![CDATA[\xC3\xAD\xC2\xA0\xC2\x80]]>");
}

}  // namespace
