// The XML document index: files cut into records with their declarations (also one
// repaired to windows-1252 and read back by iconv), the result codes of bad files, fields
// made from patterns and saved to "fieldref.tbl", values filed by type and removed again,
// configured patterns, record ids that survive a restart without a commit, and the
// summaries stored with each document.
#include "archiveindex/xmlindex/xml_document_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "archiveindex/indexes/index_header.h"
#include "archiveindex/stored_formats.h"
#include "shared/app/config/config.h"
#include "shared/email/charsets/charset_xml_byte_tables.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

constexpr char kName[] = "xmlindexer";
constexpr int64_t kMaxSize = 0x8000000;

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string StoredText(CXmlDocumentIndex& index, uint64_t id) {
  CXmlIndexEntry* document = index.GetRecord(id);
  if (document == nullptr) return "<none>";
  return document->GetText()->GetTextOrEmpty();
}

std::vector<uint64_t> Values(CNodeTable* store, uint32_t value) {
  CPostingList list;
  uint32_t count = 0;
  if (store->Lookup(value, list, count) != 0 || !list) return {};
  return std::vector<uint64_t>(list->links.get(), list->links.get() + list->count);
}

uint32_t WordCount(CKeywordStore* store, const char* word) {
  CPostingList list;
  uint32_t count = 0;
  return store->FindWord(word, list, count) == 0 ? count : 0;
}

class XmlDocumentIndexTest : public ::testing::Test {
 protected:
  // Windows-1252 records parse through the code tables, as in the program.
  void SetUp() override {
    RegisterCharsetXmlByteTables();
    ASSERT_EQ(index.Open(kName, folder.Path().c_str(), kMaxSize), 0);
  }
  void TearDown() override { SetXmlByteTableSource(nullptr); }

  int32_t Add(const std::string& data, int32_t* documents = nullptr) {
    const std::string path = folder.Join("in.xml");
    WriteFile(path, data);
    int64_t bytes = 0;
    int32_t count = 0;
    const int32_t result = index.AddFile(path.c_str(), &bytes, documents != nullptr ? documents : &count);
    return result;
  }

  ScopedTestFolder folder;
  CXmlDocumentIndex index;
};

TEST_F(XmlDocumentIndexTest, RecordsOfAFileBecomeDocumentsWithTheFilesDeclaration) {
  const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  int32_t documents = 0;
  ASSERT_EQ(Add(std::string(declaration) + "\n<items>\n <item n=\"1\"><t>one</t></item>\n <ITEM>\n\n<t>two  "
                                            "words</t></ITEM></items>",
                &documents),
            0);
  EXPECT_EQ(documents, 2);
  EXPECT_EQ(StoredText(index, 1), std::string(declaration) + "<item n=\"1\"><t>one</t></item>");
  EXPECT_EQ(StoredText(index, 2), std::string(declaration) + "<ITEM> <t>two words</t></ITEM>");
  EXPECT_EQ(StoredText(index, 3), "<none>");
  EXPECT_EQ(StoredText(index, 0), "<none>");
  EXPECT_EQ(index.GetRecordCount(), 2);
  EXPECT_STREQ(index.GetLastErrorText(), "");

  // A record split over many pieces, and one whose closing tag is too far away.
  std::string big = "<items><item><t>" + std::string(200000, 'x') + "</t></item>";
  ASSERT_EQ(Add(big + "<item><t>" + std::string(0x800000, 'y') + "</t></item></items>", &documents), -8);
  EXPECT_STREQ(index.GetLastErrorText(), "Error scanning memory for data - document too long or in bad format");
  EXPECT_EQ(index.GetRecordCount(), 3);  // the record before it stays

  struct Case {
    std::string data;
    int32_t result;
    const char* text;
  };
  const Case cases[] = {
      {"", -7, "Error opening file"},
      {"<?xml version=\"1.0\"?><books><title>none</title></books>", -5, "Document was in bad format"},
      {"<items><item>never closed", -5, "Document was in bad format"},
      // A record that does not parse is still stored, and the file still succeeds.
      {"<items><item><a></b></item><item><a>fine</a></item></items>", 0, ""},
      // A tag that shortens a record name ends at its own end tag.
      {"<list><doc n=\"1\">short</doc></list>", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Add(c.data), c.result) << c.data;
    EXPECT_STREQ(index.GetLastErrorText(), c.text) << c.data;
  }
  EXPECT_EQ(index.GetRecordCount(), 6);
  EXPECT_EQ(StoredText(index, 6), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?> <doc n=\"1\">short</doc>");
  int64_t bytes = 0;
  EXPECT_EQ(index.AddFile("", &bytes, &documents), -3);
  EXPECT_EQ(index.AddFile(folder.Join("absent.xml").c_str(), &bytes, &documents), -7);
  uint64_t id = 9;
  EXPECT_EQ(index.AddDocument("<item><a></b></item>", &bytes, &id), -5);
  EXPECT_NE(std::string(index.GetLastErrorText()).find("mismatched tag"), std::string::npos);
  EXPECT_STREQ(XmlIndexResultText(-6), "Reconrd not found");
}

