// The XML index's load and deletion tests: the folders they may empty (never a system
// folder, the program folder or one holding it), a load over generated files with its
// log lines and an index that finds the generated words, the extreme mode, and the
// deletion test's three forms.
#include "archiveindex/tools/xml_index_load_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archiveindex/fulltext/keyword_hits.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/email/charsets/charset_xml_byte_tables.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"

namespace {

// The test documents are declared Windows-1252, as the program reads them.
class XmlIndexLoadTool : public ::testing::Test {
 protected:
  void SetUp() override { RegisterCharsetXmlByteTables(); }
};

TEST_F(XmlIndexLoadTool, OnlyScratchFoldersMayBeEmptied) {
  ScopedTestFolder folder;
  std::filesystem::create_directories(folder.Join("program/testindex"));
  const std::string program = folder.Join("program/");
  ScopedCurrentFolder current(program);
  struct Case {
    const char* dir;
    bool disposable;
  };
  for (const Case& c : {Case{"testindex/", true}, Case{"not/made/yet/", true}, Case{"./", false}, Case{".", false},
                        Case{"..", false}, Case{"testindex/../..", false}, Case{"/", false}, Case{"/etc", false},
                        Case{"/usr/lib/", false}, Case{"", false}}) {
    EXPECT_EQ(IsDisposableFolder(c.dir, program.c_str()), c.disposable) << c.dir;
  }
  EXPECT_FALSE(IsDisposableFolder(program.c_str(), program.c_str()));
}

std::unique_ptr<CLogFile> Log(const std::string& path) {
  auto log = std::make_unique<CLogFile>(path.c_str(), true, false, false);
  log->level = kLogLevelDebug;
  return log;
}

std::string Record(int number, const char* word) {
  return "<document><uid>r" + std::to_string(number) + "</uid><sbj>" + word + " common text</sbj></document>";
}

TEST_F(XmlIndexLoadTool, LoadTestIndexesTheSourceFilesAndLogsItsRates) {
  ScopedTestFolder folder;
  std::filesystem::create_directories(folder.Join("src"));
  // 1,200 records over three files, so that a performance line and a commit fall due.
  for (int file = 0; file < 3; file++) {
    std::string text = "<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\n<parenttag>";
    for (int i = 0; i < 400; i++) text += Record(file * 400 + i, file == 1 && i == 7 ? "zebrafinch" : "plain");
    ASSERT_TRUE(WriteTestFile(folder.Join("src/f" + std::to_string(file) + ".xml"), text + "</parenttag>"));
  }
  ASSERT_TRUE(WriteTestFile(folder.Join("src/broken.xml"), "<parenttag><document>unclosed"));
  ASSERT_TRUE(WriteTestFile(folder.Join("src/skipped.txt"), Record(0, "skipped")));
  // What an earlier run left goes first.
  std::filesystem::create_directories(folder.Join("index"));
  ASSERT_TRUE(WriteTestFile(folder.Join("index/old.dat"), "old"));
  IndexXmlOptions options;
  options.dir = folder.Join("index/");
  options.src = folder.Join("src");
  options.programFolder = folder.Join("program/");
  std::filesystem::create_directories(options.programFolder);
  options.vocabulary = 100;
  auto indexer = Log(folder.Join("indexer"));
  auto performance = Log(folder.Join("performance"));
  EXPECT_EQ(TestIndexXml(options, indexer.get(), performance.get()), 1200);
  indexer.reset();
  performance.reset();
  EXPECT_FALSE(std::filesystem::exists(folder.Join("index/old.dat")));
  const std::string indexerText = ReadTestFile(folder.Join("indexer.log"));
  EXPECT_NE(indexerText.find("Indexing " + options.src + "/f0.xml"), std::string::npos) << indexerText;
  EXPECT_NE(indexerText.find("Indexed " + options.src + "/f2.xml (400 recs)"), std::string::npos) << indexerText;
  EXPECT_NE(indexerText.find("Error 5 while indexing document ("), std::string::npos) << indexerText;
  EXPECT_EQ(indexerText.find("skipped.txt"), std::string::npos);
  const std::string rates = ReadTestFile(folder.Join("performance.log"));
  EXPECT_NE(rates.find("RELEASE Recs:  1200 "), std::string::npos) << rates;
  EXPECT_NE(rates.find("Records: 1200 Time: "), std::string::npos) << rates;

  CXmlDocumentIndex index;
  ASSERT_EQ(index.Open(kLoadTestIndexName, options.dir.c_str(), 0x8000000), 0);
  EXPECT_EQ(index.GetRecordCount(), 1200);
  CKeywordHits hits(0);
  ASSERT_EQ(index.LookupTerm(0, "zebrafinch", &hits), 0);
  ASSERT_EQ(hits.GetCursorCount(), 1);
  EXPECT_EQ(hits.GetCursor(0).count, 1u);
}

TEST_F(XmlIndexLoadTool, GeneratedAndExtremeModesAddRecords) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("format.xml"), "<document><contents><?QZV_XML_TEST_TEXT10?></contents></document>"));
  IndexXmlOptions options;
  options.dir = folder.Join("index/");
  options.format = folder.Join("format.xml");
  options.programFolder = folder.Join("program/");
  std::filesystem::create_directories(options.programFolder);
  options.vocabulary = 200;
  options.generate = true;
  options.recordLimit = 3000;
  EXPECT_EQ(TestIndexXml(options, nullptr, nullptr), 4000);
  EXPECT_TRUE(std::filesystem::exists(options.dir + kGeneratedDataFile));

  options.extreme = true;
  options.extremePasses = 3;
  options.extremeDocuments = 20;
  EXPECT_EQ(TestIndexXml(options, nullptr, nullptr), 60);
  CXmlDocumentIndex index;
  ASSERT_EQ(index.Open(kLoadTestIndexName, options.dir.c_str(), 0x8000000), 0);
  EXPECT_EQ(index.GetRecordCount(), 60);

  options.dir = folder.Path();
  options.programFolder = folder.Path();
  EXPECT_EQ(TestIndexXml(options, nullptr, nullptr), -1);
  EXPECT_TRUE(std::filesystem::exists(folder.Join("format.xml")));
}

