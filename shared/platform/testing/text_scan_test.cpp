// The plain-search matchers the program tests read replies with: the tags, attributes and
// pieces they find, also in a reply with a tag of a megabyte (std::regex's matcher takes a
// stack frame or more for each character, and a thread's stack is 8 MB).
#include "shared/platform/testing/text_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextScan, FindsTagsAttributesAndPiecesByName) {
  const std::string reply =
      "<results count=\"3\">\n<result weight=\"2\" ref=\"7\" subject=\"a &gt; b\" xref=\"9\"/>\n"
      "<result\tref='8' subject=\"\"><uid>u1</uid></result>\n<resultset ref=\"0\"/>\n<result weight=\"1\">";
  const std::vector<std::string> tags = StartTags(reply, "result");
  ASSERT_EQ(tags.size(), 3u) << "neither <results> nor <resultset> is a result";
  EXPECT_EQ(TagAttribute(tags[0], "ref"), "7") << "xref is another attribute";
  EXPECT_EQ(TagAttribute(tags[0], "subject"), "a &gt; b");
  EXPECT_EQ(TagAttribute(tags[1], "ref"), "8");
  EXPECT_TRUE(HasTagAttribute(tags[1], "subject"));
  EXPECT_EQ(TagAttribute(tags[1], "subject"), "");
  EXPECT_FALSE(HasTagAttribute(tags[2], "ref"));

  const std::vector<std::string> elements = Elements(reply, "result");
  ASSERT_EQ(elements.size(), 2u) << "the last one never ends";
  EXPECT_EQ(elements[1], "<result\tref='8' subject=\"\"><uid>u1</uid></result>");
  EXPECT_EQ(TextBetween(reply, "<uid>", "</uid>"), "u1");
  EXPECT_EQ(TextBetween(reply, "<uid>", "</uid>", reply.find("</uid>")), "");
  EXPECT_EQ(AllBetween("[a] [b] [c", "[", "]"), (std::vector<std::string>{"a", "b"}));
}

TEST(TextScan, AReplyWithAMegabyteTagIsRead) {
  const std::string huge(1024 * 1024, 'x');
  const std::string reply = "<results>\n<result rcpt=\"" + huge + "\" ref=\"42\"/>\n</results>\n";
  const std::vector<std::string> tags = StartTags(reply, "result");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(TagAttribute(tags[0], "ref"), "42");
  EXPECT_EQ(TagAttribute(tags[0], "rcpt").size(), huge.size());
}

}  // namespace
