// Text summaries: sentence, word and character cuts with their edge cases, cuts that
// must not split UTF-8 characters of two, three and four bytes, and the concept summary
// over a real keyword store.
#include "archiveindex/xmlindex/text_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::string Summary(const char* content, const char* form) {
  CStr out("unchanged");
  BuildTextSummary(content, form, out);
  return out.GetTextOrEmpty();
}

TEST(TextSummary, CutsBySentenceWordAndCharacter) {
  struct Case {
    const char* content;
    const char* form;
    const char* expected;
  };
  const Case cases[] = {
      {"First one. Second one! Third one.", "2sentence", "First one. Second one!"},
      {"Version 3.5 is out. Really.", "2sentence", "Version 3.5 is out. Really."},
      {"no end here at all", "2sentence", "no end here at all"},
      {"  \r\n Leading   blanks.  Two. Three.", "2Sentence", "Leading blanks. Two."},
      {"One. Two. Three.", "1sentence...", "One...."},
      {"one two three four", "3word...", "one two three..."},
      {"one two three", "3word...", "one two three"},
      {"one, (two) three", "2WORD", "one, (two)"},
      {"hello world again", "10char...", "hello..."},
      {"abcdefghijkl", "5char", "abcde"},
      {"short", "10char...", "short"},
      {"AT&amp;T rocks", "4char", "AT"},
      {"x &amp; y z", "8char...", "x..."},
      {"x &amp; y z", "8char", "x &amp;"},
      {"", "2sentence", "unchanged"},
      {"text", "", "unchanged"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Summary(c.content, c.form), c.expected) << c.content << " / " << c.form;
  }
}

TEST(TextSummary, CutsNeverSplitACharacter) {
  // Two-byte é, three-byte €, four-byte 😀: each counts as one character.
  EXPECT_EQ(Summary("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "3char"), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(Summary("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "2char"), "\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_EQ(Summary("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "2char"),
            "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
  // A sentence end right before a letter of several bytes does not end the sentence.
  EXPECT_EQ(Summary("Caf\xC3\xA9.\xC3\xA9t\xC3\xA9 ok. Next. Last.", "2sentence"),
            "Caf\xC3\xA9.\xC3\xA9t\xC3\xA9 ok. Next.");
  EXPECT_EQ(Summary("Smile \xF0\x9F\x98\x80. Cut here. Not this.", "2sentence"), "Smile \xF0\x9F\x98\x80. Cut here.");
  // A character cut by the end of the text is never read past the terminator.
  EXPECT_EQ(Summary("ab\xF0\x9F", "3char"), "ab\xF0\x9F");
}

TEST(TextSummary, ConceptSummaryPicksTheBestSentencesInTextOrder) {
  ScopedTestFolder folder;
  CXmlDocumentIndex index;
  ASSERT_EQ(index.Open("xmlindexer", folder.Path().c_str(), 0x8000000), 0);
  // Words in every document weigh nothing; words of one document weigh much; words the
  // index does not know are left out.
  for (int i = 0; i < 30; ++i) {
    int64_t bytes = 0;
    uint64_t id = 0;
    const char* subject = i == 0 ? "<item><sbj>common words everywhere today zeppelin quokka</sbj></item>"
                                 : "<item><sbj>common words everywhere today</sbj></item>";
    ASSERT_EQ(index.AddDocument(subject, &bytes, &id), 0);
  }
  index.Commit();
  const char* text =
      "Common words everywhere. Zeppelin quokka marvel. Common today. Quokka zeppelin again. Words today.";
  CStr out;
  index.BuildConceptSummary(text, "2concept", out);
  EXPECT_STREQ(out.GetTextOrEmpty(), " Zeppelin quokka marvel.  Quokka zeppelin again. ");
  CStr none("kept");
  index.BuildConceptSummary("", "2concept", none);
  EXPECT_STREQ(none.GetTextOrEmpty(), "kept");
  EXPECT_TRUE(IsConceptForm("3Concept"));
  EXPECT_FALSE(IsConceptForm("2sentence"));
}

}  // namespace
