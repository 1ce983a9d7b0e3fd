// Character references decoded as a browser decodes them, as a table of the forms mail
// writers use to disguise an address beside forms that stay as written.
#include "shared/email/html/html_char_references.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlCharReferencesTest, DecodesWhatABrowserDecodes) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"&#104;ttps&colon;//a&period;example&sol;x", "https://a.example/x"},
      {"&#x68;&#X74;tp&#58//b", "http://b"},  // hexadecimal, and a number without its ';'
      {"a&num;b&quest;c&bsol;d&commat;e", "a#b?c\\d@e"},
      {"x&Tab;y&NewLine;z", "x\ty\nz"},
      {"p&amp;q&lt;&gt;&quot;&apos;&eacute;", "p&q<>\"'\xC3\xA9"},
      {"a&ZeroWidthSpace;b", "a\xE2\x80\x8B" "b"},
      {"&#150;&#0;&#xD800;&#1114112;", "\xE2\x80\x93\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Stays as written: unknown names, a name without its ';', "&#" without digits.
      {"&unknown; &amp &sol &# &#x; &", "&unknown; &amp &sol &# &#x; &"},
  };
  for (const Row& row : rows) EXPECT_EQ(DecodeHtmlCharacterReferences(row.in), row.out) << row.in;
}

}  // namespace
