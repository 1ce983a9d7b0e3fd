// The indexer thread: queueing documents (names, kinds, refusals), running the jobs with
// the commit before any queued file goes, the hot folder and the idle commit on the real
// thread, a queued document ending the idle rest, documents that trickle in sharing
// commits, the hot folder taken in batches across a restart, the job lists on disk
// (reconciled with the queue folder at start, escaped, limited, written sparingly in a
// burst) and relocation on reconfiguration.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archiveindex/indexer/index_jobs.h"
#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/testing/test_document_index.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

namespace fs = std::filesystem;

// Runs a real CIndexerThread on a temporary folder tree and checks what it leaves behind: the
// queue folder, the two job lists, the log and the documents database. Make builds and initializes
// an indexer on the test's own thread, so a test steps it by hand with RunNextJob or RunOnce; the
// tests of pauses and wakes call Start and then poll with WaitFor. Pending and Done turn the
// indexer's XML back into comparable strings through the job loader. Destroying the indexer
// commits what it indexed and writes its lists, so many tests reset it first and then look at the
// disk.
class IndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before a test makes its indexer, so that Indexer.log lands where LogText reads it.
    SetLogFolder(folder.Join("logs").c_str());
    fs::create_directories(folder.Join("in"));
    fs::create_directories(folder.Join("logs"));
  }
  void TearDown() override {
    // The indexer goes while the log folder is still the test's, because its destruction commits
    // and writes its lists.
    indexer.reset();
    SetLogFolder(nullptr);
  }

  // A new indexer on the folder's archive, its lists loaded as the thread's start does.
  void Make(bool withIndex = true, int32_t doneLimit = 250, const std::string& archive = "archive/") {
    // An indexer from an earlier Make is destroyed by this assignment, so its last commit and
    // lists are on disk before Setup and OnInit below look at the folder.
    indexer = std::make_unique<CIndexerThread>();
    indexer->SetRootFolder(folder.Path().c_str());
    // The XML index folder is always empty, so .xml files are refused in these tests. The try
    // limit is 2 instead of the default 3; the try limit test counts on that number.
    indexer->Setup(folder.Join(archive).c_str(),
                   withIndex ? folder.Join(archive + "emlindex/").c_str() : "", "",
                   folder.Join(archive + "indexqueue/").c_str(), 2, doneLimit);
    // The index object must be handed over before OnInit, which opens it.
    if (withIndex) indexer->CreateIndexes(std::make_unique<CTestDocumentIndex>());
    indexer->OnInit();
  }
  // Always the queue below archive/, with its closing slash so that a file name can be appended
  // directly; a test with another archive folder spells out its own paths.
  std::string Queue() const { return folder.Join("archive/indexqueue/"); }
  // A document waiting with its sender, outside the queue.
  std::string Source(const std::string& name, const std::string& content = "text") {
    const std::string path = folder.Join("in/" + name);
    WriteTestFile(path, content);
    return path;
  }
  int32_t QueueFile(const std::string& path) {
    return indexer->QueueDocumentFile(path.c_str(), nullptr, nullptr, nullptr);
  }
  // The "file" of every pending ADD DOCUMENT job, in run order; other jobs as "<type>".
  std::vector<std::string> Pending() {
    CStr text;
    // Asks the indexer instead of reading joblisttodo.xml, because writes of that file are held
    // back and it may lag behind the list in memory.
    indexer->WriteTodoListXml(text);
    return JobsOf(text.GetTextOrEmpty());
  }
  static std::vector<std::string> JobsOf(const std::string& list) {
    std::vector<std::string> jobs;
    CXMLDocument document;
    // A list that does not parse yields one odd entry instead of none, so a test that expects an
    // empty list cannot pass on a malformed one.
    if (document.Parse(static_cast<int32_t>(list.size()), list.c_str()) != 0) return {"unparsed"};
    for (CXMLNode* job = document.root->FindChild("job"); job != nullptr;
         job = job->NextSibling("job")) {
      std::unique_ptr<CIndexJob> loaded = CreateJobFromElement(*job);
      // The type is tested before the downcast to CDocumentFileJob. A job that does not load is
      // still reported, from its raw attributes, so it shows up in a comparison instead of
      // vanishing.
      if (loaded != nullptr && loaded->GetType() == kJobTypeAddDocument) {
        jobs.emplace_back(static_cast<CDocumentFileJob&>(*loaded).GetPath());
      } else {
        jobs.emplace_back(std::string("<") + JobTypeName(job->GetAttributeInt("ntype")) + ">" +
                          JobStateName(job->GetAttributeInt("nstatus")));
      }
    }
    return jobs;
  }
  std::vector<std::string> Done() {
    CStr text;
    indexer->WriteDoneListXml(text);
    return JobsOf(text.GetTextOrEmpty());
  }
  // The real thread without pauses between jobs, resting (restMs) after the commit of its
  // first idle pass.
  void StartIdleThread(int32_t restMs = kIdleSleepMs) {
    Make();
    indexer->SetNice(0);
    indexer->SetIdleRest(restMs);
    // A fatal assertion here only returns from this helper. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that their test stops too.
    ASSERT_EQ(indexer->Start(nullptr, 0), 1);
    // The first idle pass has no documents and logs a commit of 0; after it the thread goes into
    // its rest, which is the state the callers need.
    ASSERT_TRUE(WaitFor([&] { return LogText().find("Commit complete (0)") != std::string::npos; }, 20000))
        << LogText();
  }
  std::string LogText() {
    // Forces buffered lines into the file before it is read.
    indexer->GetLog()->Flush(true);
    return ReadTestFile(folder.Join("logs/Indexer.log"));
  }
  template <class Condition>
  static bool WaitFor(Condition condition, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition is tested before the deadline, so one that turns true during the last 20 ms
    // sleep still counts as met.
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Declared before the indexer, so it is destroyed after it: members go in reverse order, and the
  // indexer needs its folder until its end.
  ScopedTestFolder folder;
  std::unique_ptr<CIndexerThread> indexer;
};

