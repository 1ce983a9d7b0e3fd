// The indexer with the real e-mail index, whose read-ahead thread prepares the next job's
// file while the current job is stored: every e-mail ends up stored once, in the order of
// the jobs, with the content its file had when its job ran, whatever the read-ahead met
// (a file gone before its job, a file replaced after it was read ahead, a job of another
// kind in between, a duplicate); and the index adds the files it is given in that order,
// not in the order they were read ahead, each as it is when it is added.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archiveindex/indexer/index_jobs.h"
#include "archiveindex/indexer/indexer_thread.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/email_words_tokenizer.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_folder.h"

namespace {

namespace fs = std::filesystem;

// Subject and stored message of every e-mail, in uid order.
std::vector<std::string> StoredEmails(CEmailIndex& index) {
  std::vector<std::string> emails;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(index.GetDatabasePath(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_TRUE(RegisterEmailWordsTokenizer(db));
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT f.szSubj, e.uidData FROM tabEmail e JOIN tabEmailFT f ON "
                               "f.rowid=e.uid ORDER BY e.uid",
                               -1, &statement, nullptr),
            SQLITE_OK);
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    CContentEntry* entry = index.GetContent(static_cast<uint64_t>(sqlite3_column_int64(statement, 1)));
    CCompressedStr message;
    if (entry != nullptr && entry->GetContent() != nullptr) {
      message.SetBytes(entry->GetContent()->GetLength(), entry->GetContent()->GetData());
    }
    row += message.Decompress() == 0 ? " | " + std::string(message.GetData(), message.GetLength()) : " | ?";
    emails.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return emails;
}

// Waits (with a deadline) until the index holds the file read ahead.
bool WaitUntilReadAhead(CEmailIndex& index, const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (index.GetReadAhead() == nullptr || !index.GetReadAhead()->IsPrepared(path.c_str())) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The file replaced by another of the same length, as a writer replaces it.
void Replace(const std::string& path, const std::string& text) {
  WriteTestFile(path + ".new", text);
  std::filesystem::rename(path + ".new", path);
}

class IndexerReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    SetLogFolder(folder.Join("logs").c_str());
    fs::create_directories(folder.Join("in"));
    fs::create_directories(folder.Join("logs"));
  }
  void TearDown() override {
    indexer.reset();
    SetLogFolder(nullptr);
  }
  static std::string Message(const std::string& id, const std::string& subject) {
    return "Message-ID: <" + id + "@x>\r\nFrom: a@x.org\r\nTo: b@x.org\r\nSubject: " + subject +
           "\r\n\r\nbody of " + subject + "\r\n";
  }
  std::string Source(int n, const std::string& text) {
    const std::string path = folder.Join("in/m" + std::to_string(n) + ".eml");
    WriteTestFile(path, text);
    return path;
  }

  ScopedTestFolder folder;
  std::unique_ptr<CIndexerThread> indexer;
};

