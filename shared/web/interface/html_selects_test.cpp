// The select writers: a numeric range with its selected value, pairs with colours and
// escaped labels, and lists taken from a token's options.
#include "shared/web/interface/html_selects.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/web/templates/template.h"

namespace {

// Covers a range whose last value is the selected one, then a stepped range where the selected
// value is never reached.
TEST(HtmlSelects, NumberRangeMarksTheSelectedValue) {
  CStr out;
  WriteSelectHTML("m", "Month", "onchange=\"f()\"", 1, 12, 1, 12, out);
  const std::string text = out.GetTextOrEmpty();
  // rfind from position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("<select id=\"m\" name=\"m\" title=\"Month\" onchange=\"f()\">\r\n", 0), 0u);
  size_t options = 0;
  // "</option>" does not contain "<option", so each option counts once.
  for (size_t at = text.find("<option"); at != std::string::npos; at = text.find("<option", at + 1)) {
    ++options;
  }
  EXPECT_EQ(options, 12u);
  EXPECT_NE(text.find("\t<option value=\"11\">11</option>\r\n"), std::string::npos);
  // The closing tag is part of the searched text, which proves that 12 is the last option.
  EXPECT_NE(text.find("\t<option value=\"12\" selected>12</option>\r\n</select>\r\n"),
            std::string::npos);
  // The "<" after the 1 limits the search to the option labelled exactly 1, which must stay
  // unmarked.
  EXPECT_EQ(text.find(" selected>1<"), std::string::npos);

  out.Empty();
  // The steps give 2000, 2005 and 2010, so 2003 matches none; the end value itself is included.
  WriteSelectHTML("y", "t", nullptr, 2000, 2010, 5, 2003, out);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<select id=\"y\" name=\"y\" title=\"t\" >\r\n"
               "\t<option value=\"2000\">2000</option>\r\n"
               "\t<option value=\"2005\">2005</option>\r\n"
               "\t<option value=\"2010\">2010</option>\r\n</select>\r\n");
}

// Goes through colour splitting, selection without regard to case and escaping in a single list.
TEST(HtmlSelects, PairsCarryColoursAndEscapedTexts) {
  CSZList pairs;
  // The first two entries stand where a token's name and title would, so the call starts at index
  // 2.
  for (const char* text : {"skip", "me", "red#ff0000", "Red", "blue", "Blue <b>", "x\"><script>",
                           "a &lt; b & c"}) {
    pairs.Add(text);
  }
  CStr out;
  EXPECT_EQ(WriteSelectHTMLList("c", "Colour", nullptr, &pairs, 2, pairs.GetCount(), "BLUE", out), 1);
  // "red" loses its colour code to the style attribute, "BLUE" selects "blue", and the entity
  // "&lt;" stays while the bare "&" becomes "&amp;".
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<select id=\"c\" name=\"c\" title=\"Colour\" >\r\n"
               "\t<option style=\"background-color:#ff0000\" value=\"red\">Red</option>\r\n"
               "\t<option value=\"blue\" selected>Blue &lt;b&gt;</option>\r\n"
               "\t<option value=\"x&quot;&gt;&lt;script&gt;\">a &lt; b &amp; c</option>\r\n"
               "</select>\r\n");
  out.Empty();
  EXPECT_EQ(WriteSelectHTMLList("c", "t", nullptr, nullptr, 0, 4, nullptr, out), 0);
  // A missing list returns before the head is written, so no half-open select is left behind.
  EXPECT_EQ(out.GetLength(), 0);
}

TEST(HtmlSelects, TokenOptionsGiveNameTitleAndPairs) {
  CTemplate page;
  // Token 0 carries six options, token 1 just one, which falls short of the 4 required below.
  ASSERT_EQ(page.LoadFromBuffer("<?QZV_SEL[lang,Language,en,English,de,Deutsch]?><?QZV_SEL[a]?>",
                                nullptr, "t"),
            1);
  CStr out;
  EXPECT_EQ(WriteSelectFromTokenOptions(0, &page, 4, "de", out), 1);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<select id=\"lang\" name=\"lang\" title=\"Language\" >\r\n"
               "\t<option value=\"en\">English</option>\r\n"
               "\t<option value=\"de\" selected>Deutsch</option>\r\n</select>\r\n");
  out.Empty();
  EXPECT_EQ(WriteSelectFromTokenOptions(1, &page, 4, nullptr, out), 0);
  // The result 0 does not mean empty output: the comment was put into out by the page's option
  // lookup.
  EXPECT_STREQ(out.GetTextOrEmpty(), "<!-- Token: 'QZV_SEL[a]' is missing required options (4) -->");
}

}  // namespace
