// Tests of CXMLDocument: parsing into the text model, errors, encodings (with a stand-in
// byte-table source), the depth and element limits, and loading and saving files.
#include "shared/storage/xml/xml_document.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_byte_tables.h"

namespace {

// Passes the string's size rather than relying on a terminator, so texts with zero bytes inside,
// such as the UTF-16 one below, reach Parse whole. The tests often parse several texts into one
// document, which works because each parse that gets past the empty-text check drops the previous
// tree first.
int32_t ParseText(CXMLDocument& document, const std::string& text, CStr* error = nullptr) {
  return document.Parse(static_cast<int32_t>(text.size()), text.data(), error);
}

TEST(XmlDocumentTest, TextIsAllCharacterDataInsideTheElement) {
  CXMLDocument document;
  ASSERT_EQ(ParseText(document, "<a>\n  <b>x</b>\n</a>"), 0);
  // The text around a child is joined into one run on the parent: "\n  " before <b> and "\n" after
  // it give "\n  \n", while the "x" belongs to b alone.
  EXPECT_STREQ(document.root->GetData(), "\n  \n");
  EXPECT_STREQ(document.root->FindChild("b")->GetData(), "x");
  EXPECT_EQ(document.root->GetParent(), nullptr);
  EXPECT_EQ(document.root->FindChild("b")->GetParent(), document.root.get());

  ASSERT_EQ(ParseText(document, "<p>one <i>two</i> three &amp; &lt;four&gt;</p>"), 0);
  EXPECT_STREQ(document.root->GetData(), "one  three & <four>");
  // The parser turns "&amp;lt;" into "&lt;" and nothing decodes that again. Inside the CDATA
  // section "&amp;" is no reference at all, so its five characters arrive unchanged.
  ASSERT_EQ(ParseText(document, "<p>a&amp;lt;b <![CDATA[&amp;]]></p>"), 0);
  EXPECT_STREQ(document.root->GetData(), "a&lt;b &amp;");  // one level of decoding only
}

TEST(XmlDocumentTest, EmptyTextsLeaveTheDocumentAlone) {
  CXMLDocument document;
  ASSERT_EQ(ParseText(document, "<keep/>"), 0);
  EXPECT_EQ(document.Parse(0, nullptr), -3);
  // The length says five bytes, but Parse also treats a zero first byte as an empty text. All
  // three calls return before the old root is reset, which is why "keep" is still there
  // afterwards.
  EXPECT_EQ(document.Parse(5, "\0abc"), -3);
  EXPECT_EQ(document.Parse(0, "<a/>"), -3);
  ASSERT_NE(document.root, nullptr);
  EXPECT_STREQ(document.root->GetName(), "keep");
}

TEST(XmlDocumentTest, ErrorsReportPositionAndKeepWhatWasRead) {
  CXMLDocument document;
  CStr error;
  const std::string text = "<root>\n<a>1</a><b>2</b><c>3</x></root>";
  ASSERT_EQ(ParseText(document, text, &error), -2);
  // "</x>" starts at byte 27, so the index is 29. The context runs from 16 bytes before that, byte
  // 13, and is cut short by the end of the 38-byte text, just as substr cuts it here.
  size_t index = text.find("</x>") + 2;  // expat points at the mismatched name
  std::string expected = "error 'mismatched tag' at line 2, byte index " + std::to_string(index) +
                         " [x 0x78] in [" + text.substr(index - 16, 32) + "]";
  EXPECT_EQ(std::string(error.GetData()), expected);
  ASSERT_NE(document.root, nullptr);
  EXPECT_STREQ(document.root->GetName(), "root");
  EXPECT_STREQ(document.root->FindChild("b")->GetData(), "2");
  // The node for c was attached at its start tag, so it stays in the tree although its end tag
  // never matched.
  EXPECT_NE(document.root->FindChild("c"), nullptr);

  // An error at the very start: the context begins at the text's start; without an
  // error text the answer is the same.
  ASSERT_EQ(ParseText(document, "<<", &error), -2);
  EXPECT_NE(std::string(error.GetData()).find("byte index 1 [< 0x3C] in [<<]"),
            std::string::npos)
      << error.GetData();
  // An unclosed element is an error only because Parse hands the text to expat as the final piece;
  // otherwise expat would wait for more input.
  EXPECT_EQ(ParseText(document, "<a>"), -2);
}

TEST(XmlDocumentTest, ErrorTextShowsAHighByteInHex) {
  CXMLDocument document;
  CStr error;
  // 0xC2 opens a two-byte UTF-8 sequence, but "<" follows it, so expat stops at that byte. The
  // message puts a blank where the character would stand and gives the value in hex only.
  ASSERT_EQ(ParseText(document, "<a>\xC2</b>", &error), -2);
  EXPECT_NE(std::string(error.GetTextOrEmpty()).find("[  0xC2]"), std::string::npos) << error.GetTextOrEmpty();
}

// Names that expat reads only in ISO-8859-1 (U+00AA, U+00B5, U+00BA) come back from
// Write in a document that declares it; names in plain ASCII keep the old output.
TEST(XmlDocumentTest, WrittenLatin1NamesParseBack) {
  for (const std::string name : {"N\xBA", "\xAA\xB5x", "caf\xE9"}) {
    CXMLDocument document;
    document.encoding = kXmlEncodingLatin1;
    const std::string text = "<" + name + " k\xB5=\"v\xE9\">1</" + name + ">";
    ASSERT_EQ(ParseText(document, text), 0) << name;
    CStr written;
    document.Write(written);
    // The second document keeps the automatic encoding, so it can read the names only through the
    // declaration that Write put in front. Writing it once more must give the same text, which
    // shows that nothing shifts from one round to the next.
    CXMLDocument again;
    CStr error;
    ASSERT_EQ(again.Parse(written.GetLength(), written.GetData(), &error), 0) << error.GetTextOrEmpty();
    CStr rewritten;
    again.Write(rewritten);
    EXPECT_STREQ(rewritten.GetTextOrEmpty(), written.GetTextOrEmpty());
    EXPECT_STREQ(again.root->GetName(), document.root->GetName());
  }
  CXMLDocument plain;
  // Only names decide whether Write adds a declaration. The high character here is in an attribute
  // value, which is written as a character reference.
  ASSERT_EQ(ParseText(plain, "<a b=\"\xC3\xA9\">x</a>"), 0);
  CStr written;
  plain.Write(written);
  EXPECT_EQ(std::string(written.GetTextOrEmpty()).find("<?xml"), std::string::npos);
}

TEST(XmlDocumentTest, ByteOrderMarkIsSkippedAndNotCounted) {
  CXMLDocument document;
  ASSERT_EQ(ParseText(document, "\xEF\xBB\xBF<a>x</a>"), 0);
  EXPECT_STREQ(document.root->GetData(), "x");
  CStr withMark, without;
  // Parse moves both text and length past the mark before expat sees them, so positions and
  // context count from "<a>". The second "<" is byte 4 in both messages; counted with the mark it
  // would be 7.
  ParseText(document, "\xEF\xBB\xBF<a><</a>", &withMark);
  ParseText(document, "<a><</a>", &without);
  EXPECT_STREQ(withMark.GetData(), without.GetData());
  EXPECT_NE(std::string(without.GetData()).find("byte index 4 "), std::string::npos)
      << without.GetData();
}

// Stand-in for the converter of the e-mail model: Windows-1252 only.
class Windows1252Tables : public CXmlByteTableSource {
 public:
  bool GetByteTable(const char* charsetName, int32_t map[kXmlByteTableSize]) override {
    // Counted before the name is checked, so a refused charset adds to calls as well.
    ++calls;
    if (strcasecmp(charsetName, "windows-1252") != 0) return false;
    static const int32_t kHigh[32] = {
        0x20AC, -1,     0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, -1,     0x017D, -1,     -1,     0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, -1,     0x017E, 0x0178};
    for (int32_t i = 0; i < kXmlByteTableSize; ++i) {
      // Bytes outside 0x80 to 0x9F map to themselves. Inside that range the index is shifted down
      // by 0x80, so 0x80 takes kHigh[0], which is 0x20AC, and 0x93 takes kHigh[19], which is
      // 0x201C.
      map[i] = i >= 0x80 && i < 0xA0 ? kHigh[i - 0x80] : i;
    }
    return true;
  }
  int calls = 0;
};

// Keeps a source registered for the length of a scope, including when an ASSERT leaves the test
// early. The registry only borrows the pointer, so declare this object after the source: it is
// then destroyed first and the pointer is cleared while the source still exists. It resets to null
// and does not restore a source registered earlier.
class ScopedByteTableSource {
 public:
  explicit ScopedByteTableSource(CXmlByteTableSource* source) { SetXmlByteTableSource(source); }
  ~ScopedByteTableSource() { SetXmlByteTableSource(nullptr); }
};

TEST(XmlDocumentTest, EncodingsOfTheParserAndOfTheByteTableSource) {
  const std::string cp1252 =
      "<?xml version='1.0' encoding='windows-1252'?><a v='\x80'>\x93hi\x94 \xE9</a>";
  // With rawText 1 the text keeps the UTF-8 bytes that expat delivers, so characters above U+00FF
  // can be checked below.
  CXMLDocument raw(1, 0);
  CStr error;
  // No source registered: the encoding is refused.
  EXPECT_EQ(ParseText(raw, cp1252, &error), -2);
  EXPECT_NE(std::string(error.GetData()).find("encoding"), std::string::npos) << error.GetData();

  Windows1252Tables tables;
  ScopedByteTableSource scoped(&tables);
  ASSERT_EQ(ParseText(raw, cp1252, &error), 0) << error.GetData();
  EXPECT_STREQ(raw.root->GetData(), "\xE2\x80\x9Chi\xE2\x80\x9D \xC3\xA9");
  EXPECT_STREQ(raw.root->GetAttribute("v"), "\xE2\x82\xAC");
  CXMLDocument eightBit;
  ASSERT_EQ(ParseText(eightBit, cp1252), 0);
  EXPECT_STREQ(eightBit.root->GetData(), "hi \xE9");  // Latin-1 text: the quotes are gone

  EXPECT_EQ(ParseText(raw, "<?xml version='1.0' encoding='x-unknown'?><a/>"), -2);
  // Two windows-1252 parses and the refused "x-unknown" make three. The first parse of this test
  // ran with no source registered and is not among them.
  EXPECT_EQ(tables.calls, 3);

  // Encodings expat knows never reach the source; the document's encoding overrides.
  CXMLDocument latin1(1, 0);
  ASSERT_EQ(ParseText(latin1, "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>"), 0);
  EXPECT_STREQ(latin1.root->GetData(), "\xC3\xA9");
  // Without a declaration expat would read the text as UTF-8, where 0xE9 followed by "<" is
  // malformed; the field has to supply the encoding.
  latin1.encoding = kXmlEncodingLatin1;
  ASSERT_EQ(ParseText(latin1, "<a>\xE9</a>"), 0);
  EXPECT_STREQ(latin1.root->GetData(), "\xC3\xA9");
  latin1.encoding = kXmlEncodingUtf16;
  // The length is spelled out because the literal holds zero bytes: two for the byte-order mark
  // and two for each of the eight characters make 18.
  ASSERT_EQ(ParseText(latin1, std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18)), 0);
  EXPECT_STREQ(latin1.root->GetData(), "\xC3\xA9");
  EXPECT_EQ(tables.calls, 3);
}