TEST_F(XmlDocumentIndexTest, AWindows1252ByteGetsItsDeclarationAndReadsBackAsIconvGivesIt) {
  const std::string source = "<?xml version=\"1.0\"?><items><item><sbj>\x93quoted\x94 caf\xE9</sbj></item></items>";
  ASSERT_EQ(Add(source), 0);
  const std::string stored = StoredText(index, 1);
  EXPECT_EQ(stored, "<?xml version=\"1.0\" encoding=\"windows-1252\"?><item><sbj>\x93quoted\x94 caf\xE9</sbj></item>");
  CXMLDocument xml(1);
  ASSERT_EQ(xml.Parse(static_cast<int32_t>(stored.size()), stored.c_str()), 0);
  const std::string raw = folder.Join("raw.txt");
  WriteFile(raw, "\x93quoted\x94 caf\xE9");
  const ProgramRun iconv = RunProgram({"iconv", "-f", "windows-1252", "-t", "UTF-8", raw});
  ASSERT_EQ(iconv.exitCode, 0) << iconv.errors;
  const char* subject = xml.root->GetChildText("sbj");
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(std::string(subject), iconv.output);
  // Words of the windows-1252 text reach the keyword store as UTF-8.
  index.Commit();
  EXPECT_EQ(WordCount(index.GetTextStore(), "caf\xC3\xA9"), 1u);

  ASSERT_EQ(Add("<?xml version=\"1.0\"?><items><item><sbj>euro \x80</sbj></item></items>"), 0);
  // The default declaration's line end is collapsed like every run of blanks.
  EXPECT_EQ(StoredText(index, 2).rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?> <item>", 0), 0u);
}

TEST_F(XmlDocumentIndexTest, FieldsComeFromPatternsAndTheirValuesAreFiledAndRemoved) {
  int64_t bytes = 0;
  uint64_t first = 0;
  uint64_t second = 0;
  ASSERT_EQ(index.AddDocument("<mail><sbj>Quarterly Report</sbj><other>ignored words</other></mail>", &bytes, &first), 0);
  EXPECT_EQ(first, 1u);
  ASSERT_EQ(index.AddDocument("<item size=\"120\" uid=\"AbC-1\"><rcpt>a@x, B@y ,</rcpt><sbj>report</sbj>"
                              "<mod>v-42.9</mod></item>",
                              &bytes, &second),
            0);
  CFieldRef* subject = index.GetFieldTable()->Find("/mail/sbj");
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(subject->id, 1);
  EXPECT_EQ(index.GetFieldTable()->Find("/mail/other"), nullptr);
  CFieldRef* size = index.GetFieldTable()->Find("/item/@size");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->type, kFieldTypeLength);
  CFieldRef* itemSubject = index.GetFieldTable()->Find("/item/sbj");
  ASSERT_NE(itemSubject, nullptr);

  const uint64_t sizePosting = MakePosting(2, XmlPostingHigh(2, size->id, 0));
  EXPECT_EQ(Values(index.GetLengthStore(), 120), std::vector<uint64_t>{sizePosting});
  const CFieldRef* mod = index.GetFieldTable()->Find("/item/mod");
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(Values(index.GetNumberStore(), 42), std::vector<uint64_t>{MakePosting(2, XmlPostingHigh(2, mod->id, 0))});
  index.Commit();
  EXPECT_EQ(WordCount(index.GetTextStore(), "quarter"), 1u);
  EXPECT_EQ(WordCount(index.GetTextStore(), "report"), 2u);
  EXPECT_EQ(WordCount(index.GetTextStore(), "ignor"), 0u);
  EXPECT_EQ(WordCount(index.GetStringStore(), "abc-1"), 1u);
  EXPECT_EQ(WordCount(index.GetStringStore(), "b@y"), 1u);
  EXPECT_EQ(WordCount(index.GetStringStore(), "a@x"), 1u);

  // "fieldref.tbl" holds the fields in the order they came.
  const std::string table = ReadFile(folder.Path() + kFullTextStoreFolder + kFieldTableFile);
  EXPECT_EQ(table.rfind("/mail/sbj:1:0:1\n", 0), 0u) << table;
  EXPECT_NE(table.find("/item/@size:6:0:"), std::string::npos) << table;

  // Removing a record takes back every posting it made.
  EXPECT_EQ(index.RemoveRecord(2), 0);
  EXPECT_EQ(index.RemoveRecord(2), -6);
  EXPECT_EQ(index.RemoveRecord(0), -6);
  EXPECT_EQ(index.RemoveRecord(99), -6);
  EXPECT_TRUE(Values(index.GetLengthStore(), 120).empty());
  EXPECT_TRUE(Values(index.GetNumberStore(), 42).empty());
  index.Commit();
  EXPECT_EQ(WordCount(index.GetTextStore(), "report"), 1u);
  EXPECT_EQ(WordCount(index.GetStringStore(), "abc-1"), 0u);
  EXPECT_EQ(index.GetRecordCount(), 1);
}

