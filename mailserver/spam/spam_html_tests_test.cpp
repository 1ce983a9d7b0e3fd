// The HTML and body-text tests on small markup fixtures.
#include "mailserver/spam/spam_html_tests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mailserver/spam/spam_blocker.h"
#include "shared/base/tokens/token_table.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

using HtmlTest = void (*)(CSpamTestSlot*, int32_t, const char*, CSpamCheckResult*);

struct HtmlCase {
  const char* name;
  HtmlTest test;
  const char* html;
  bool fires;
};

// The blocker builds the markup words that the bad-HTML test reads; it keeps its IP
// store below the current folder.
class HtmlTestsTest : public ::testing::Test {
 protected:
  // A rule without a hit reads as -1, not 0, so a check for absence must compare with -1.
  int32_t RuleCount(const char* rule) { return result.GetRuleHitList()->GetCountOrMinus(rule); }

  // The order of these members matters: C++ constructs them from top to bottom and destroys them
  // in reverse. The folder must exist before `current` enters it, and both must be in place before
  // the blocker sets up its store.
  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  // No test names this member. Its construction alone prepares the words for SpamTestBadHtml, so
  // deleting it would change what the bad-HTML tests see.
  CSpamBlocker blocker;
  CSpamCheckResult result;
  CSpamTestSlot slot;
};

TEST_F(HtmlTestsTest, MarkupTestsFireOnTheirMarkupOnly) {
  const HtmlCase cases[] = {
      {"object with data", SpamTestActiveX, "<html><object classid=x data=y></object>", true},
      {"object with foreign codebase", SpamTestActiveX, "<HTML><OBJECT codebase=\"http://x/a.cab\">", true},
      {"flash object", SpamTestActiveX, "<html><object codebase=\"http://x/shockwave/flash.cab\">", false},
      {"ole object type", SpamTestActiveX, "<html><object type=application/x-oleobject>", true},
      {"object outside html", SpamTestActiveX, "<object data=y>", false},
      {"one unknown tag", SpamTestBadHtml, "<html><head></head><body><blargh></body></html>", false},
      {"two unknown tags", SpamTestBadHtml, "<html><head></head><body><blargh><zorp></body></html>", true},
      {"addresses are no tags", SpamTestBadHtml, "<html><a@b.c><x:y><body></body></html>", false},
      {"image map", SpamTestImageMap, "<img usemap=#m><MAP name=m></map>", true},
      {"no image map", SpamTestImageMap, "<img src=a.gif>", false},
      // A pop-up is code that runs: in a script or an event handler, unless a click asks.
      {"popup", SpamTestPopup, "<script>window.open('http://x')</script>", true},
      {"create popup", SpamTestPopup, "<SCRIPT type=x>x=window.createPopup();</SCRIPT>", true},
      {"popup on load", SpamTestPopup, "<BODY onLoad=\"(window.open('http://x'))\">", true},
      {"unquoted handler", SpamTestPopup, "<body onload=window.open('x')>", true},
      {"handler behind a quoted '>'", SpamTestPopup, "<img alt=\"a > b\" onerror='window.open(1)'>", true},
      {"popup behind a '<' in the text", SpamTestPopup, "<p>1 < 2 and 3 <4 <script>window.open(u)</script>", true},
      {"popup in a function run on load", SpamTestPopup,
       "<script>window.onload = function() { window.open(u); }</script>", true},
      {"popup in a function given to a timer", SpamTestPopup,
       "<script>setTimeout(function(){window.open(u)}, 9)</script>", true},
      {"viewer a click calls", SpamTestPopup,
       "<script><!--\nfunction openEnlarged(url) {\n if (url) { w = window.open(url); }\n}\n//--></script>", false},
      {"popup on click", SpamTestPopup, "<a onclick=\"window.open('http://x')\">", false},
      {"click handler in a script", SpamTestPopup, "<script>b.onclick=function(){window.open(u)}</script>", false},
      {"link that a click follows", SpamTestPopup, "<a href=\"javascript:window.open('x')\">", false},
      {"code in the text", SpamTestPopup, "<p>Call <code>window.open(url)</code> from a click.</p>", false},
      {"a diff in pre", SpamTestPopup, "<pre>-window.open(url);\n+btn.onclick = open;</pre>", false},
      {"text after a lone '<'", SpamTestPopup, "a < b, then window.open(x) > c", false},
      {"iframe", SpamTestIFrame, "<IFRAME src=x>", true},
      {"iframe needs the blank", SpamTestIFrame, "<iframe>", false},
  };
  for (const HtmlCase& test : cases) {
    // All rows share the fixture's result and slot. Without clearing both, a row that fires would
    // leave its mark behind and the next row with `fires` false would fail.
    result.Reset();
    slot = CSpamTestSlot{};
    test.test(&slot, kSpamActionMark, test.html, &result);
    EXPECT_EQ(result.IsMarked(), test.fires) << test.name;
    EXPECT_EQ(slot.fired != 0, test.fires) << test.name;
  }
}