TEST(XmlDocumentTest, CDataFlagOnlyWhenKept) {
  CXMLDocument kept(0, 1);
  ASSERT_EQ(ParseText(kept, "<a><b><![CDATA[x]]></b><c>y</c></a>"), 0);
  // The flag goes to the element that is current when the section opens, so b gets it and its
  // sibling c does not.
  EXPECT_EQ(kept.root->FindChild("b")->cdata, 1);
  EXPECT_EQ(kept.root->FindChild("c")->cdata, 0);
  CXMLDocument dropped;
  ASSERT_EQ(ParseText(dropped, "<a><b><![CDATA[x]]></b></a>"), 0);
  EXPECT_EQ(dropped.root->FindChild("b")->cdata, 0);
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// Follows first children only, which measures the whole depth just for a single chain such as
// Nested builds. It loops instead of recursing, and a null node gives 0.
int TreeDepth(const CXMLNode* node) {
  int depth = 0;
  for (; node != nullptr; node = node->GetFirstChild()) ++depth;
  return depth;
}

TEST(XmlDocumentTest, NestingBeyondTheLimitIsRefused) {
  CXMLDocument document;
  ASSERT_EQ(ParseText(document, Nested(kXmlMaxDepth)), 0);
  EXPECT_EQ(TreeDepth(document.root.get()), kXmlMaxDepth);

  CStr error;
  ASSERT_EQ(ParseText(document, Nested(kXmlMaxDepth + 1), &error), -2);
  // The depth check runs before a node is made: at the 1001st start tag 1000 elements are already
  // open, so the parse stops and the tree keeps exactly 1000 levels.
  EXPECT_EQ(TreeDepth(document.root.get()), kXmlMaxDepth);
  EXPECT_NE(std::string(error.GetData()).find("nested too deep"), std::string::npos);

  // The attack size: refused at the limit, and the partial tree is written, searched and
  // deleted without trouble.
  ASSERT_EQ(ParseText(document, Nested(100000), &error), -2);
  EXPECT_EQ(TreeDepth(document.root.get()), kXmlMaxDepth);
  CStr out;
  document.Write(out);
  EXPECT_EQ(document.root->FindChild("missing", CXMLNode::kFromFirstChild, 1), nullptr);
  document.root.reset();

  CXMLDocument shallow;
  shallow.maxDepth = 3;
  EXPECT_EQ(ParseText(shallow, "<a><b><c/></b></a>"), 0);
  // At <d> three elements are open, which already equals maxDepth, so d is refused while a, b and
  // c were accepted.
  EXPECT_EQ(ParseText(shallow, "<a><b><c><d/></c></b></a>"), -2);
}

TEST(XmlDocumentTest, ElementsBeyondTheBoundEndTheParse) {
  CXMLDocument document;
  document.maxElements = 3;
  EXPECT_EQ(ParseText(document, "<a><b/><c/></a>"), 0);
  CStr error;
  // <d/> is the fourth element against a bound of three. The count belongs to one parse, so the
  // three elements of the call before do not matter.
  EXPECT_EQ(ParseText(document, "<a><b/><c/><d/></a>", &error), kXmlTooManyElements);
  EXPECT_NE(std::string(error.GetTextOrEmpty()).find("too many elements"), std::string::npos) << error.GetTextOrEmpty();
  // Elements an entity brings count as well.
  EXPECT_EQ(ParseText(document, "<!DOCTYPE a [<!ENTITY two \"<b/><b/>\">]><a>&two;</a>"), 0);
  // One &two; gives a plus two b elements, exactly three. The second reference brings a fourth,
  // and the parse stops there.
  EXPECT_EQ(ParseText(document, "<!DOCTYPE a [<!ENTITY two \"<b/><b/>\">]><a>&two;&two;</a>"), kXmlTooManyElements);
  // A malformed text within the bound is the usual error.
  EXPECT_EQ(ParseText(document, "<a><b></a>"), -2);

  // The attack size: a million elements stop at the bound, what came before kept.
  std::string huge = "<a>";
  for (int i = 0; i < 1000000; ++i) huge += "<p/>";
  huge += "</a>";
  document.maxElements = 4096;
  ASSERT_EQ(ParseText(document, huge), kXmlTooManyElements);
  int32_t children = 0;
  for (const CXMLNode* child = document.root->GetFirstChild(); child != nullptr; child = child->NextSibling()) ++children;
  // The root counts towards the bound too, so 4096 leaves room for 4095 <p/> children.
  EXPECT_EQ(children, 4095);
  document.maxElements = 0;
  EXPECT_EQ(ParseText(document, huge), 0);
}

TEST(XmlDocumentTest, LoadAndSave) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string path = folder.Join("doc.xml");
  CXMLDocument document;
  EXPECT_EQ(document.Load(path.c_str()), -1);
  // There is no root yet, so Save returns before it touches the path and no file appears.
  EXPECT_EQ(document.Save(path.c_str()), -1);  // nothing to save
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(WriteTestFile(path, "\xEF\xBB\xBF<cfg a='1'>\n <v>x &amp; y</v>\n</cfg>\n"));
  ASSERT_EQ(document.Load(path.c_str()), 0);
  document.root->FindChild("v")->SetText("changed <text>");
  // Set before the save because the file is replaced, not rewritten in place: the new one must
  // take over this mode.
  chmod(path.c_str(), 0640);
  ASSERT_EQ(document.Save(path.c_str()), 0);
  // The output is the tree's own form, not the input's: the byte-order mark is gone, the attribute
  // is in double quotes and the new text is escaped.
  EXPECT_EQ(ReadTestFile(path), "<cfg a=\"1\"><v>changed &lt;text&gt;</v>\n</cfg>\n");
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);  // replaced in one step, permissions kept

  CXMLDocument reread;
  ASSERT_EQ(reread.Load(path.c_str()), 0);
  EXPECT_STREQ(reread.root->FindChild("v")->GetData(), "changed <text>");

  ASSERT_TRUE(WriteTestFile(path, ""));
  // The file can be read but is empty, so the answer is Parse's -3 and not the -1 of an unreadable
  // file.
  EXPECT_EQ(reread.Load(path.c_str()), -3);
  CStr error;
  ASSERT_TRUE(WriteTestFile(path, "<a>"));
  EXPECT_EQ(reread.Load(path.c_str(), &error), -2);
  EXPECT_TRUE(error.IsNotEmpty());
  // A folder that cannot be written keeps the save from happening.
  EXPECT_EQ(document.Save(folder.Join("missing/doc.xml").c_str()), -1);
}

}  // namespace
