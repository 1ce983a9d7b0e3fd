// The indexer jobs: their type and state names, the attribute text they write into the
// job lists and read back from there (also with hostile text in every value), and what
// each kind does on an index, with its result and log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archiveindex/indexer/index_jobs.h"
#include "archiveindex/testing/test_document_index.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// The job read back from its own attribute text, as the pending list loader does.
std::unique_ptr<CIndexJob> RoundTrip(CIndexJob& job) {
  // GetAttributes gives only the attribute text, so the element start and end are added here, in
  // the same shape the list writers use for a line.
  const std::string element = "<job " + std::string(job.GetAttributes().GetTextOrEmpty()) + "/>";
  CXMLDocument document;
  // A text that does not parse gives null, which the callers catch with ASSERT_NE before they use
  // the job.
  if (document.Parse(static_cast<int32_t>(element.size()), element.c_str()) != 0 ||
      document.root == nullptr) {
    return nullptr;
  }
  // The document is destroyed on return, so the job handed back has to hold its own copies of the
  // attribute values.
  return CreateJobFromElement(*document.root);
}

TEST(IndexJobs, TypesAndStatesHaveTheirListNames) {
  // The last two rows lie just outside the range 0 to 4 and pin the fallback name on both sides.
  const std::pair<int32_t, const char*> types[] = {
      {0, "NONE"}, {1, "ADD DOCUMENT"}, {2, "DELETE RECORD"}, {3, "DELETE INDEX"},
      {4, "MOVE INDEX"}, {5, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (auto [type, name] : types) EXPECT_STREQ(JobTypeName(type), name) << type;
  // The named states run from -5 to 3; -6 and 4 are the nearest values outside and must fall back
  // to UNKNOWN instead of reading past a table.
  const std::pair<int32_t, const char*> states[] = {
      {3, "IDLE"},       {2, "PENDING"},       {1, "PROCESSING"},     {0, "SUCCESS"},
      {-1, "BAD PARAMETER"}, {-2, "NO RECORD"}, {-3, "MAX ATTEMPTS"}, {-4, "NOT IMPLEMENTED"},
      {-5, "FAILED"},    {-6, "UNKNOWN"},     {4, "UNKNOWN"}};
  for (auto [state, name] : states) EXPECT_STREQ(JobStateName(state), name) << state;
}

TEST(IndexJobs, AJobThatHasNotRunWritesZeroDatesAndNoDuration) {
  CMoveIndexJob job(kIndexSelectorEmail, "./archive/emlindex/");
  job.SetId(7);
  const std::string text = job.GetAttributes().GetTextOrEmpty();
  // rfind with position 0 matches only at the start of the text, so this is a prefix test. The
  // prefix stops at the creation date because its value changes with the clock.
  EXPECT_EQ(text.rfind("id=\"7\" nstatus=\"2\" status=\"PENDING\" attempts=\"0\" index=\"1\" "
                       "ntype=\"4\" type=\"MOVE INDEX\" ncreatedate=\"", 0), 0u) << text;
  EXPECT_NE(text.find("startdate=\"0\" enddate=\"0\" "), std::string::npos) << text;
  // A job that never ran has no run time to report, so the attribute is left out altogether and
  // not written as zero.
  EXPECT_EQ(text.find("duration="), std::string::npos) << text;
  EXPECT_NE(text.find("dir=\"./archive/emlindex/\" "), std::string::npos) << text;
}

TEST(IndexJobs, EveryKindReadsBackWhatItWroteAlsoWithHostileText) {
  // Each part aims at one escaping rule. Written raw, the first quote would close the value and
  // ntype="3" would turn the job into a DELETE INDEX. The "&amp;" must come back as five
  // characters, which holds only if the ampersand itself is escaped. The two high bytes and the
  // tab must survive the XML parser unchanged.
  const std::string hostile = "a\" ntype=\"3\" x=\"&amp;<b>'\xE9\xFC\t";
  CDocumentFileJob add(kIndexSelectorEmail, ("/q/" + hostile + ".eml").c_str(), true);
  CDeleteRecordsJob records(kIndexSelectorXml, ("12," + hostile).c_str(), ",\"");
  CDeleteIndexJob wipe(kIndexSelectorEmail);
  CMoveIndexJob move(kIndexSelectorEmail, ("/new/" + hostile + "/").c_str());
  add.SetId(1);
  // One full run with no log gives the job a try count of 1, a start and an end time and a final
  // state, so the read-back is checked on values other than the defaults.
  add.Begin(nullptr);
  add.Complete(nullptr, kJobStateFailed, "x");

  std::unique_ptr<CIndexJob> addBack = RoundTrip(add);
  ASSERT_NE(addBack, nullptr);
  auto& document = static_cast<CDocumentFileJob&>(*addBack);
  EXPECT_EQ(document.GetType(), kJobTypeAddDocument);
  EXPECT_EQ(std::string(document.GetPath()), "/q/" + hostile + ".eml");
  EXPECT_TRUE(document.OwnsFile());
  EXPECT_EQ(document.GetState(), kJobStateFailed);
  EXPECT_EQ(document.GetTries(), 1);
  EXPECT_EQ(document.GetIndexSelector(), kIndexSelectorEmail);
  EXPECT_EQ(document.GetStarted(), add.GetStarted());
  EXPECT_EQ(document.GetFinished(), add.GetFinished());

  std::unique_ptr<CIndexJob> recordsBack = RoundTrip(records);
  ASSERT_NE(recordsBack, nullptr);
  EXPECT_EQ(recordsBack->GetType(), kJobTypeDeleteRecord);
  EXPECT_EQ(std::string(static_cast<CDeleteRecordsJob&>(*recordsBack).GetRecords()), "12," + hostile);
  // The separators contain a quote too, so this attribute needs the same escaping as the record
  // list.
  EXPECT_EQ(std::string(static_cast<CDeleteRecordsJob&>(*recordsBack).GetSeparators()), ",\"");
  EXPECT_EQ(recordsBack->GetIndexSelector(), kIndexSelectorXml);
  // This job was never begun, so it comes back as PENDING and can still be run.
  EXPECT_EQ(recordsBack->GetState(), kJobStatePending);

  std::unique_ptr<CIndexJob> wipeBack = RoundTrip(wipe);
  ASSERT_NE(wipeBack, nullptr);
  EXPECT_EQ(wipeBack->GetType(), kJobTypeDeleteIndex);

  std::unique_ptr<CIndexJob> moveBack = RoundTrip(move);
  ASSERT_NE(moveBack, nullptr);
  EXPECT_EQ(std::string(static_cast<CMoveIndexJob&>(*moveBack).GetFolder()), "/new/" + hostile + "/");
  // The text holds no raw quote, '<', '>' or byte above 0x7E inside a value.
  for (CIndexJob* job : {static_cast<CIndexJob*>(&add), static_cast<CIndexJob*>(&records),
                         static_cast<CIndexJob*>(&move)}) {
    const std::string text = job->GetAttributes().GetTextOrEmpty();
    for (char c : text) {
      // Without the cast, a byte such as 0xE9 would be negative where char is signed and would
      // pass the upper limit unnoticed.
      EXPECT_TRUE(c != '<' && c != '>' && static_cast<unsigned char>(c) < 0x7F) << text;
    }
  }
}

TEST(IndexJobs, AnElementOfNoJobTypeGivesNoJob) {
  // The three cases are the type NONE, a number beyond the known types and an element with no type
  // attribute at all.
  for (const char* element : {"<job ntype=\"0\"/>", "<job ntype=\"9\"/>", "<job id=\"1\"/>"}) {
    CXMLDocument document;
    ASSERT_EQ(document.Parse(static_cast<int32_t>(std::strlen(element)), element), 0);
    EXPECT_EQ(CreateJobFromElement(*document.root), nullptr) << element;
  }
}

// Gives each test its own folder, open test index and log, and runs jobs through the full sequence
// of Begin, execute and Complete. Tests then check the returned state or result, the files left on
// disk and the log text.
class IndexJobRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running on an index that is not open.
    ASSERT_EQ(index.Open("emlindexer", folder.Join("idx").c_str(), 0), 0);
    // The level is raised to debug so that detailed messages reach the file LogText reads.
    log.level = kLogLevelDebug;
  }
  // Writes the file and indexes it through a job that owns it, which lets the tests see that a
  // successful run still leaves an owned file in place. The outcome is returned as the state name
  // that Complete left in the job.
  std::string Add(const std::string& name, const std::string& content) {
    const std::string path = folder.Join(name);
    WriteTestFile(path, content);
    CDocumentFileJob job(kIndexSelectorEmail, path.c_str(), true);
    job.Begin(&log);
    const int32_t result = job.ExecuteOnEmailIndex(index);
    // The index's error text is passed on right after the run, so that the failure line in the log
    // can quote the reason for this document.
    job.Complete(&log, result, index.GetLastErrorText());
    return JobStateName(job.GetState());
  }
  // Returns the raw result of the execute step, not the state stored by Complete.
  int32_t Run(CIndexJob& job) {
    job.Begin(&log);
    const int32_t result = job.ExecuteOnEmailIndex(index);
    job.Complete(&log, result, index.GetLastErrorText());
    return result;
  }
  std::string LogText() {
    // Buffered lines have to reach the disk first, or the file read next could miss the latest
    // messages.
    log.Flush(true);
    return ReadTestFile(folder.Join("jobs.log"));
  }

  // The folder has to stay the first member: the log's initializer uses it, and members are
  // destroyed in reverse order, so the index and the log close before the folder goes.
  ScopedTestFolder folder;
  CTestDocumentIndex index;
  CLogFile log{folder.Join("jobs").c_str(), true, false, false};
};

