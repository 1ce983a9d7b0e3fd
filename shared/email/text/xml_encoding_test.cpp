// XML declarations: the encoding's id, from text and files, and its rewriting.
#include "shared/email/text/xml_encoding.h"

#include <gtest/gtest.h>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Checks the reader on literal strings and on files in a scratch folder, then the rewriter on
// documents in memory. The ids 28, 2 and 11 are the ones expected for windows-1252, utf-8 and
// KOI8-R. Malformed text, an unknown name and a file that does not exist share the answer -1.
TEST(XmlEncoding, ReadsTheDeclaration) {
  EXPECT_EQ(GetXmlEncodingId("<?xml version='1.0' encoding='windows-1252'?><a/>"), 28);
  EXPECT_EQ(GetXmlEncodingId("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"), 2);
  EXPECT_EQ(GetXmlEncodingId("<?xml encoding=\"utf-8\"?>"), -1);
  EXPECT_EQ(GetXmlEncodingId("<?xml version=\"1.0\" encoding=\"utf-8"), -1);
  EXPECT_EQ(GetXmlEncodingId("<?xml version=\"1.0\" encoding=\"x-unknown\"?>"), -1);
  EXPECT_EQ(GetXmlEncodingId(nullptr), -1);

  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("a.xml"),
                            "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n<a>x</a>\n"));
  EXPECT_EQ(ReadXmlFileEncoding(folder.Join("a.xml").c_str()), 11);
  ASSERT_TRUE(WriteTestFile(folder.Join("b.xml"), "<a/>\n<?xml version=\"1.0\" encoding=\"KOI8-R\"?>"));
  EXPECT_EQ(ReadXmlFileEncoding(folder.Join("b.xml").c_str()), -1);  // only the first line
  EXPECT_EQ(ReadXmlFileEncoding(folder.Join("missing.xml").c_str()), -1);
}

TEST(XmlEncoding, RewritesTheDeclaredName) {
  CStr document("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>");
  SetXmlEncoding(document, 28, 2);
  EXPECT_STREQ(document.GetData(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
  CStr noDeclaration("<a encoding=\"UTF-8\"/>");
  // UTF-8 is the old id's name here and does occur in the text, but without <?xml the rewriter
  // returns before it replaces anything.
  SetXmlEncoding(noDeclaration, 2, 28);
  EXPECT_STREQ(noDeclaration.GetData(), "<a encoding=\"UTF-8\"/>");
}

}  // namespace