TEST_F(HtmlTestsTest, BadHtmlCountsUnknownTagsAndMissingSections) {
  // One input for two counts: it has three unknown tags and neither a head nor a body, so each
  // missing section must show up under its own rule.
  SpamTestBadHtml(&slot, kSpamActionWeight, "<html><blargh><zorp><quux></html>", &result);
  EXPECT_EQ(RuleCount("xqzvxbadhtml"), 4);  // the weight hit and the three names
  EXPECT_EQ(RuleCount("xqzvxbadhtmlHEAD"), 1);
  EXPECT_EQ(RuleCount("xqzvxbadhtmlBODY"), 1);
  EXPECT_EQ(RuleCount("xqzvxbadhtmlSPANS"), -1);
}

TEST_F(HtmlTestsTest, EveryImageMapCountsWithWeight) {
  SpamTestImageMap(&slot, kSpamActionWeight, "<map name=a></map><map name=b></map>", &result);
  EXPECT_EQ(RuleCount("xqzvximagemap"), 2);
}

TEST_F(HtmlTestsTest, InvisibleFontSizeIsReportedAndBlanked) {
  CStr content("<FONT style=\"font-size:1px\">hidden</font> shown");
  SpamTestFonts(&slot, kSpamActionMark, content, true, &result);
  EXPECT_TRUE(result.IsMarked());
  EXPECT_STREQ(result.GetReason()->GetTextOrEmpty(), "a suspicious font size was found");
  EXPECT_EQ(std::string(content.GetTextOrEmpty()).find("hidden"), std::string::npos);
  EXPECT_NE(std::string(content.GetTextOrEmpty()).find("shown"), std::string::npos);

  // A new result is needed here, as the fixture's one is already marked by the first half and
  // would fail the EXPECT_FALSE below.
  CSpamCheckResult adjusted;
  // The property name begins with `font-size` and its value is below 1, yet it is not a size; a
  // match on the prefix alone would report it.
  CStr adjust("<font style=\"font-size-adjust:0.5\">text</font>");
  SpamTestFonts(&slot, kSpamActionMark, adjust, true, &adjusted);
  EXPECT_FALSE(adjusted.IsMarked());
}

// A font colour is judged against the body's background. Rows one and three have no bgcolor: white
// text counts as invisible and black does not, so a missing background acts like white. Row two
// shows that near colours, #010101 on #000000, are enough.
TEST_F(HtmlTestsTest, FontColouringAgainstItsBackground) {
  struct Case {
    const char* html;
    bool invisible;
  } cases[] = {
      {"<body><font color=white>x</font>", true},
      {"<body bgcolor=#000000><font color=#010101>x</font>", true},
      {"<body><font color=#000000>x</font>", false},
      {"<body bgcolor=mauvish><font color=greyish>x</font>", true},  // unknown names both read as black
  };
  for (const Case& test : cases) {
    CSpamCheckResult colours;
    CStr content(test.html);
    SpamTestFonts(&slot, kSpamActionBlock, content, true, &colours);
    EXPECT_EQ(colours.IsBlocked(), test.invisible) << test.html;
  }
  // Readable but coloured text goes another way: red on yellow counts one hit for coloured fonts,
  // plus a token for the background and one for the font. The '#' is dropped from ffff00, while
  // the name red stays a word.
  CStr loud("<body bgcolor=#ffff00><font color=red>BUY</font>");
  SpamTestFonts(&slot, kSpamActionBlock, loud, true, &result);
  EXPECT_EQ(RuleCount("xqzvxcoloredfonts"), 1);
  EXPECT_EQ(RuleCount("bgcffff00"), 1);
  EXPECT_EQ(RuleCount("fcred"), 1);
}

TEST(ColourTokenTest, TokensAreCleaned) {
  CTokenTable table(10);
  CStr token;
  AddColourToken(token, 2, "fc", "&quot;#FF0000&#10;\"", &table);
  EXPECT_STREQ(token.GetTextOrEmpty(), "fcFF0000");
  // The same `token` is passed again: the call replaces its text and does not append. The text
  // from the ';' on is cut, so `abc;def` gives abc.
  AddColourToken(token, 3, "bgc", "&#35;abc;def", &table);
  EXPECT_STREQ(token.GetTextOrEmpty(), "bgcabc");
  EXPECT_TRUE(IsSimilarColour("#ffffff", "#fefefe"));
  EXPECT_FALSE(IsSimilarColour("#ffffff", "#000000"));
}