TEST_F(IndexerReadAheadTest, EveryEmailIsStoredOnceInJobOrderWithTheContentItsFileHadThen) {
  indexer = std::make_unique<CIndexerThread>();
  indexer->SetRootFolder(folder.Path().c_str());
  indexer->Setup(folder.Join("archive/").c_str(), folder.Join("archive/emlindex/").c_str(), "",
                 folder.Join("archive/indexqueue/").c_str(), 2, 250);
  indexer->CreateIndexes(std::make_unique<CEmailIndex>());
  indexer->OnInit();
  auto& index = static_cast<CEmailIndex&>(*indexer->GetEmailIndex());
  ASSERT_TRUE(index.IsOpen());

  constexpr int kMails = 24;
  constexpr int kGone = 3;       // its file is gone before its job runs
  constexpr int kDuplicate = 6;  // the Message-ID of mail 2 again
  constexpr int kReplaced = 12;  // replaced after the read-ahead may have read it
  constexpr int kAfterOther = 10;  // a job of another kind runs before it
  std::vector<std::string> queued;
  for (int n = 0; n < kMails; n++) {
    if (n == kAfterOther) {
      indexer->QueueJob(std::make_unique<CDeleteRecordsJob>(kIndexSelectorEmail, "999", ","), nullptr);
    }
    const std::string id = n == kDuplicate ? "m2" : "m" + std::to_string(n);
    const std::string source = Source(n, Message(id, "mail " + std::to_string(n) + " first"));
    ASSERT_EQ(indexer->QueueDocumentFile(source.c_str(), nullptr, nullptr, nullptr), kQueueResultOk);
    queued.push_back(folder.Join("archive/indexqueue/m" + std::to_string(n) + ".eml"));
  }
  fs::remove(queued[kGone]);

  std::vector<std::string> expected;
  for (int n = 0; n < kMails; n++) {
    const std::string subject = "mail " + std::to_string(n) + (n == kReplaced ? " later" : " first");
    if (n != kGone && n != kDuplicate) expected.push_back(subject + " | " + Message("m" + std::to_string(n), subject));
  }
  int runs = 0;
  for (int32_t result = 0; result != kNoJobRan; runs++) {
    result = indexer->RunNextJob();
    // Job kReplaced (the other kind's job counts) ran mail 11 and asked the read-ahead for
    // mail 12.
    if (runs == kReplaced) {
      ASSERT_TRUE(WaitUntilReadAhead(index, queued[kReplaced]));
      Replace(queued[kReplaced], Message("m12", "mail 12 later"));
    }
  }
  EXPECT_EQ(runs, kMails + 2);  // every job, the other kind's too, and the empty answer
  index.Commit();
  EXPECT_EQ(StoredEmails(index), expected);
}

TEST_F(IndexerReadAheadTest, TheIndexAddsWhatItIsGivenInThatOrderWhateverWasReadAhead) {
  CEmailIndex index;
  ASSERT_EQ(index.Open("emlindexer", folder.Join("emlindex").c_str(), kIndexMaxSize), 0);
  std::vector<std::string> paths;
  for (int n = 0; n < 8; n++) {
    paths.push_back(Source(n, Message("m" + std::to_string(n), "mail " + std::to_string(n) + " first")));
  }
  const struct {
    std::vector<int> readAhead;  // asked for before the add
    int added;
    bool replaced;  // the file is replaced once it was read ahead, before its add
  } steps[] = {{{0, 1}, 1, false}, {{2}, 0, false}, {{3, 4, 5}, 5, false}, {{}, 2, false},
               {{6}, 4, false},    {{3}, 3, true},  {{6, 7}, 6, true},     {{}, 7, false}};
  std::vector<std::string> expected;
  for (const auto& step : steps) {
    for (int n : step.readAhead) index.ReadAhead(paths[n].c_str());
    // Everything asked for is read ahead before the add, so that each add meets it.
    for (int n : step.readAhead) ASSERT_TRUE(WaitUntilReadAhead(index, paths[n])) << n;
    std::string subject = "mail " + std::to_string(step.added) + " first";
    if (step.replaced) {
      subject = "mail " + std::to_string(step.added) + " later";
      Replace(paths[step.added], Message("m" + std::to_string(step.added), subject));
    }
    int32_t count = 0;
    ASSERT_EQ(index.AddFile(paths[step.added].c_str(), nullptr, &count), 0) << subject;
    expected.push_back(subject + " | " + Message("m" + std::to_string(step.added), subject));
  }
  // A file gone after it was read ahead fails as a missing file does.
  const std::string gone = Source(8, Message("m8", "mail 8 first"));
  index.ReadAhead(gone.c_str());
  ASSERT_TRUE(WaitUntilReadAhead(index, gone));
  fs::remove(gone);
  int32_t count = 0;
  EXPECT_EQ(index.AddFile(gone.c_str(), nullptr, &count), kEmailIndexFileFailed);
  EXPECT_STREQ(index.GetLastErrorText(), "Couldn't open file");
  index.Commit();
  EXPECT_EQ(StoredEmails(index), expected);
}

}  // namespace