TEST_F(IndexJobRunTest, AnAddedDocumentSucceedsAndARefusedOneFailsKeepingItsFile) {
  EXPECT_EQ(Add("good.eml", "hello"), "SUCCESS");
  // The content, not the name, makes the test index refuse this document.
  EXPECT_EQ(Add("bad.eml", "FAIL me"), "FAILED");
  // Files are the indexer's to delete once committed; a job never deletes on success.
  EXPECT_TRUE(std::filesystem::exists(folder.Join("good.eml")));
  EXPECT_TRUE(std::filesystem::exists(folder.Join("bad.eml")));
  const std::string text = LogText();
  EXPECT_NE(text.find("Indexing " + folder.Join("good.eml")), std::string::npos) << text;
  EXPECT_NE(text.find("Indexed " + folder.Join("good.eml") + " (1 docs)"), std::string::npos) << text;
  EXPECT_NE(text.find("Error while indexing document '" + folder.Join("bad.eml") +
                      "' (the test index refuses"),
            std::string::npos) << text;
}

TEST_F(IndexJobRunTest, DeletingRecordsSucceedsWhenOneExisted) {
  ASSERT_EQ(Add("a.eml", "one"), "SUCCESS");
  ASSERT_EQ(Add("b.eml", "two"), "SUCCESS");
  // The rows run in order on one index that starts with documents 1 and 2. Row one deletes 1, so
  // row two finds nothing for the same id, and row five deletes 2. One hit among several ids is
  // enough for SUCCESS. In ",,;" both characters are separators, so no id is left and the result
  // is NO RECORD.
  const struct {
    const char* records;
    const char* separators;
    int32_t result;
  } cases[] = {{"12,1", ",", kJobStateSuccess},  // 12 names nothing, 1 does
               {"1", ",", kJobStateNoRecord},    // gone already
               {"abc", ",", kJobStateNoRecord},
               {",,;", ",;", kJobStateNoRecord},
               {"7;2", ";", kJobStateSuccess}};
  for (const auto& row : cases) {
    CDeleteRecordsJob job(kIndexSelectorEmail, row.records, row.separators);
    EXPECT_EQ(Run(job), row.result) << row.records;
  }
  index.Commit();
  // Rows one and five removed the two documents between them, so none is left.
  EXPECT_EQ(index.GetEmailCount(), 0);
  const std::string text = LogText();
  EXPECT_NE(text.find("Complete: Delete records ref='12,1'"), std::string::npos) << text;
  EXPECT_NE(text.find("Error while deleting record ref='abc'"), std::string::npos) << text;
}