TEST_F(IndexerTest, QueueingTakesEmailFilesAndLeavesEveryOtherWithItsSender) {
  Make();
  // This file lies beside the test folder, not in it. The process id in its name keeps parallel
  // runs apart, and the test has to remove it itself at the end.
  WriteTestFile(folder.Join("../outside-" + std::to_string(getpid()) + ".eml"), "x");
  // The path is resolved so that it holds no ".."; the refusal then rests on where the file lies
  // and not on how its path is spelled.
  const std::string outside = fs::weakly_canonical(folder.Join("../outside-" + std::to_string(getpid()) + ".eml"));
  // The Source calls run while the table is built, so the three report.eml rows name one and the
  // same file. A taken name gets a number and the extension again: the second report.eml becomes
  // report.eml_0.eml, the third report.eml_1.eml.
  const struct {
    std::string source;
    int32_t result;
    std::string queued;  // the name in the queue folder, empty when the file stays
  } cases[] = {
      {Source("report.eml"), kQueueResultOk, "report.eml"},
      {Source("report.eml"), kQueueResultOk, "report.eml_0.eml"},
      {Source("report.eml"), kQueueResultOk, "report.eml_1.eml"},
      {Source("UPPER.EML"), kQueueResultOk, "UPPER.EML"},
      {Source("mail.qzml"), kQueueResultOk, "mail.qzml"},
      {Source("m.mime#frag"), kQueueResultOk, "m.mime#frag"},
      {Source("notes.txt"), kQueueResultUnsupported, ""},
      {Source("doc.xml"), kQueueResultUnsupported, ""},
      {Source("noextension"), kQueueResultUnsupported, ""},
      {Source("long.extension8"), kQueueResultUnsupported, ""},
      {folder.Join("in/missing.eml"), kQueueResultFailed, ""},
      {outside, kQueueResultFailed, ""},
  };
  int32_t expectedCount = 0;
  for (const auto& row : cases) {
    // The same name again and again: each comes with a new file.
    if (!row.queued.empty()) WriteTestFile(row.source, "text");
    // Both start at -1, a value no correct answer has, so an output that was never written fails
    // the checks below.
    int32_t count = -1;
    int64_t freeKB = -1;
    EXPECT_EQ(indexer->QueueDocumentFile(row.source.c_str(), nullptr, &count, &freeKB), row.result)
        << row.source;
    // The free space is reported for refused documents as well.
    EXPECT_GT(freeKB, 0) << row.source;
    if (row.queued.empty()) {
      // A refused file must still be with its sender; missing.eml is the one row whose file never
      // existed.
      EXPECT_EQ(fs::exists(row.source), row.source != folder.Join("in/missing.eml")) << row.source;
      continue;
    }
    // No job runs in this test, so the count grows by one for each accepted row and refused rows
    // add nothing.
    EXPECT_EQ(count, ++expectedCount) << row.source;
    EXPECT_FALSE(fs::exists(row.source)) << row.source;
    EXPECT_TRUE(fs::exists(Queue() + row.queued)) << row.queued;
  }
  EXPECT_EQ(Pending(), (std::vector<std::string>{Queue() + "report.eml", Queue() + "report.eml_0.eml",
                                                  Queue() + "report.eml_1.eml", Queue() + "UPPER.EML",
                                                  Queue() + "mail.qzml", Queue() + "m.mime#frag"}));
  fs::remove(outside);
}