TEST_F(XmlIndexLoadTool, DeletionTestRemovesRecords) {
  EXPECT_EQ(std::strlen(kSampleDocumentSet), kSampleDocumentSetBytes);
  ScopedTestFolder folder;
  const std::string dir = folder.Join("testindex/");
  const std::string program = folder.Join("program/");
  std::filesystem::create_directories(program);
  // Without -ref: the sample set goes in and out again.
  {
    auto log = Log(folder.Join("sample"));
    EXPECT_EQ(TestIndexDelete(dir.c_str(), nullptr, program.c_str(), log.get()), 1);
  }
  EXPECT_NE(ReadTestFile(folder.Join("sample.log")).find("Removed record 1"), std::string::npos)
      << ReadTestFile(folder.Join("sample.log"));
  std::vector<uint64_t> ids;
  {
    CXmlDocumentIndex index;
    ASSERT_EQ(index.Open(kLoadTestIndexName, dir.c_str(), 0x8000000), 0);
    EXPECT_EQ(index.GetRecord(1), nullptr);
    for (int i = 0; i < 10; i++) {
      int64_t bytes = 0;
      uint64_t id = 0;
      ASSERT_EQ(index.AddDocument(Record(i, "plain").c_str(), &bytes, &id), 0);
      ids.push_back(id);
    }
    index.Commit();
  }
  const std::string fourth = std::to_string(ids[3]);
  auto log = Log(folder.Join("indexer"));
  EXPECT_EQ(TestIndexDelete(dir.c_str(), fourth.c_str(), program.c_str(), log.get()), 1);
  EXPECT_EQ(TestIndexDelete(dir.c_str(), fourth.c_str(), program.c_str(), log.get()), 0);
  EXPECT_GE(TestIndexDelete(dir.c_str(), "random3", program.c_str(), log.get()), 1);
  log.reset();
  EXPECT_NE(ReadTestFile(folder.Join("indexer.log")).find("Removed record " + fourth), std::string::npos);
  CXmlDocumentIndex index;
  ASSERT_EQ(index.Open(kLoadTestIndexName, dir.c_str(), 0x8000000), 0);
  EXPECT_EQ(index.GetRecord(ids[3]), nullptr);
  int remaining = 0;
  for (CXmlIndexEntry* document = index.FirstDocument(); document != nullptr; document = index.NextDocument(document)) {
    remaining++;
  }
  EXPECT_GE(remaining, 6);
  EXPECT_LE(remaining, 8);
}

}  // namespace
