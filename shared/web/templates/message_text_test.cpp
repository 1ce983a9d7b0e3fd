// Generated message texts: plain and HTML forms from either or both texts, the inline
// block cut off, the body kept, line breaks and re-wrapping.
#include "shared/web/templates/message_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The explicit length makes a comparison cover every byte the string counts, not just those before
// a first zero byte.
std::string Text(const CStr& text) { return std::string(text.GetTextOrEmpty(), text.GetLength()); }

TEST(MessageText, PlainTextAlone) {
  CMessageText message;
  message.SetTexts("Hello\nWorld", nullptr, 0);
  // SetTexts puts two CR LF in front and one behind, as the text does not end in LF. Each break
  // then gets its blank: the lone LF after "Hello" stays a lone LF, and the two empty lines become
  // " \r\n \r\n".
  EXPECT_EQ(Text(message.plainText), " \r\n \r\nHello \nWorld \r\n");
  const std::string html = Text(message.htmlText);
  EXPECT_EQ(html.rfind("\r\n<br>", 0), 0u) << html;
  EXPECT_EQ(html.substr(html.size() - 6), "\r\n<br>") << html;
  EXPECT_NE(html.find("Hello"), std::string::npos) << html;
  EXPECT_NE(html.find("World"), std::string::npos) << html;
  EXPECT_EQ(html.find("<body"), std::string::npos) << html;
  EXPECT_EQ(html.find("<html"), std::string::npos) << html;
  EXPECT_TRUE(message.inlineItems.empty());
}

TEST(MessageText, PlainAndHtmlWithInlineData) {
  CMessageText message;
  // The plain text already ends in LF, so no second line end is added. The mixed-case body tags
  // need the search that ignores case, and the data block must be gone before the body is cut out.
  message.SetTexts("Hi\r\n",
                   "<html><head><title>t</title></head><BODY class=x><p>Hi &amp; bye</p>"
                   "</Body></html><data id=\"QZV_INLINE_DATA\">\r\n"
                   "\t<item type=\"image\" cid=\"logo.png\"><![CDATA[iVBORw==]]></item>\r\n"
                   "</data>\r\n",
                   0);
  EXPECT_EQ(Text(message.plainText), " \r\n \r\nHi \r\n");
  EXPECT_EQ(Text(message.htmlText), "\r\n<br><p>Hi &amp; bye</p>\r\n<br>");
  ASSERT_EQ(message.inlineItems.size(), 1u);
  EXPECT_STREQ(message.inlineItems[0].name.GetTextOrEmpty(), "logo.png");
  EXPECT_STREQ(message.inlineItems[0].bytes.GetTextOrEmpty(), "iVBORw==");  // still base64
}

TEST(MessageText, HtmlTextAloneAndNeither) {
  CMessageText message;
  message.SetTexts(nullptr, "<p>Only <b>HTML</b> here</p>", 0);
  // Without a body or html element the text is not reduced, so it gets no "<br>" lines around it.
  EXPECT_EQ(Text(message.htmlText), "<p>Only <b>HTML</b> here</p>");
  const std::string plain = Text(message.plainText);
  // Text derived from HTML starts with one CR LF, not the two that a given plain text gets.
  EXPECT_EQ(plain.rfind(" \r\n", 0), 0u) << plain;
  EXPECT_NE(plain.find("Only HTML here"), std::string::npos) << plain;

  // Two leftover items show that a second call on the same object clears the earlier result, even
  // when both texts are empty.
  message.inlineItems.resize(2);
  message.SetTexts("", "", 72);
  EXPECT_EQ(message.plainText.GetLength(), 0);
  EXPECT_EQ(message.htmlText.GetLength(), 0);
  EXPECT_TRUE(message.inlineItems.empty());
}

TEST(MessageText, LinesAreRewrappedAtTheWidth) {
  std::string words;
  // Ten words of 6 bytes and thirty of 7, blanks included, make 270 bytes, so at width 30 they
  // need at least nine lines besides the breaks added around them.
  for (int n = 0; n < 40; n++) words += "word" + std::to_string(n) + " ";
  CMessageText message;
  message.SetTexts(words.c_str(), nullptr, 30);
  for (const CStr* text : {&message.plainText, &message.htmlText}) {
    std::istringstream lines(Text(*text));
    int count = 0;
    for (std::string line; std::getline(lines, line); count++) {
      // getline splits at LF and leaves the CR on the line, hence one byte above the width.
      EXPECT_LE(line.size(), 31u) << line;  // 30 and the CR
    }
    EXPECT_GT(count, 10);
  }
}

}  // namespace