TEST_F(XmlDocumentIndexTest, RecordIdsAreNeverHandedOutTwiceAfterARestart) {
  int64_t bytes = 0;
  uint64_t id = 0;
  ASSERT_EQ(index.AddDocument("<item><sbj>one</sbj></item>", &bytes, &id), 0);
  // Before any commit the header on disk already lies above the id just handed out.
  CIndexHeader header(kIndexKindFullText);
  ASSERT_TRUE(header.Load((folder.Path() + kName + kIndexHeaderExtension).c_str()));
  EXPECT_GT(header.nextRecordId, id);
  index.Commit();
  ASSERT_TRUE(header.Load((folder.Path() + kName + kIndexHeaderExtension).c_str()));
  EXPECT_GT(header.nextRecordId, id);

  CXmlDocumentIndex reopened;
  ASSERT_EQ(reopened.Open(kName, (folder.Path() + "other/").c_str(), kMaxSize), 0);
  uint64_t other = 0;
  ASSERT_EQ(reopened.AddDocument("<item><sbj>two</sbj></item>", &bytes, &other), 0);
  EXPECT_EQ(other, 1u);
  // What the header says after a kill: the next id of the reopened index.
  WriteFile(folder.Path() + "other/" + kName + kIndexHeaderExtension,
            ReadFile(folder.Path() + kName + kIndexHeaderExtension));
  ASSERT_EQ(reopened.Open(kName, (folder.Path() + "other/").c_str(), kMaxSize), 0);
  ASSERT_EQ(reopened.AddDocument("<item><sbj>three</sbj></item>", &bytes, &other), 0);
  EXPECT_GT(other, id);
}

TEST_F(XmlDocumentIndexTest, ConfiguredPatternsAddToTheBuiltInOnes) {
  CXMLDocument schema;
  ASSERT_EQ(schema.Load(QZV_KOVRA_SCHEMA), 0);
  CConfig config;
  config.SetText(
      "[XmlIndex]\nfield0=*/TITLE\nfield0type=5\nfield0flags=1\nfield1=/item/@rank\nfield1type=3\n"
      "field3=*/lost\nfield3type=1\n");
  EXPECT_EQ(index.Configure(config, schema.root.get()), 1);
  int64_t bytes = 0;
  uint64_t id = 0;
  ASSERT_EQ(index.AddDocument("<item rank=\"#7\" size=\"3\"><Title>Mixed Case</Title><lost>x</lost></item>", &bytes, &id), 0);
  const CFieldRef* title = index.GetFieldTable()->Find("/item/Title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->type, kFieldTypeString);
  EXPECT_EQ(title->flags, 1);
  const CFieldRef* rank = index.GetFieldTable()->Find("/item/@rank");
  ASSERT_NE(rank, nullptr);
  EXPECT_EQ(Values(index.GetNumberStore(), 7), std::vector<uint64_t>{MakePosting(1, XmlPostingHigh(1, rank->id, 0))});
  EXPECT_NE(index.GetFieldTable()->Find("/item/@size"), nullptr);  // a built-in pattern
  EXPECT_EQ(index.GetFieldTable()->Find("/item/lost"), nullptr);   // after a gap nothing is read
}

TEST_F(XmlDocumentIndexTest, ConfiguredSummariesAreStoredWithEachDocument) {
  index.SetContentPaths("/document/item/contents|/DOCUMENT/DRECONTENT");
  index.AddSummarySpecs("2sentence|5word...");
  int64_t bytes = 0;
  uint64_t id = 0;
  ASSERT_EQ(index.AddDocument("<document><item><title>Not this</title><contents>One &amp; one. Two here! "
                              "Three is out.</contents></item></document>",
                              &bytes, &id),
            0);
  CXmlIndexEntry* document = index.GetRecord(id);
  ASSERT_NE(document, nullptr);
  ASSERT_NE(document->GetField("indexsummary2sentence"), nullptr);
  EXPECT_STREQ(document->GetField("indexsummary2sentence"), "One &amp; one. Two here!");
  ASSERT_NE(document->GetField("indexsummary5word..."), nullptr);
  EXPECT_STREQ(document->GetField("indexsummary5word..."), "One &amp; one. Two here!...");

  CStr out;
  EXPECT_EQ(index.FormatRecord(id, "mixed", "indexsummary", out), 1);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("<indexsummary2sentence>One &amp;amp; one."), std::string::npos)
      << out.GetTextOrEmpty();
  CStr missing;
  EXPECT_EQ(index.FormatRecord(77, "mixed", "", missing), 0);
  EXPECT_STREQ(missing.GetTextOrEmpty(), " ref=\"77\" location=\"missing\"");
}

}  // namespace