TEST_F(IndexerTest, WithoutAnEmailIndexNoDocumentIsTaken) {
  Make(false);
  const std::string source = Source("a.eml");
  EXPECT_EQ(QueueFile(source), kQueueResultUnsupported);
  EXPECT_TRUE(fs::exists(source));
  // With no index object there is none that could be closed, so the answer is still 1.
  EXPECT_EQ(indexer->IndexesReady(), 1);
}

TEST_F(IndexerTest, QueuedFilesGoOnlyAfterTheCommitThatHoldsTheirDocuments) {
  Make();
  ASSERT_EQ(QueueFile(Source("a.eml", "alpha")), 0);
  // The test index rejects a document whose content begins like this one, which gives the failed
  // job between two good ones.
  ASSERT_EQ(QueueFile(Source("b.eml", "FAIL beta")), 0);
  ASSERT_EQ(QueueFile(Source("c.eml", "gamma")), 0);
  EXPECT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  EXPECT_EQ(indexer->RunNextJob(), kJobStateFailed);
  EXPECT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  EXPECT_EQ(indexer->RunNextJob(), kNoJobRan);
  // Indexed but not committed: the files still wait in the queue, and no other
  // connection sees the documents.
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) EXPECT_TRUE(fs::exists(Queue() + name)) << name;
  const std::string database = DocumentsDatabase(folder.Join("archive/emlindex/"));
  EXPECT_TRUE(Documents(database).empty());
  // Newest first, the reverse of the run order; the failed job is listed too.
  EXPECT_EQ(Done(), (std::vector<std::string>{Queue() + "c.eml", Queue() + "b.eml", Queue() + "a.eml"}));
  // Destruction makes the commit that RunNextJob did not. It releases the files of a.eml and
  // c.eml; b.eml was never indexed, so no commit holds it and its file stays.
  indexer.reset();
  EXPECT_EQ(Documents(database), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_FALSE(fs::exists(Queue() + "a.eml"));
  EXPECT_TRUE(fs::exists(Queue() + "b.eml"));
  EXPECT_FALSE(fs::exists(Queue() + "c.eml"));
  const std::string done = ReadTestFile(folder.Join("archive/joblistdone.xml"));
  EXPECT_EQ(JobsOf(done).size(), 3u);
  EXPECT_NE(done.find("nstatus=\"-5\" status=\"FAILED\""), std::string::npos) << done;
}

TEST_F(IndexerTest, TheThreadEmptiesTheHotFolderAndCommitsOnceWhenIdle) {
  Make();
  indexer->SetNice(0);
  fs::create_directories(folder.Join("hot"));
  WriteTestFile(folder.Join("hot/x.eml"), "x mail");
  WriteTestFile(folder.Join("hot/y.QZML"), "y mail");
  WriteTestFile(folder.Join("hot/z.txt"), "not mail");
  ASSERT_TRUE(indexer->SetHotFolder(folder.Join("hot").c_str()));
  ASSERT_EQ(indexer->Start(nullptr, 0), 1);
  const std::string database = DocumentsDatabase(folder.Join("archive/emlindex/"));
  // Documents sees committed documents only, so two of them mean that the commit is done. The
  // queued files are deleted after it, which is why the empty queue gets a wait of its own below.
  ASSERT_TRUE(WaitFor([&] { return Documents(database).size() == 2; }, 20000)) << LogText();
  EXPECT_TRUE(WaitFor([&] { return fs::is_empty(Queue()); }, 5000));
  EXPECT_TRUE(fs::exists(folder.Join("hot/z.txt")));
  EXPECT_FALSE(fs::exists(folder.Join("hot/x.eml")));
  // Later idle passes find nothing new to commit.
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs + 800));
  const std::string text = LogText();
  EXPECT_NE(text.find("Commit complete (2)"), std::string::npos) << text;
  // The search begins one character past the first hit, so it finds only a further commit.
  EXPECT_EQ(text.find("Commit complete", text.find("Commit complete (2)") + 1), std::string::npos)
      << text;
}