TEST_F(IndexJobRunTest, WholeIndexJobsReportTheRealResult) {
  ASSERT_EQ(Add("a.eml", "one"), "SUCCESS");
  CDeleteIndexJob wipe(kIndexSelectorEmail);
  EXPECT_EQ(Run(wipe), kJobStateSuccess);
  EXPECT_EQ(index.GetEmailCount(), 0);
  // Adding again after the wipe shows that the job emptied the index but left it usable.
  ASSERT_EQ(Add("b.eml", "two"), "SUCCESS");
  std::filesystem::create_directories(folder.Join("busy"));
  // A target folder that already holds a file makes the move fail.
  WriteTestFile(folder.Join("busy/file"), "x");
  CMoveIndexJob refused(kIndexSelectorEmail, folder.Join("busy").c_str());
  EXPECT_EQ(Run(refused), kJobStateFailed);
  // A refused move must leave the index open where it was, since the next job runs on the same
  // object.
  EXPECT_TRUE(index.IsOpen());
  CMoveIndexJob moved(kIndexSelectorEmail, folder.Join("moved").c_str());
  EXPECT_EQ(Run(moved), kJobStateSuccess);
  // Reads the database in the new folder directly. Only "two" is there, because "one" went with
  // the wipe before the move.
  EXPECT_EQ(Documents(DocumentsDatabase(folder.Join("moved"))), std::vector<std::string>{"two"});
  const std::string text = LogText();
  for (const char* line : {"***Deleting entire index***", "Complete: Deleted entire index",
                           "***Moving index***", "Failed to move the index (",
                           "Complete: Moved index"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(IndexJobRunTest, AnAbandonedDocumentJobDeletesTheFileItOwns) {
  WriteTestFile(folder.Join("owned.eml"), "x");
  WriteTestFile(folder.Join("static.eml"), "y");
  CDocumentFileJob owned(kIndexSelectorEmail, folder.Join("owned.eml").c_str(), true);
  CDocumentFileJob borrowed(kIndexSelectorEmail, folder.Join("static.eml").c_str(), false);
  // Both jobs end in the same state; the ownership flag alone decides whether the file is deleted.
  EXPECT_EQ(owned.Abandon(), kJobStateMaxAttempts);
  EXPECT_EQ(borrowed.Abandon(), kJobStateMaxAttempts);
  EXPECT_FALSE(std::filesystem::exists(folder.Join("owned.eml")));
  EXPECT_TRUE(std::filesystem::exists(folder.Join("static.eml")));
  // Abandon also stores the state in the job, besides returning it.
  EXPECT_STREQ(JobStateName(owned.GetState()), "MAX ATTEMPTS");
}

}  // namespace

namespace {

// The four kinds on the XML document index: records added from a file, one removed, the
// index moved and then deleted.
TEST(IndexJobs, EveryKindRunsOnTheXmlIndex) {
  ScopedTestFolder folder;
  CXmlDocumentIndex index;
  ASSERT_EQ(index.Open("xmlindexer", folder.Join("xmlindex/").c_str(), 0x8000000), 0);
  const std::string file = folder.Join("two.xml");
  // The two item elements become two records with ids 1 and 2, which the steps below rely on.
  ASSERT_TRUE(WriteTestFile(file, "<items><item><sbj>one</sbj></item><item><sbj>two</sbj></item></items>"));
  CDocumentFileJob add(kIndexSelectorXml, file.c_str(), true);
  // Begin and Complete are left out here, as only the result of the execute step is checked.
  EXPECT_EQ(add.ExecuteOnXmlIndex(index), kJobStateSuccess);
  EXPECT_EQ(index.GetRecordCount(), 2);
  CDocumentFileJob none(kIndexSelectorXml, folder.Join("absent.xml").c_str(), false);
  EXPECT_EQ(none.ExecuteOnXmlIndex(index), kJobStateFailed);

  // Of the three entries only 1 names a record; "x" is no id and 99 does not exist, yet one hit
  // gives SUCCESS.
  CDeleteRecordsJob records(kIndexSelectorXml, "1,x,99", ",");
  EXPECT_EQ(records.ExecuteOnXmlIndex(index), kJobStateSuccess);
  EXPECT_EQ(index.GetRecord(1), nullptr);
  EXPECT_NE(index.GetRecord(2), nullptr);
  CDeleteRecordsJob again(kIndexSelectorXml, "1", ",");
  EXPECT_EQ(again.ExecuteOnXmlIndex(index), kJobStateNoRecord);

  CMoveIndexJob move(kIndexSelectorXml, folder.Join("moved/").c_str());
  EXPECT_EQ(move.ExecuteOnXmlIndex(index), kJobStateSuccess);
  // The index is open again at its new place without any call from here, and record 2 has moved
  // with it.
  EXPECT_TRUE(index.IsOpen());
  EXPECT_NE(index.GetRecord(2), nullptr);
  EXPECT_TRUE(std::filesystem::exists(folder.Join("moved/xmlindexer.mih")));

  CDeleteIndexJob wipe(kIndexSelectorXml);
  EXPECT_EQ(wipe.ExecuteOnXmlIndex(index), kJobStateSuccess);
  // Deleting the index empties it and leaves it open, so later jobs can go on adding to it.
  EXPECT_TRUE(index.IsOpen());
  EXPECT_EQ(index.GetRecordCount(), 0);
  EXPECT_EQ(index.GetRecord(2), nullptr);
}

}  // namespace