TEST(AsciiArtTest, WideGapsOnManyLinesAreArt) {
  std::string art;
  for (int line = 0; line < 6; ++line) art += "  #     ##      #    ###       #\r\n";
  std::string prose;
  for (int line = 0; line < 6; ++line) prose += "An ordinary line of text, written in words.\r\n";
  // The art fires by itself when needPre is false; with needPre it must stand in a pre element, as
  // rows two and three show.
  struct Case {
    std::string text;
    bool needPre;
    bool fires;
  } cases[] = {
      {art, false, true},
      {art, true, false},
      {"<pre>" + art + "</pre>", true, true},
      {prose, false, false},
      {"  #     ##\r\n", false, false},  // too short
  };
  for (const Case& test : cases) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestAsciiArt(&slot, kSpamActionMark, test.needPre, CStr(test.text.c_str()), &result);
    EXPECT_EQ(result.IsMarked(), test.fires) << test.text;
  }
}

TEST(TextPreparationTest, BreaksEmptyMarkupAndHiddenSpans) {
  // Entities and tags match without regard to case: `&NBSP;` becomes a blank, and `<P` is lowered
  // to `<p` while its attribute stays.
  CStr breaks("a&NBSP;b<br>c</tr><P x>");
  NormaliseHtmlBreaks(breaks);
  EXPECT_STREQ(breaks.GetTextOrEmpty(), "a b\r\nc \r\n <p x>");

  CStr empty("a<B></b>b</N>c");
  RemoveEmptyMarkup(empty);
  EXPECT_STREQ(empty.GetTextOrEmpty(), "abc");

  // Two of the three spans go with their text, the one with `display: none` and the floated one;
  // the coloured span stays. The stray '>' behind the first goes too, and a single blank is left
  // between the words.
  CStr spans(
      "keep <span style=\"display: none\">cheap pills</SPAN> > and <span style='float:right'>x</span>"
      " <span style=\"color:red\">red</span>");
  EXPECT_TRUE(RemoveHiddenSpans(spans));
  EXPECT_STREQ(spans.GetTextOrEmpty(), "keep and <span style=\"color:red\">red</span>");
  CStr plain("<span>x</span>");
  EXPECT_FALSE(RemoveHiddenSpans(plain));
}

// A row's cell search runs on into the rows below it, so a later row's cells also fill
// the earlier row; a row span moves a cell down.
TEST(TableTextTest, CellsAreReadInGridOrder) {
  // Row one takes Vi, then ag from the row below, since the span of 2 moves gra down: Viag. Row
  // two takes its own ag and then the moved gra: aggra. The empty lines that follow are part of
  // the expected text.
  CStr html(
      "<table><tr><td>Vi</td><td rowspan=2>gra</td></tr>"
      "<tr><td>ag</td></tr></table>");
  CStr out;
  int32_t rowSpan = 0;
  ExtractTableText(html, out, &rowSpan);
  EXPECT_EQ(rowSpan, 1);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "Viag\r\naggra\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
  CStr none("no table here");
  CStr noOut;
  int32_t noSpan = 0;
  ExtractTableText(none, noOut, &noSpan);
  EXPECT_EQ(noOut.GetLength(), 0);
  EXPECT_EQ(noSpan, 0);
}

TEST(AttachmentTextTest, DocumentsBecomeWordLines) {
  // Control bytes enclose the sentence. The words come from the text between them: the comma and
  // '!' are dropped, and ` junk` behind the second run does not come through. The upper-case
  // extension is accepted too.
  CStr text(std::string("\x01\x02\x03Hello, cheap watches here!\x01\x02\x03\x04\x05 junk").c_str());
  EXPECT_TRUE(ExtractAttachmentText(".TXT", text, false));
  EXPECT_STREQ(text.GetTextOrEmpty(), "Hello\r\ncheap\r\nwatches\r\nhere");

  // The font name sits in a nested group and is not a word of the document, so Arial must be
  // missing; `\tab` parts Buy from now.
  CStr rtf("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard Buy\\tab now}");
  EXPECT_TRUE(ExtractAttachmentText(".rtf", rtf, false));
  EXPECT_STREQ(rtf.GetTextOrEmpty(), "Buy\r\nnow");

  CStr encoded("SGVsbG8gdGhlcmUgZnJpZW5kcyBvZiBtaW5l");  // "Hello there friends of mine"
  EXPECT_TRUE(ExtractAttachmentText(".doc", encoded, true));
  EXPECT_STREQ(encoded.GetTextOrEmpty(), "Hello\r\nthere\r\nfriends\r\nof\r\nmine");

  // A PDF is no document for this function: it returns false and must leave the content as it was.
  CStr pdf("%PDF-1.4");
  EXPECT_FALSE(ExtractAttachmentText(".pdf", pdf, false));
  EXPECT_STREQ(pdf.GetTextOrEmpty(), "%PDF-1.4");
}

}  // namespace