// A document queued while the idle thread rests (after the commit of its first idle pass)
// is indexed and committed at once, not when the rest is over.
TEST_F(IndexerTest, ADocumentQueuedWhileTheThreadRestsEndsTheRest) {
  // A rest far longer than the wait below: only the wake can end it in time.
  ASSERT_NO_FATAL_FAILURE(StartIdleThread(600000));
  ASSERT_EQ(QueueFile(Source("late.eml")), kQueueResultOk);
  const std::string database = DocumentsDatabase(folder.Join("archive/emlindex/"));
  // A queued file goes only after the commit that holds its document, so an empty queue lets the
  // database be checked without another wait.
  ASSERT_TRUE(WaitFor([&] { return fs::is_empty(Queue()); }, 20000)) << LogText();
  EXPECT_EQ(Documents(database).size(), 1u);
}

// Documents queued one at a time, 20 ms apart, for 2.5 s (as the archiver hands over mail
// that arrives steadily): they share a few commits instead of one each, and none waits
// much past a second for its commit.
TEST_F(IndexerTest, DocumentsThatTrickleInShareTheirCommits) {
  ASSERT_NO_FATAL_FAILURE(StartIdleThread());
  constexpr int kDocuments = 125;
  for (int number = 0; number < kDocuments; number++) {
    ASSERT_EQ(QueueFile(Source("t" + std::to_string(number) + ".eml")), kQueueResultOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WaitFor([&] { return fs::is_empty(Queue()); }, 20000)) << LogText();
  const std::string text = LogText();
  // Starts at -1 to cancel the "Commit complete (0)" that StartIdleThread waited for.
  int commits = -1;  // the one before the documents
  for (size_t at = text.find("Commit complete"); at != std::string::npos; at = text.find("Commit complete", at + 1)) {
    commits++;
  }
  // With a job every 20 ms the 100 ms idle wait keeps finding more work, so a commit falls due
  // only when the oldest document is 1000 ms old: two or three in 2.5 s. The upper bound, 125 / 10
  // = 12, leaves room for a slow machine.
  EXPECT_GE(commits, 2) << text;
  EXPECT_LE(commits, kDocuments / 10) << text;
}

TEST_F(IndexerTest, AHotFolderIsTakenInBatchesAndWhatWaitsThereSurvivesARestart) {
  constexpr int kFiles = 11;
  constexpr int32_t kLimit = 4;
  fs::create_directories(folder.Join("hot"));
  std::vector<std::string> contents;
  for (int n = 0; n < kFiles; n++) {
    contents.push_back("mail " + std::to_string(n));
    WriteTestFile(folder.Join("hot/m" + std::to_string(n) + ".eml"), contents.back());
  }
  auto waitingInHot = [&] {
    return std::distance(fs::directory_iterator(folder.Join("hot")), fs::directory_iterator());
  };
  const std::string database = DocumentsDatabase(folder.Join("archive/emlindex/"));
  bool restarted = false;
  // The pass limit, 110 for 11 files, turns a stalled indexer into a failed comparison below
  // instead of an endless loop.
  for (int pass = 0; pass < 10 * kFiles && Documents(database).size() < kFiles; pass++) {
    // The first start and the restart share this branch, so both run with the same settings.
    if (!indexer) {
      Make();
      // A pause other than 0 makes a pass run one job instead of a slice of many, so the lists can
      // be examined between jobs.
      indexer->SetNice(1);
      indexer->SetHotFolderQueueLimit(kLimit);
      ASSERT_TRUE(indexer->SetHotFolder(folder.Join("hot").c_str()));
    }
    ASSERT_EQ(indexer->RunOnce(), 1);
    // Never more jobs wait than the batch; the rest of the files wait where they were.
    const size_t pending = Pending().size();
    // A pass fills the queue up to 4 jobs and runs one, so at most 3 are left. The list on disk
    // may have been written before that job ran, hence the looser bound of 4 for it.
    EXPECT_LT(pending, static_cast<size_t>(kLimit)) << pass;
    EXPECT_LE(JobsOf(ReadTestFile(folder.Join("archive/joblisttodo.xml"))).size(),
              static_cast<size_t>(kLimit)) << pass;
    // The first pass takes 4 of the 11 files and leaves 7.
    if (pass == 0) EXPECT_EQ(waitingInHot(), kFiles - kLimit);
    // A restart with queued jobs and files still in the hot folder loses neither.
    if (!restarted && pending > 0 && waitingInHot() > 0 && pass > 2) {
      indexer.reset();
      restarted = true;
    }
  }
  // Without this check the test could pass although the restart never happened.
  EXPECT_TRUE(restarted);
  indexer.reset();
  std::vector<std::string> indexed = Documents(database);
  // The files are taken in directory order, which is not defined, so both sides are sorted as
  // strings. The comparison also catches a document indexed twice.
  std::sort(indexed.begin(), indexed.end());
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(indexed, contents);
  EXPECT_EQ(waitingInHot(), 0);
  EXPECT_TRUE(fs::is_empty(Queue()));
}

TEST_F(IndexerTest, AtStartTheListIsReconciledWithTheQueueFolder) {
  fs::create_directories(Queue());
  fs::create_directories(folder.Join("archive"));
  WriteTestFile(Queue() + "a.eml", "a");
  WriteTestFile(Queue() + "b.eml", "b");
  WriteTestFile(Queue() + "c.xml", "<c/>");
  WriteTestFile(Queue() + "d.txt", "d");
  // Builds a list line from a real job's attributes, so the stored format is the indexer's own.
  // The 12 is the length of attempts="0"; if that text were absent, replace would throw.
  auto add = [&](const std::string& path, int attempts) {
    CDocumentFileJob job(kIndexSelectorEmail, path.c_str(), true);
    std::string text = job.GetAttributes().GetTextOrEmpty();
    text.replace(text.find("attempts=\"0\""), 12, "attempts=\"" + std::to_string(attempts) + "\"");
    return "<job " + text + "/>\n";
  };
  CDeleteRecordsJob records(kIndexSelectorEmail, "4,5", ",");
  CMoveIndexJob escape(kIndexSelectorEmail, "/etc/");
  // Of these lines only the first a.eml and the delete job survive. The file of gone.eml does not
  // exist, the second a.eml is a duplicate, the move and passwd.eml lead outside the root folder,
  // and the broken line costs none of the good jobs.
  WriteTestFile(folder.Join("archive/joblisttodo.xml"),
                "<jobs>\n<count>6</count>\n<idcount>40</idcount>\n" + add(Queue() + "a.eml", 0) +
                    add(Queue() + "gone.eml", 0) + add(Queue() + "a.eml", 0) +
                    "<job " + records.GetAttributes().GetTextOrEmpty() + "/>\n" +
                    "<job " + escape.GetAttributes().GetTextOrEmpty() + "/>\n" +
                    "<job ntype=\"4\" broken\n" + add("/etc/passwd.eml", 0) + "</jobs>\n");
  Make();
  // b.eml lies in the queue folder without a job, so it gets one, placed after the loaded jobs.
  EXPECT_EQ(Pending(), (std::vector<std::string>{Queue() + "a.eml", "<DELETE RECORD>PENDING",
                                                  Queue() + "b.eml"}));
  const std::string text = LogText();
  EXPECT_NE(text.find("Skipping file '" + Queue() + "c.xml', unknown format"), std::string::npos) << text;
  EXPECT_NE(text.find("Skipping file '" + Queue() + "d.txt', unknown format"), std::string::npos) << text;
  // The next job is numbered after the stored id count, and the list on disk is the
  // reconciled one.
  ASSERT_EQ(QueueFile(Source("e.eml")), 0);
  CStr list;
  indexer->WriteTodoListXml(list);
  // The stored count is 40; b.eml took 41 at start and e.eml takes 42.
  EXPECT_NE(std::string(list.GetTextOrEmpty()).find("<idcount>42</idcount>"), std::string::npos);
  // Three jobs, without e.eml: the list was written at start, and a job that the queue folder can
  // restore does not force another write.
  EXPECT_EQ(JobsOf(ReadTestFile(folder.Join("archive/joblisttodo.xml"))).size(), 3u);
}

TEST_F(IndexerTest, AMissingListIsRebuiltFromTheQueueFolder) {
  fs::create_directories(Queue());
  WriteTestFile(Queue() + "a.eml", "a");
  WriteTestFile(Queue() + "b.xml", "<b/>");
  WriteTestFile(Queue() + "c.txt", "c");
  Make();
  EXPECT_EQ(Pending(), std::vector<std::string>{Queue() + "a.eml"});
  const std::string text = LogText();
  EXPECT_NE(text.find("XML Job list rebuilding..."), std::string::npos) << text;
  // The rebuilt list is on disk as soon as OnInit is done.
  EXPECT_EQ(JobsOf(ReadTestFile(folder.Join("archive/joblisttodo.xml"))),
            std::vector<std::string>{Queue() + "a.eml"});
}

TEST_F(IndexerTest, AJobAtItsTryLimitIsAbandonedWithItsFile) {
  fs::create_directories(Queue());
  WriteTestFile(Queue() + "poison.eml", "p");
  CDocumentFileJob job(kIndexSelectorEmail, (Queue() + "poison.eml").c_str(), true);
  // Each Begin counts one attempt, so the stored job arrives with 2, the try limit that Make sets.
  job.Begin(nullptr);
  job.Begin(nullptr);
  WriteTestFile(folder.Join("archive/joblisttodo.xml"),
                std::string("<jobs>\n<count>1</count>\n<idcount>1</idcount>\n<job ") +
                    job.GetAttributes().GetTextOrEmpty() + "/>\n</jobs>\n");
  Make();
  // A job was waiting, but it is abandoned instead of run, so the answer is that no job ran. Its
  // queued file goes without any commit.
  EXPECT_EQ(indexer->RunNextJob(), kNoJobRan);
  EXPECT_FALSE(fs::exists(Queue() + "poison.eml"));
  CStr done;
  indexer->WriteDoneListXml(done);
  EXPECT_NE(std::string(done.GetTextOrEmpty()).find("status=\"MAX ATTEMPTS\""), std::string::npos);
  // The emptied pending list leaves only its ".old" copy.
  indexer.reset();
  EXPECT_FALSE(fs::exists(folder.Join("archive/joblisttodo.xml")));
  EXPECT_TRUE(fs::exists(folder.Join("archive/joblisttodo.xml.old")));
}

TEST_F(IndexerTest, TheFinishedListKeepsTheNewestJobsUpToItsLimit) {
  Make(true, 3);
  for (const char* name : {"1.eml", "2.eml", "3.eml", "4.eml"}) {
    ASSERT_EQ(QueueFile(Source(name)), 0);
    ASSERT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  }
  // Four jobs with a limit of 3: 1.eml, the oldest, drops out.
  EXPECT_EQ(Done(), (std::vector<std::string>{Queue() + "4.eml", Queue() + "3.eml", Queue() + "2.eml"}));
  indexer.reset();
  Make(true, 3);
  // The new indexer reads the finished list back from disk in the same order.
  EXPECT_EQ(Done(), (std::vector<std::string>{Queue() + "4.eml", Queue() + "3.eml", Queue() + "2.eml"}));
  CStr current;
  indexer->WriteJobListXml(current);
  // With no job running the current job is written as an empty element.
  EXPECT_STREQ(current.GetTextOrEmpty(), "<job />\n");
}

TEST_F(IndexerTest, BothListsStayWellFormedWithHostileNamesAndTexts) {
  Make();
  // The bytes E9 and FC are not valid UTF-8 by themselves, and XML readers turn a raw tab in an
  // attribute into a space, so neither may reach the list unescaped.
  const char* names[] = {"quote\"d.eml", "amp&<lt>.eml", "caf\xE9 \xFC.eml", "tab\tx'.eml"};
  for (const char* name : names) ASSERT_EQ(QueueFile(Source(name)), 0) << name;
  // The answer is the job's place in the list counted from 0; the four files hold places 0 to 3.
  ASSERT_EQ(indexer->QueueJob(std::make_unique<CDeleteRecordsJob>(
                                  kIndexSelectorEmail, "1\" ntype=\"3\"&<x>\xE9", "\","),
                              nullptr),
            4);
  // Two jobs run and three stay, so each list ends up with hostile names in it.
  ASSERT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  ASSERT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  indexer.reset();
  for (const char* list : {"archive/joblisttodo.xml", "archive/joblistdone.xml"}) {
    const std::string path = folder.Join(list);
    ASSERT_TRUE(fs::exists(path)) << list;
    // The output is exactly "0" only when xmllint printed no complaint and ended with success; the
    // command must be installed.
    EXPECT_EQ(RunCommand("xmllint --noout '" + path + "' 2>&1; echo $?"), "0\n")
        << ReadTestFile(path);
  }
  Make();
  // Well-formed is not enough: after the reload the names must match byte for byte, or the jobs
  // would no longer find their files.
  EXPECT_EQ(Pending(), (std::vector<std::string>{Queue() + names[2], Queue() + names[3],
                                                  "<DELETE RECORD>PENDING"}));
}

TEST_F(IndexerTest, ABurstOfQueuedFilesWritesThePendingListOnlyAFewTimes) {
  Make();
  constexpr int kFiles = 10000;
  for (int n = 0; n < kFiles; n++) {
    ASSERT_EQ(QueueFile(Source("burst" + std::to_string(n) + ".eml", "b")), 0);
  }
  EXPECT_EQ(indexer->GetQueueCount(), kFiles);
  // Writes depend on the time that passes and not on the number of files, so 10000 jobs must cost
  // fewer than 30 of them.
  EXPECT_LT(indexer->GetTodoListWrites(), 30);
  indexer.reset();
  // The list written at destruction holds the whole burst, including jobs that no earlier write
  // covered.
  EXPECT_EQ(JobsOf(ReadTestFile(folder.Join("archive/joblisttodo.xml"))).size(),
            static_cast<size_t>(kFiles));
}

TEST_F(IndexerTest, RelocationMovesTheQueueTheListsAndThenTheIndex) {
  Make();
  ASSERT_EQ(QueueFile(Source("a.eml", "alpha")), 0);
  // a.eml is indexed but not committed when the relocation comes, so its document must survive the
  // move as well.
  ASSERT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  ASSERT_EQ(QueueFile(Source("b.eml", "beta")), 0);
  ASSERT_EQ(QueueFile(Source("c.eml", "gamma")), 0);
  const std::string moved = folder.Join("moved/");
  ASSERT_EQ(indexer->Relocate(moved.c_str(), (moved + "emlindex/").c_str(), "",
                              (moved + "indexqueue/").c_str()),
            1);
  EXPECT_EQ(std::string(indexer->GetQueueFolder()), moved + "indexqueue/");
  // The queue and the lists move at once, but the index moves by a job at the end of the list;
  // b.eml and c.eml are therefore indexed before it moves.
  EXPECT_EQ(Pending(), (std::vector<std::string>{moved + "indexqueue/b.eml", moved + "indexqueue/c.eml",
                                                  "<MOVE INDEX>PENDING"}));
  EXPECT_TRUE(fs::exists(moved + "joblisttodo.xml"));
  EXPECT_FALSE(fs::exists(folder.Join("archive/joblisttodo.xml")));
  EXPECT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  EXPECT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  EXPECT_EQ(indexer->RunNextJob(), kJobStateSuccess);
  EXPECT_EQ(std::string(indexer->GetEmailIndex()->GetFolder()), moved + "emlindex/");
  indexer.reset();
  // alpha, not yet committed when Relocate was called, is there along with the two documents
  // indexed after it.
  EXPECT_EQ(Documents(DocumentsDatabase(moved + "emlindex/")),
            (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_TRUE(fs::is_empty(moved + "indexqueue/"));
  // An unchanged folder moves nothing and queues no job.
  Make(true, 250, "moved/");
  ASSERT_EQ(indexer->Relocate(moved.c_str(), (moved + "emlindex/").c_str(), "",
                              (moved + "indexqueue/").c_str()),
            1);
  EXPECT_TRUE(Pending().empty());
}

}  // namespace
