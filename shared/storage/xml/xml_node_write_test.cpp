// Tests of the XML writer (CXMLNode::Write, CXMLDocument::Write) and of the selections.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

std::string Written(const CXMLDocument& document) {
  CStr out;
  document.Write(out);
  return std::string(out.GetTextOrEmpty(), out.GetLength());
}

// Parses text into document (asserting success) and answers the document written.
std::string RoundTrip(CXMLDocument& document, const std::string& text) {
  CStr error;
  EXPECT_EQ(document.Parse(static_cast<int32_t>(text.size()), text.data(), &error), 0)
      << error.GetTextOrEmpty();
  return Written(document);
}

TEST(XmlWriteTest, LayoutOfElementsTextsAndAttributes) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      // Leading white space is dropped, the rest of the text stays; each element ends
      // its line.
      {"<a>\n  <b>x</b>\n</a>", "<a><b>x</b>\n</a>\n"},
      {"<a/>", "<a/>\n"},
      {"<a><b/><c></c></a>", "<a><b/>\n<c/>\n</a>\n"},
      // Document order, duplicates kept (different spellings of one name), empty values
      // dropped, values escaped.
      {"<a z='1' y='' x='&quot;&lt;&amp;'/>", "<a z=\"1\" x=\"&quot;&lt;&amp;\"/>\n"},
      {"<a>  t\t1 &amp; &lt;2&gt;</a>", "<a>t&#9;1 &amp; &lt;2&gt;</a>\n"},
      // 8-bit text: Latin-1 as references of the byte, the rest of Unicode is gone.
      {"<a v='\xC3\xA9'>caf\xC3\xA9 \xE2\x82\xAC</a>", "<a v=\"&#233;\">caf&#233; </a>\n"},
  };
  for (const Case& c : cases) {
    CXMLDocument document;
    EXPECT_EQ(RoundTrip(document, c.input), c.expected) << c.input;
  }
  CXMLDocument empty;
  EXPECT_EQ(Written(empty), "");
}

TEST(XmlWriteTest, RawTextKeepsEveryCharacterThroughARoundTrip) {
  // UTF-8 text written as references of its code points, not of its bytes.
  const std::string input =
      "<a t='\xE2\x82\xAC&#9;&lt;'>caf\xC3\xA9 \xF0\x9F\x98\x80 &amp; &#x4E2D;\n</a>";
  CXMLDocument first(1, 0);
  std::string written = RoundTrip(first, input);
  EXPECT_EQ(written,
            "<a t=\"&#8364;&#9;&lt;\">caf&#233; &#128512; &amp; &#20013;\n</a>\n");
  CXMLDocument second(1, 0);
  EXPECT_EQ(RoundTrip(second, written), written);
  EXPECT_STREQ(second.root->GetData(), first.root->GetData());
  EXPECT_STREQ(second.root->GetAttribute("t"), "\xE2\x82\xAC\t<");
}

TEST(XmlWriteTest, CDataSectionsKeepTheirTextLiterally) {
  struct Case {
    int32_t rawText;
    const char* input;
    const char* expected;
  } cases[] = {
      {0, "<s><![CDATA[if (a < b && c) x();]]></s>",
       "<s><![CDATA[if (a < b && c) x();]]></s>\n"},
      {0, "<s><![CDATA[caf\xC3\xA9]]></s>", "<s><![CDATA[caf\xC3\xA9]]></s>\n"},
      {0, "<s><![CDATA[&lt;]]></s>", "<s><![CDATA[&lt;]]></s>\n"},
      {1, "<s><![CDATA[\xE2\x82\xAC &lt;]]></s>", "<s><![CDATA[\xE2\x82\xAC &lt;]]></s>\n"},
  };
  for (const Case& c : cases) {
    CXMLDocument document(c.rawText, 1);
    std::string written = RoundTrip(document, c.input);
    EXPECT_EQ(written, c.expected) << c.input;
    CXMLDocument again(c.rawText, 1);
    RoundTrip(again, written);
    EXPECT_STREQ(again.root->GetData(), document.root->GetData());
  }
  // Without keepCData the section is ordinary text.
  CXMLDocument plain;
  EXPECT_EQ(RoundTrip(plain, "<s><![CDATA[a<b]]></s>"), "<s>a&lt;b</s>\n");

  // A text that holds the section's end marker is split over two sections.
  CXMLNode node("s", "x]]>y\x01", 0, 1);
  CStr out;
  node.Write(out, 1);
  EXPECT_STREQ(out.GetData(), "<s><![CDATA[x]]]]><![CDATA[>y ]]></s>\n");
  CXMLDocument reread(0, 1);
  ASSERT_EQ(reread.Parse(out.GetLength(), out.GetData()), 0);
  EXPECT_STREQ(reread.root->GetData(), "x]]>y ");
}

TEST(XmlWriteTest, PrefixIsWrittenOnlyBeforeABareName) {
  CXMLDocument document;
  RoundTrip(document, "<D:prop xmlns:D='DAV:'><D:x/><other/></D:prop>");
  document.root->SetPrefixForNamespace("DAV:");
  // The search gives every element it scans the prefix; names that carry a prefix of
  // their own are not prefixed twice.
  ASSERT_EQ(document.root->FindChild("missing", CXMLNode::kFromFirstChild, 1), nullptr);
  EXPECT_EQ(Written(document), "<D:prop xmlns:D=\"DAV:\"><D:x/>\n<D:other/>\n</D:prop>\n");
  CXMLNode built("prop", 0, 0);
  built.prefix.AssignCString("D:");
  CStr out;
  built.Write(out, 1);
  EXPECT_STREQ(out.GetData(), "<D:prop/>\n");
}

TEST(XmlWriteTest, SelectionsWriteChosenElementsAndAttributes) {
  CXMLDocument document;
  RoundTrip(document,
            "<doc id='7' lang='en'><title>T &amp; U</title><body a='1'>text<p>one</p></body>"
            "<p>two</p></doc>");
  struct Case {
    const char* selection;
    const char* expected;
  } cases[] = {
      {"doc/title|doc/@id", "<title>T &amp; U</title><doc id=\"7\" />"},
      {"/doc/body", "<body a=\"1\">text<p>one</p>\n</body>"},
      {"*/p", "<p>two</p>"},
      {"doc/*/p", "<p>one</p>"},
      {"doc/@*", "<doc id=\"7\" /><doc lang=\"en\" />"},
      {"doc/", "<doc id=\"7\" lang=\"en\"><title>T &amp; U</title>\n<body a=\"1\">text<p>one</p>\n"
               "</body>\n<p>two</p>\n</doc>"},
      {"docx/title", ""},
      {"do", ""},
      {"doc/missing", ""},
      {"doc/@missing", ""},
  };
  for (const Case& c : cases) {
    CStr out;
    EXPECT_EQ(document.root->WriteSelected(c.selection, out, 1), 0);
    EXPECT_EQ(std::string(out.GetTextOrEmpty(), out.GetLength()), c.expected) << c.selection;
  }
  CSZList paths;
  paths.Add("doc/@lang");
  paths.Add("doc/title");
  CStr out;
  document.root->WriteSelectedList(paths, out, 1);
  EXPECT_STREQ(out.GetData(), "<doc lang=\"en\" /><title>T &amp; U</title>");
}

}  // namespace
