// The small HTML scans: IsHtmlText, FindHtmlTag, GetHtmlAttributeValue, GetHtmlTitle and
// the section removers.
#include "shared/email/html/html_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Text(const CStr& text) { return std::string(text.GetTextOrEmpty(), text.GetLength()); }

TEST(IsHtmlText, SetsTheFlagsOfWhatItFinds) {
  uint32_t flags = 0;
  EXPECT_EQ(IsHtmlText("x", 0, &flags), 0u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(IsHtmlText("plain <b>", 9, &flags), 0u);
  EXPECT_EQ(flags, kHtmlFlagExamined);
  flags = 0;
  EXPECT_EQ(IsHtmlText("<HTML><Body>", 12, &flags), 1u);
  EXPECT_EQ(flags, kHtmlFlagExamined | kHtmlFlagIsHtml | kHtmlFlagHasHtmlTag | kHtmlFlagHasBodyTag);
}

TEST(FindHtmlTag, NeedsANameEndAndTheEndTextNearby) {
  const char* start;
  const char* end;
  const std::string page = "<imgx><IMG src=a.gif><img\tsrc=b>";
  ASSERT_EQ(FindHtmlTag(page.data(), static_cast<int32_t>(page.size()), 4, "<img", 1, ">", &start,
                        &end), 1);
  EXPECT_EQ(std::string(start, end), " src=a.gif");
  // The end text must follow within 512 bytes.
  const std::string far = "<img " + std::string(600, 'x') + ">";
  EXPECT_EQ(FindHtmlTag(far.data(), static_cast<int32_t>(far.size()), 4, "<img", 1, ">", &start,
                        &end), 0);
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(end, nullptr);
  // A name at the very end of the range is no hit, and nothing is read beyond it.
  EXPECT_EQ(FindHtmlTag("<img>", 4, 4, "<img", 1, ">", &start, &end), 0);
}

TEST(GetHtmlAttributeValue, ReadsQuotedAndPlainValues) {
  const std::string tag = " http-equiv=\"Content-Type\" CONTENT='text/html; charset=utf-8' x=1";
  struct Case {
    const char* name;
    const char* value;  // null: not found
  } cases[] = {{"http-equiv", "Content-Type"},
               {"content", "text/html; charset=utf-8"},
               {"x", "1"},
               {"charset", nullptr},  // inside a quoted value, not an attribute
               {"type", nullptr}};
  for (const Case& item : cases) {
    std::unique_ptr<CStr> value =
        GetHtmlAttributeValue(tag.data(), static_cast<int32_t>(tag.size()),
                              static_cast<int32_t>(std::strlen(item.name)), item.name, '=',
                              "\"'", " \t\r\n");
    if (item.value == nullptr) {
      EXPECT_EQ(value, nullptr) << item.name;
    } else {
      ASSERT_NE(value, nullptr) << item.name;
      EXPECT_EQ(Text(*value), item.value);
    }
  }
  // The first token is the rest of the tag name; an unclosed quote stops at the tag's end.
  const std::string open = "a href=\"x y";
  std::unique_ptr<CStr> value = GetHtmlAttributeValue(
      open.data(), static_cast<int32_t>(open.size()), 4, "href", '=', "\"'", " ");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Text(*value), "x y");
}

TEST(GetHtmlTitle, TrimsTheTitle) {
  CStr title;
  const std::string page = "<head><TITLE> \r\nHello there\t</Title></head>";
  EXPECT_EQ(GetHtmlTitle(page.data(), static_cast<int32_t>(page.size()), title), 1);
  EXPECT_EQ(Text(title), "Hello there");
  EXPECT_EQ(GetHtmlTitle("<title>open", 11, title), 0);
  EXPECT_EQ(GetHtmlTitle(page.data(), 0, title), 0);
}

TEST(SectionRemovers, RemoveOrBlankTheirSections) {
  struct Case {
    int32_t (*remove)(CStr&);
    const char* in;
    std::string out;
  } cases[] = {
      {RemoveScripts, "a<script>x()</SCRIPT>b", "a" + std::string(20, ' ') + "b"},
      {RemoveStyleBlocks, "a<STYLE>p{}</style>b", "ab"},
      {RemoveComments, "a<!-- c -->b<!-- open", "ab<!-- open"},
      // A script's own "<!--" is script that browsers run; a commented-out script is gone.
      {RemoveComments, "<SCRIPT><!-- w() //--></script>a<!-- c -->b", "<SCRIPT><!-- w() //--></script>ab"},
      {RemoveComments, "<!-- <script>w()</script> -->a<scripts>x<!-- c -->", "a<scripts>x"},
      {RemoveFrames, "a<frame><noframes>x</frame>b", "ab"},
      {RemoveInputTags, "a<input type=text>b", "ab"},
      {RemoveTags, "a<b>c</b>d<e", "acd<e"},
  };
  for (const Case& item : cases) {
    CStr text(item.in);
    EXPECT_EQ(item.remove(text), 0);
    EXPECT_EQ(Text(text), item.out) << item.in;
  }
}

}  // namespace
