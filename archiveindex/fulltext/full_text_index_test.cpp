// The full-text index base, through a small derived index that files words, numbers,
// strings, sizes, dates and times of day: the header of a new index (read by Python's
// struct), its folders and six stores, commit and reopen, an index whose store cannot be
// opened, delete and move (also a move that must fail), and its memory report.
#include "archiveindex/fulltext/full_text_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "archiveindex/fulltext/keyword_hits.h"
#include "shared/base/threads/single_lock.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Drives the abstract index base through CTestFullTextIndex, whose Add files one document into all
// six stores under the next record id, and whose CommitExtra saves and reloads the field table.
// The tests open an index in a scratch folder, add documents, commit, then close, delete or move
// it. What survived is checked through lookups (WordCount, ValueCount) and from the files
// themselves, with HeaderFields reading the header independently of the C++ code.
constexpr char kIndexName[] = "xmlindexer";
constexpr int64_t kMaxSize = 0x8000000;
constexpr uint32_t kFieldId = 1;

class CTestFullTextIndex : public CFullTextIndex {
 public:
  ~CTestFullTextIndex() override { Close(); }

  int32_t Configure(CConfig&, CXMLNode*) override { return 1; }
  int32_t RemoveRecord(uint64_t) override { return kIndexNotImplemented; }
  int32_t AddFile(const char*, int64_t*, int32_t*) override { return kIndexNotImplemented; }
  CXmlIndexEntry* GetRecord(uint64_t) override { return nullptr; }
  CXmlIndexEntry* FirstDocument() override { return nullptr; }
  CXmlIndexEntry* NextDocument(CXmlIndexEntry*) override { return nullptr; }
  int32_t FormatResult(uint64_t, CXmlIndexEntry*, const char*, const char*, CStr&) override { return 0; }
  int32_t FormatRecord(uint64_t, const char*, const char*, CStr&) override { return 0; }
  // Ids start at 1, so a next id of 3 means two records.
  int64_t GetRecordCount() override { return static_cast<int64_t>(GetHeader().nextRecordId - 1); }
  int64_t GetDocumentTotal() override { return GetRecordCount(); }

  // Files one document under the next record id; the id.
  uint64_t Add(const char* words, uint32_t number, const char* value, int32_t date) {
    // Held until all six stores have the document, so a commit on another thread cannot flush a
    // store halfway through an Add.
    CSingleLock lock(&GetIndexLock(), 1);
    const uint64_t id = Header().nextRecordId++;
    const uint32_t low = static_cast<uint32_t>(id);
    // The record id spans both words: its low 32 bits in low, bits 32 to 35 in the bottom four
    // bits of high, with the field id above them. Record 1 in field 1 gives low 1 and high 0x10;
    // record 0x100000002 gives low 2 and high 0x11.
    const uint32_t high = (kFieldId << 4) | static_cast<uint32_t>((id >> 32) & 0xF);
    const uint64_t posting = MakePosting(low, high);
    GetTextStore()->AddText(CStr(words), low, high, nullptr);
    GetNumberStore()->Add(number, posting);
    GetStringStore()->AddWordOccurrence(static_cast<int32_t>(std::strlen(value)), value, low, high);
    // Masking with 0xF drops the field id and keeps the record's upper bits, so the length and
    // time postings belong to no field.
    GetLengthStore()->Add(static_cast<uint32_t>(std::strlen(words)), MakePosting(low, high & 0xF));
    GetDateStore()->Add(static_cast<uint32_t>(date), posting);
    // The remainder is the second of the day: 1700000000 gives 80000.
    GetTimeStore()->Add(static_cast<uint32_t>(date % 86400), MakePosting(low, high & 0xF));
    UpdateDateRange(date);
    return id;
  }

  int32_t commitExtras = 0;

 protected:
  void CommitExtra() override {
    commitExtras++;
    // Saving has to come first: the read table takes its fields from the file, so loading earlier
    // would miss those added since the last commit.
    GetFieldTable()->Save();
    GetReadFieldTable()->Load();
  }
};

// next id, kind, earliest and latest date, as Python's struct reads the header.
std::string HeaderFields(const std::string& path) {
  // "<Qiii" means little-endian without padding, 8 + 3 * 4 = 20 bytes. Python's unpack raises an
  // error for any other length, which shows up as a non-zero exit code.
  const ProgramRun run = RunProgram(
      {"python3", "-c",
       "import struct, sys\ndata = open(sys.argv[1], 'rb').read()\nprint(len(data), *struct.unpack('<Qiii', data))",
       path});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run.output;
}

// A failed lookup, or one that does not yield exactly one cursor, counts as 0, so the tests can
// use this for missing words too.
uint32_t WordCount(CFullTextIndex& index, const char* word) {
  CKeywordHits hits(0);
  if (index.LookupTerm(0, word, &hits) != 0 || hits.GetCursorCount() != 1) return 0;
  return hits.GetCursor(0).count;
}

