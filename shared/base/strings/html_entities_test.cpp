// Tests of the Latin-1 entity decoder with both tables, numeric references, and entities
// cut off by the end of the buffer.
#include "shared/base/strings/html_entities.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/strings/str.h"

namespace {

std::string Decoded(std::string input, const unsigned char* table) {
  input.push_back(0);
  int32_t length =
      HtmlDecodeLatinEntities(static_cast<int32_t>(input.size() - 1), input.data(), table);
  EXPECT_EQ(input[length], 0);
  return input.substr(0, length);
}

TEST(HtmlLatinEntities, Cases) {
  struct Case {
    const char* input;
    const unsigned char* table;
    std::string expected;
  } cases[] = {
      {"&eacute;t&eacute;", kHtmlFoldingTable, "ete"},
      {"&eacute;t&eacute;", kHtmlLatin1Table, "\xE9t\xE9"},
      {"&AElig;&ETH;&THORN;&szlig;&times;&divide;", kHtmlLatin1Table, "\xC6\xD0\xDE\xDF\xD7\xF7"},
      {"&AElig;&ETH;&THORN;&szlig;&times;&divide;", kHtmlFoldingTable, "ADpBx\xF7"},
      {"&#8364;", kHtmlLatin1Table, "\xAC;"},    // four digits: the ";" stays
      {"&#65;&#66", kHtmlLatin1Table, "AB"},
      {"&#9x", kHtmlLatin1Table, "\t"},          // one byte behind the digits goes too
      {"&#12345;", kHtmlLatin1Table, "95;"},     // the number's low byte, six bytes replaced
      {"&EACUTE; &eacute &amp; & &#; &#", kHtmlLatin1Table, "&EACUTE; &eacute &amp; & &#; &#"},
      {"&thorn", kHtmlLatin1Table, "&thorn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Decoded(c.input, c.table), c.expected);
  }
}

TEST(HtmlLatinEntities, StrMember) {
  CStr s("na&iuml;ve &Ntilde;");
  EXPECT_EQ(s.DecodeHtmlLatinEntities(kHtmlFoldingTable), 7);
  EXPECT_STREQ(s.GetData(), "naive N");
  CStr none;
  EXPECT_EQ(none.DecodeHtmlLatinEntities(kHtmlLatin1Table), 0);
}

}  // namespace