// The lookup's result is ignored: count starts at 0, and the tests expect it to stay there for an
// absent value.
uint32_t ValueCount(CNodeTable* store, uint32_t value) {
  CPostingList list;
  uint32_t count = 0;
  store->Lookup(value, list, count);
  return count;
}

TEST(FullTextIndex, ANewIndexGetsItsHeaderFoldersAndStores) {
  ScopedTestFolder folder;
  CTestFullTextIndex index;
  ASSERT_EQ(index.Open(kIndexName, folder.Join("xmlindex").c_str(), kMaxSize), 0) << index.GetLastErrorText();
  EXPECT_TRUE(index.IsOpen());
  // Twenty bytes, next id 1, kind 1 and both dates still 0.
  EXPECT_EQ(HeaderFields(folder.Join("xmlindex/xmlindexer.mih")), "20 1 1 0 0\n");
  EXPECT_TRUE(std::filesystem::is_directory(folder.Join("xmlindex/data")));
  // Every store has three files from the start, before anything is added.
  for (const char* store : {"dt", "tm", "ln", "text", "num", "str"}) {
    EXPECT_TRUE(std::filesystem::exists(folder.Join("xmlindex/index/") + store + "idx.bih")) << store;
    EXPECT_TRUE(std::filesystem::exists(folder.Join("xmlindex/index/") + store + "data.bih")) << store;
    EXPECT_TRUE(std::filesystem::exists(folder.Join("xmlindex/index/") + store + "ltdata.bih")) << store;
  }
  EXPECT_GT(index.GetIndexCreatedTime(), 0);
  EXPECT_FALSE(index.NeedsCommit());
  EXPECT_GT(index.GetMemoryUse(), 0);
  EXPECT_EQ(std::string(index.DescribeMemory().GetTextOrEmpty()),
            "Total Mem: " + std::to_string(index.GetMemoryUse()));
  CStr out;
  EXPECT_EQ(index.GetInfoXml(0, out), -4);
  EXPECT_EQ(index.GetStatisticsXml(out, nullptr), -4);
  EXPECT_EQ(index.AddParsedDocument("<a/>", 0), -4);
}

// Opens the index in `dir` and commits two documents and one field.
void OpenWithTwoDocuments(CTestFullTextIndex& index, const std::string& dir) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(index.Open(kIndexName, dir.c_str(), kMaxSize), 0) << index.GetLastErrorText();
  index.Add("hello brave world", 42, "Alice@Example.com", 1700000000);
  // Shares "hello" and 42 with the first document, so lookups must count 2. Its date is earlier,
  // so the header's range must widen downwards although the document comes later.
  index.Add("hello again", 42, "bob@example.com", 1600000000);
  index.GetFieldTable()->AddNew("/mail/sbj", kFieldTypeText, 0, nullptr);
  index.Commit();
}

TEST(FullTextIndex, ACommitMakesEveryStoreAndTheFieldTableDurable) {
  ScopedTestFolder folder;
  const std::string dir = folder.Join("xmlindex");
  {
    // The inner scope destroys this index before the second one opens the same folder, so
    // everything checked afterwards came from disk.
    CTestFullTextIndex index;
    OpenWithTwoDocuments(index, dir);
    EXPECT_EQ(index.commitExtras, 1);
    EXPECT_EQ(index.GetReadFieldTable()->GetCount(), 1);
    EXPECT_EQ(ReadTestFile(dir + "/index/fieldref.tbl"), "/mail/sbj:1:0:1\n");
    EXPECT_EQ(HeaderFields(dir + "/xmlindexer.mih"), "20 3 1 1600000000 1700000000\n");
    // Added after the commit: kept by the destructor's commit.
    index.Add("late words", 7, "carol", 1650000000);
  }
  CTestFullTextIndex index;
  ASSERT_EQ(index.Open(kIndexName, dir.c_str(), kMaxSize), 0);
  // Three documents were added, the last after the explicit commit. A next id of 4 shows that the
  // destructor's commit saved the header as well as the stores.
  EXPECT_EQ(index.GetHeader().nextRecordId, 4u);
  EXPECT_EQ(WordCount(index, "hello"), 2u);
  EXPECT_EQ(WordCount(index, "late"), 1u);
  EXPECT_EQ(ValueCount(index.GetNumberStore(), 42), 2u);
  EXPECT_EQ(ValueCount(index.GetDateStore(), 1650000000), 1u);
  // The three dates fall on seconds 80000, 44800 and 19200 of their days, so each time has one
  // posting.
  EXPECT_EQ(ValueCount(index.GetTimeStore(), 1700000000 % 86400), 1u);
  // The texts are 17, 11 and 10 characters long, so only one document has this length.
  EXPECT_EQ(ValueCount(index.GetLengthStore(), static_cast<uint32_t>(std::strlen("hello again"))), 1u);
  CPostingList list;
  uint32_t count = 0;
  // String values are kept lower-cased, whole.
  EXPECT_EQ(index.GetStringStore()->FindWord("alice@example.com", list, count), 0);
  EXPECT_EQ(count, 1u);
}

TEST(FullTextIndex, AnIndexWhoseStoreCannotBeOpenedStaysClosed) {
  // These are the first, fourth and last stores that Open reaches, so the later cases also check
  // that stores already open are taken down again.
  for (const char* store : {"dt", "text", "str"}) {
    ScopedTestFolder folder;
    const std::string dir = folder.Join("xmlindex");
    std::filesystem::create_directories(dir + "/index");
    // A B-tree header with an order no B-tree can have.
    WriteTestFile(dir + "/index/" + store + "idx.bih", std::string("\0\0\0\0\0\0\0\0\x01\0\0\0", 12));
    CTestFullTextIndex index;
    EXPECT_EQ(index.Open(kIndexName, dir.c_str(), kMaxSize), -1) << store;
    EXPECT_FALSE(index.IsOpen()) << store;
    EXPECT_NE(std::string(index.GetLastErrorText()).find(std::string("'") + store + "'"), std::string::npos)
        << index.GetLastErrorText();
    // For "str" the text store had opened before the failure, so null here proves the cleanup.
    EXPECT_EQ(index.GetTextStore(), nullptr);
    EXPECT_FALSE(index.NeedsCommit());
    // Must return at once, since every store pointer is null.
    index.Commit();
    CKeywordHits hits(0);
    EXPECT_EQ(index.LookupTerm(0, "word", &hits), -1);
  }
}

TEST(FullTextIndex, DeleteEmptiesTheIndexRestartsTheIdsAndKeepsTheDates) {
  ScopedTestFolder folder;
  const std::string dir = folder.Join("xmlindex");
  CTestFullTextIndex index;
  OpenWithTwoDocuments(index, dir);
  ASSERT_EQ(index.DeleteIndex(), 0);
  EXPECT_TRUE(index.IsOpen());
  // The next id is back at 1 while the earliest and latest dates stay as the two documents left
  // them.
  EXPECT_EQ(HeaderFields(dir + "/xmlindexer.mih"), "20 1 1 1600000000 1700000000\n");
  EXPECT_EQ(WordCount(index, "hello"), 0u);
  EXPECT_EQ(ValueCount(index.GetNumberStore(), 42), 0u);
  EXPECT_EQ(index.GetFieldTable()->GetCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/index/fieldref.tbl"));
  // The same object goes on working after the delete, and its first new document gets id 1 again.
  EXPECT_EQ(index.Add("hello third", 3, "c", 1650000000), 1u);
  index.Commit();
  EXPECT_EQ(WordCount(index, "hello"), 1u);
}

TEST(FullTextIndex, MoveTakesTheStoresAlongOrLeavesTheIndexWhereItWas) {
  ScopedTestFolder folder;
  CTestFullTextIndex index;
  ASSERT_EQ(index.Open(kIndexName, folder.Join("old/xmlindex").c_str(), kMaxSize), 0);
  index.Add("moved words", 5, "m", 1600000000);
  index.Commit();

  // Refused before anything moves, and a move that fails once the stores are closed (a
  // file stands where the new folder's parent would be): both reopen where they were.
  std::filesystem::create_directories(folder.Join("taken"));
  WriteTestFile(folder.Join("taken/other.dat"), "another index's file");
  WriteTestFile(folder.Join("file"), "not a folder");
  const std::pair<std::string, const char*> failures[] = {{folder.Join("taken"), "already holds files"},
                                                           {folder.Join("file/xmlindex"), "cannot move the index"}};
  // Both targets must leave the index usable, so each round checks the error text, the folder and
  // lookups in two stores.
  for (const auto& [target, why] : failures) {
    EXPECT_EQ(index.MoveIndex(target.c_str()), -1) << target;
    EXPECT_NE(std::string(index.GetLastErrorText()).find(why), std::string::npos) << index.GetLastErrorText();
    EXPECT_TRUE(index.IsOpen()) << target;
    EXPECT_EQ(std::string(index.GetFolder()), folder.Join("old/xmlindex/")) << target;
    EXPECT_EQ(WordCount(index, "moved"), 1u) << target;
    EXPECT_EQ(ValueCount(index.GetNumberStore(), 5), 1u) << target;
  }
  // The failed move must not have replaced the file in its way.
  EXPECT_EQ(ReadTestFile(folder.Join("file")), "not a folder");

  ASSERT_EQ(index.MoveIndex(folder.Join("new/xmlindex").c_str()), 0) << index.GetLastErrorText();
  EXPECT_TRUE(index.IsOpen());
  // The old header is gone, so the index was moved and not copied.
  EXPECT_FALSE(std::filesystem::exists(folder.Join("old/xmlindex/xmlindexer.mih")));
  EXPECT_EQ(WordCount(index, "moved"), 1u);
  EXPECT_EQ(ValueCount(index.GetNumberStore(), 5), 1u);
  // The id goes on from 2, which shows that the header's next id came along with the stores.
  EXPECT_EQ(index.Add("after the move", 6, "n", 1600000001), 2u);
}

}  // namespace
