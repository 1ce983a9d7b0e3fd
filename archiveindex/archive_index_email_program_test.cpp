// The built kovra indexing e-mails with its shipped settings: .eml files and the mail
// server's .qzml records dropped into its hot folder end as SUCCESS in joblistdone.xml and,
// after the commit, as rows of the e-mail database (with the debug copy of the file being
// indexed on); killed with SIGKILL again and again during an ingest, it still ends with
// every dropped e-mail in the database once, with its stored message, and a sound
// database; with files that cannot grow (a full disk) its commits fail, the e-mails wait
// in its queue and are committed once files grow again. "-rebuildindex" copies an index
// into a new one, with the mail a running kovra stores meanwhile, and a rebuild killed
// and run again into the same folder holds each mail once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/indexes/email_words_tokenizer.h"
#include "archiveindex/indexes/content_entry.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/testing/port_client.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/platform/child_process.h"
#include "shared/application/testing/report_program_checks.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/folder_object_queue.h"

namespace {

constexpr int32_t kIndexTimeoutMs = 30000;

// kovra with its e-mail index as shipped, taking mail from ./hot/ without a pause between
// jobs; extra settings ("[Section]\r\nname=value\r\n") follow. The hot folder and the
// folder where mails are made before they move in ("stage") are made too.
bool WriteIngestSettings(const ProgramUnderTest& program, const std::string& extra = "") {
  std::filesystem::create_directories(program.Path("hot"));
  std::filesystem::create_directories(program.Path("stage"));
  return WriteTestFile(program.Path(program.Name() + ".cfg"),
                       program.AdminSettings() +
                           "[Indexer]\r\ndir=./archive/\r\nhotfolder=./hot/\r\nnicejob=0\r\n" + extra);
}

using Rows = std::vector<std::vector<std::string>>;

// The rows of a query on a database kovra may be writing; nothing when it cannot be read.
Rows Query(const std::string& databasePath, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      RegisterEmailWordsTokenizer(db)) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int column = 0; column < sqlite3_column_count(statement); column++) {
          const unsigned char* text = sqlite3_column_text(statement, column);
          row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

int64_t EmailRows(const std::string& databasePath) {
  const Rows rows =
      Query(databasePath, "SELECT count(*) FROM tabEmail e JOIN tabEmailFT f ON f.rowid=e.uid");
  return rows.size() == 1 ? std::stoll(rows[0][0]) : -1;
}

// The stored message of every row of the database, decompressed; a row whose message is
// missing or does not decompress is a failure of the calling test.
std::multiset<std::string> StoredMessages(const std::string& indexFolder,
                                          const std::string& databasePath) {
  std::multiset<std::string> stored;
  CEmailIndex index;
  index.SetReadOnly(true);
  if (index.Open("emlindexer", indexFolder.c_str(), 0x8000000) != 0) {
    ADD_FAILURE() << "cannot open " << indexFolder << ": " << index.GetLastErrorText();
    return stored;
  }
  for (const std::vector<std::string>& row : Query(databasePath, "SELECT uidData FROM tabEmail")) {
    CContentEntry* entry = index.GetContent(std::stoull(row[0]));
    if (entry == nullptr) {
      ADD_FAILURE() << "no stored message at position " << row[0];
      continue;
    }
    CCompressedStr copy;
    copy.SetBytes(entry->GetContent()->GetLength(), entry->GetContent()->GetData());
    index.ReleaseContent(entry);
    EXPECT_EQ(copy.Decompress(), 0) << "position " << row[0];
    stored.insert(std::string(copy.GetData(), copy.GetLength()));
  }
  return stored;
}

// A record as the mail server's queue writes it, made beside the hot folder and moved in.
void DropQueuedEmail(const ProgramUnderTest& program, const std::string& name) {
  std::filesystem::create_directories(program.Path("stage"));
  CFolderObjectQueue queue("in", program.Path("stage").c_str(), 0);
  CQueuedEmail email;
  ASSERT_EQ(email.CreateInStore(&queue, "example.org", 1700000000), 0);
  ASSERT_EQ(email.GetRecordStream()->WriteText(
                "Message-ID: <q1@example.org>\r\nFrom: a@example.org\r\nSubject: queued\r\n\r\n"
                "body\r\n"),
            kStreamOk);
  ASSERT_EQ(email.AttachWrittenStream(nullptr), 0);
  email.SetSender("a@example.org");
  email.AddRecipient("envelope@example.net");
  ASSERT_EQ(email.WriteStoreFile(), 0);
  std::filesystem::rename(email.GetPath(), program.Path("hot/" + name));
}

// With the index port's debug copy on, the file being indexed is also copied to
// archive/emlindex/current.index.
TEST(ArchiveIndexEmailProgram, DroppedEmlAndQzmlFilesAreIndexedIntoTheEmailDatabase) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteIngestSettings(program, "[IndexServer]\r\ndebugcurrentindexfile=yes\r\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  std::filesystem::create_directories(program.Path("hot"));
  std::set<std::string> dropped;
  for (int number = 1; number <= 3; number++) {
    const std::string id = std::to_string(number);
    const std::string message = "Message-ID: <m" + id + "@example.org>\r\nFrom: a@example.org\r\n"
                                "To: b@example.org\r\nSubject: mail " + id + "\r\n\r\nbody\r\n";
    dropped.insert(message);
    ASSERT_TRUE(WriteTestFile(program.Path("hot/m" + id + ".eml"), message));
  }
  DropQueuedEmail(program, "q1.qzml");
  const std::string done = program.Path("archive/joblistdone.xml");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIndexTimeoutMs);
  size_t successes = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = ReadTestFile(done);
    successes = 0;
    for (size_t at = text.find("status=\"SUCCESS\""); at != std::string::npos;
         at = text.find("status=\"SUCCESS\"", at + 1)) {
      successes++;
    }
    if (successes == 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(successes, 4u) << ReadTestFile(done) << ReadTestFile(program.Path("logs/Indexer.log"));
  // The last file indexed: one of the messages, or the record with its message inside.
  const std::string copy = ReadTestFile(program.Path("archive/emlindex/current.index"));
  EXPECT_TRUE(dropped.count(copy) == 1 || copy.find("Subject: queued") != std::string::npos) << copy;

  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kIndexTimeoutMs));
  EXPECT_EQ(exit.code, 0);
  const std::string database = program.Path("archive/emlindex/indexdb/email.db");
  EXPECT_EQ(EmailRows(database), 4);
  // The record's envelope recipient is indexed beside its header addresses.
  EXPECT_EQ(Query(database, "SELECT count(*) FROM tabRcptAddr r JOIN tabEmailAddress a ON "
                            "a.uid=r.uidAddr WHERE a.szAddress='envelope@example.net'"),
            Rows({{"1"}}));
}

constexpr int kKillRounds = 20;
constexpr int kKillMails = 2000;

std::string KillMail(int number) {
  const std::string id = std::to_string(number);
  std::string body;
  for (int line = 0; line < 1 + number % 40; line++) {
    body += "line " + std::to_string(line) + " of mail " + id + " about kovra ingest\r\n";
  }
  return "Message-ID: <k" + id + "@kill.example>\r\nFrom: s" + std::to_string(number % 13) +
         "@example.org\r\nTo: r" + std::to_string(number % 7) + "@example.org\r\nSubject: kill " +
         id + "\r\n\r\n" + body;
}

// Each mail is made beside the hot folder and renamed in, so kovra never sees half a file.
void DropMails(const ProgramUnderTest& program, int first, int count,
               std::string (*mail)(int) = KillMail) {
  for (int number = first; number < first + count; number++) {
    const std::string name = "k" + std::to_string(number) + ".eml";
    ASSERT_TRUE(WriteTestFile(program.Path("stage/" + name), mail(number)));
    std::filesystem::rename(program.Path("stage/" + name), program.Path("hot/" + name));
  }
}

bool FolderIsEmpty(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_empty(folder, error) && !error;
}

TEST(ArchiveIndexEmailProgram, SigkillDuringAnIngestLosesAndDuplicatesNoEmail) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteIngestSettings(program));
  const uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  constexpr int perRound = kKillMails / kKillRounds;
  const std::string database = program.Path("archive/emlindex/indexdb/email.db");
  for (int round = 0; round < kKillRounds; round++) {
    // kovra commits what it indexed once its queue runs dry. Half the rounds kill it at any
    // moment of moving the hot folder, indexing and committing; the others just after a
    // commit, while it removes the indexed files and rewrites its job lists.
    const int64_t before = std::max<int64_t>(EmailRows(database), 0);
    DropMails(program, round * perRound, perRound);
    ASSERT_GT(program.Start(), 0);
    if (random() % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3000));
    } else {
      ASSERT_TRUE(WaitFor([&] { return EmailRows(database) > before; }))
          << "round " << round << "\n" << ReadTestFile(program.Path("logs/Indexer.log"));
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    }
    ASSERT_TRUE(program.Signal(SIGKILL));
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, kIndexTimeoutMs));
    ASSERT_FALSE(exit.exited) << "round " << round << ", seed " << seed << "\n"
                              << program.Output();
  }

  // Until it has started, kovra has no handler for SIGTERM yet.
  const size_t starts = program.CountInLog("Starting...");
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs, starts + 1)) << program.LogText();
  EXPECT_TRUE(WaitFor(
      [&] {
        return FolderIsEmpty(program.Path("hot")) &&
               FolderIsEmpty(program.Path("archive/indexqueue")) && EmailRows(database) >= kKillMails;
      },
      4 * kIndexTimeoutMs));
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kIndexTimeoutMs));
  EXPECT_EQ(exit.code, 0);

  EXPECT_EQ(Query(database, "PRAGMA integrity_check"), Rows({{"ok"}})) << "seed " << seed;
  EXPECT_EQ(Query(database, "PRAGMA foreign_key_check"), Rows()) << "seed " << seed;
  EXPECT_EQ(EmailRows(database), kKillMails) << "seed " << seed << "\n"
                                             << ReadTestFile(program.Path("logs/Indexer.log"));
  EXPECT_EQ(Query(database, "SELECT count(DISTINCT uidMsgID), count(DISTINCT uidData) FROM tabEmail"),
            Rows({{std::to_string(kKillMails), std::to_string(kKillMails)}}));

  // Every row's stored message is one of the dropped mails, byte for byte, and each once.
  const std::multiset<std::string> stored =
      StoredMessages(program.Path("archive/emlindex/"), database);
  std::multiset<std::string> dropped;
  for (int number = 0; number < kKillMails; number++) dropped.insert(KillMail(number));
  EXPECT_TRUE(stored == dropped) << "seed " << seed << ": " << stored.size() << " stored";
}

constexpr int kFullDiskFirstMails = 20;
constexpr int kFullDiskMails = 220;

// A mail of about 8 KB whose words are its own, so that every mail grows the full-text
// table.
std::string FullDiskMail(int number) {
  const std::string id = std::to_string(number);
  std::string body;
  for (int line = 0; line < 120; line++) {
    body += "word" + id + "x" + std::to_string(line) + " term" + std::to_string(number * 131 + line) +
            " archive line " + std::to_string(line) + " of mail " + id + " filling the disk\r\n";
  }
  return "Message-ID: <f" + id + "@full.example>\r\nFrom: f" + std::to_string(number % 5) +
         "@example.org\r\nTo: r@example.org\r\nSubject: full " + id + "\r\n\r\n" + body;
}

size_t FilesIn(const std::string& folder) {
  std::error_code error;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    count++;
  }
  return count;
}

// The e-mail count of the index port's info report, -1 without one.
int64_t InfoEmailCount(const ProgramUnderTest& program) {
  const std::string body = GetFromPort(program, program.IndexPort(), "/?action=info", {}, false).body;
  const std::string start = "<emails count=\"";
  const size_t at = body.find(start);
  return at == std::string::npos ? -1 : std::stoll(body.substr(at + start.size()));
}

// kovra started through a shell that ignores SIGXFSZ, so that a write past the file size
// limit fails as a write to a full disk does instead of ending the process.
int StartWithFileSizeSignalIgnored(ProgramUnderTest& program) {
  return program.StartCommand({"/bin/sh", "-c", "trap '' XFSZ; exec \"$0\"", program.Path(program.Name())});
}

bool LimitFileSize(int pid, rlim_t bytes) {
  const struct rlimit limit {bytes, RLIM_INFINITY};
  return prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// Files can grow no more while a batch is indexed (the file size limit stands in for a
// full disk): the commit fails, and every acknowledged e-mail is either committed or
// still in the queue folder, and the index port counts only the committed ones. Once
// files can grow again, kovra commits them without a restart, each once and byte-right.
TEST(ArchiveIndexEmailProgram, ACommitThatCannotBeWrittenKeepsItsEmailsUntilItSucceeds) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteIngestSettings(program));
  const int pid = StartWithFileSizeSignalIgnored(program);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  const std::string database = program.Path("archive/emlindex/indexdb/email.db");
  const std::string queue = program.Path("archive/indexqueue");
  const std::string indexerLog = program.Path("logs/Indexer.log");

  DropMails(program, 0, kFullDiskFirstMails, FullDiskMail);
  ASSERT_TRUE(WaitFor([&] { return EmailRows(database) == kFullDiskFirstMails && FolderIsEmpty(queue); }))
      << ReadTestFile(indexerLog);
  EXPECT_TRUE(WaitFor([&] { return InfoEmailCount(program) == kFullDiskFirstMails; }));

  // Room for the logs and job lists of the batch, far too little for its e-mails.
  const rlim_t limit = std::filesystem::file_size(database) + 96 * 1024;
  ASSERT_TRUE(LimitFileSize(pid, limit));
  DropMails(program, kFullDiskFirstMails, kFullDiskMails - kFullDiskFirstMails, FullDiskMail);
  ASSERT_TRUE(WaitFor(
      [&] {
        return FolderIsEmpty(program.Path("hot")) &&
               (FolderIsEmpty(queue) || ReadTestFile(indexerLog).find("Commit failed") != std::string::npos);
      },
      4 * kIndexTimeoutMs))
      << ReadTestFile(indexerLog);
  const int64_t committed = EmailRows(database);
  EXPECT_EQ(committed + static_cast<int64_t>(FilesIn(queue)), kFullDiskMails)
      << committed << " committed\n" << ReadTestFile(indexerLog);
  EXPECT_EQ(InfoEmailCount(program), committed);
  // The retry, after a pause, fails as well and loses nothing either.
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = ReadTestFile(indexerLog);
    const size_t first = log.find("Commit failed");
    return first != std::string::npos && log.find("Commit failed", first + 1) != std::string::npos;
  })) << ReadTestFile(indexerLog);
  EXPECT_EQ(EmailRows(database) + static_cast<int64_t>(FilesIn(queue)), kFullDiskMails);

  ASSERT_TRUE(LimitFileSize(pid, RLIM_INFINITY));
  EXPECT_TRUE(WaitFor([&] { return EmailRows(database) == kFullDiskMails && FolderIsEmpty(queue); },
                      4 * kIndexTimeoutMs))
      << EmailRows(database) << " committed\n" << ReadTestFile(indexerLog);
  EXPECT_TRUE(WaitFor([&] { return InfoEmailCount(program) == kFullDiskMails; }));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ChildExit exit;
  ASSERT_TRUE(WaitChild(pid, kIndexTimeoutMs, &exit));
  EXPECT_EQ(exit.code, 0);

  EXPECT_EQ(Query(database, "PRAGMA integrity_check"), Rows({{"ok"}}));
  const std::multiset<std::string> stored = StoredMessages(program.Path("archive/emlindex/"), database);
  std::multiset<std::string> dropped;
  for (int number = 0; number < kFullDiskMails; number++) dropped.insert(FullDiskMail(number));
  EXPECT_TRUE(stored == dropped) << stored.size() << " stored";
}

// The stored messages of an index written by the test itself, committed.
std::multiset<std::string> MakeIndex(const ProgramUnderTest& program, const std::string& folder, int mails) {
  std::multiset<std::string> originals;
  CEmailIndex index;
  if (index.Open("emlindexer", program.Path(folder + "/emlindex").c_str(), 0x800000) != 0) {
    ADD_FAILURE() << index.GetLastErrorText();
    return originals;
  }
  for (int number = 0; number < mails; number++) {
    const std::string path = program.Path("m" + std::to_string(number) + ".eml");
    EXPECT_TRUE(WriteTestFile(path, KillMail(number)));
    EXPECT_EQ(index.AddFile(path.c_str(), nullptr, nullptr), 0) << index.GetLastErrorText();
    originals.insert(KillMail(number));
  }
  index.Commit();
  return originals;
}

// The entries of an index's message store as of its last commit (its header's count).
uint32_t CommittedStoreEntries(const std::string& storeFolder) {
  const std::string header = ReadTestFile(EntryStoreHeaderPath(storeFolder, kEmailStoreName));
  if (header.size() < 12) return 0;
  uint32_t count = 0;
  for (int at = 11; at >= 8; at--) count = count << 8 | static_cast<unsigned char>(header[at]);
  return count;
}

int SpawnRebuild(ProgramUnderTest& program, const std::string& target, const std::string& source, int niceMs) {
  return program.StartCommand({program.Path(program.Name()), "-rebuildindex", "-index", target, "-merge", source,
                               "-nice", std::to_string(niceMs)});
}

}  // namespace

// "-rebuildindex" copies every stored message of an index into a new one, in the calling
// process; without a target folder it refuses and ends with a failure status.
TEST(ArchiveIndexEmailProgram, RebuildIndexCopiesEveryStoredMessageIntoANewIndex) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  RegisterEmailObjectType();
  const std::multiset<std::string> originals = MakeIndex(program, "old", 5);

  ChildExit refused = program.RunToEnd(kIndexTimeoutMs, {"-rebuildindex", "-merge", "old"});
  EXPECT_TRUE(refused.exited);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(program.Output().find("-rebuildindex needs -index"), std::string::npos)
      << program.Output();

  ChildExit rebuilt = program.RunToEnd(
      kIndexTimeoutMs, {"-REBUILDINDEX", "-index", "new", "-merge", "old", "-nice", "0"});
  EXPECT_TRUE(rebuilt.exited);
  EXPECT_EQ(rebuilt.code, 0) << program.Output();
  const std::string database = program.Path("new/emlindex/indexdb/email.db");
  EXPECT_EQ(EmailRows(database), 5) << program.Output();
  EXPECT_EQ(Query(database, "PRAGMA integrity_check"), Rows({{"ok"}}));
  const std::multiset<std::string> copied =
      StoredMessages(program.Path("new/emlindex/"), database);
  EXPECT_TRUE(copied == originals) << copied.size() << " copied";
  // The source index is only read.
  EXPECT_EQ(EmailRows(program.Path("old/emlindex/indexdb/email.db")), 5);
}

// A rebuild from an index that nobody may write (a snapshot or a backup mounted read-only)
// copies every stored message and changes nothing of the source. The source folder is
// bound read-only in a mount namespace of the rebuild's own, which refuses root's writes
// as well (file modes do not); a machine where that cannot be made fails the test.
TEST(ArchiveIndexEmailProgram, RebuildFromAReadOnlyIndexCopiesEveryStoredMessage) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  RegisterEmailObjectType();
  const std::multiset<std::string> originals = MakeIndex(program, "old", 5);
  const std::map<std::string, std::string> before = FilesBelow(program.Path("old"));
  static const char kReadOnlyThenRun[] =
      "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 90\n"
      "if touch \"$1/probe\" 2>/dev/null; then exit 91; fi\n"
      "shift; exec \"$@\"\n";
  const ProgramRun run =
      RunProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", kReadOnlyThenRun, "sh",
                  program.Path("old"), program.Path(program.Name()), "-rebuildindex", "-index", "new", "-merge",
                  "old", "-nice", "0"},
                 4 * kIndexTimeoutMs);
  ASSERT_NE(run.exitCode, 90) << "the source could not be bound read-only: " << run.errors;
  ASSERT_NE(run.exitCode, 91) << "the read-only binding took a write";
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  const std::string database = program.Path("new/emlindex/indexdb/email.db");
  EXPECT_EQ(EmailRows(database), 5) << run.output << run.errors;
  EXPECT_TRUE(StoredMessages(program.Path("new/emlindex/"), database) == originals);
  EXPECT_TRUE(FilesBelow(program.Path("old")) == before) << "the source was changed";
}

// A rebuild beside the running kovra that stores the archive meanwhile: the mails handed
// over while the rebuild copies are in the new index when it ends. The rebuild's first
// pass is slowed (-nice) so that they are stored before it ends; whether they were is
// told by the rebuild's progress file, which its first commit writes: a run whose first
// pass ended before they were stored is not judged, and the next is slower.
TEST(ArchiveIndexEmailProgram, MailStoredDuringARebuildIsInTheRebuiltIndex) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteIngestSettings(program));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  const std::string source = program.Path("archive/emlindex/indexdb/email.db");
  constexpr int kBefore = 30;
  constexpr int kDuring = 5;
  DropMails(program, 0, kBefore);
  ASSERT_TRUE(WaitFor([&] { return EmailRows(source) == kBefore; }, 4 * kIndexTimeoutMs));
  int stored = kBefore;
  bool judged = false;
  for (int niceMs = 100; niceMs <= 6400 && !judged; niceMs *= 4) {
    const std::string target = "new" + std::to_string(niceMs);
    const int rebuild = SpawnRebuild(program, target, "archive", niceMs);
    ASSERT_GT(rebuild, 0);
    DropMails(program, stored, kDuring);
    stored += kDuring;
    ASSERT_TRUE(WaitFor([&] { return EmailRows(source) == stored; }, 4 * kIndexTimeoutMs));
    judged = !std::filesystem::exists(program.Path(target + "/emlindex/indexdb/rebuild.dat"));
    ChildExit exit;
    ASSERT_TRUE(WaitChild(rebuild, 4 * kIndexTimeoutMs + stored * niceMs * 2, &exit));
    if (!judged) continue;
    EXPECT_EQ(exit.code, 0);
    const std::string database = program.Path(target + "/emlindex/indexdb/email.db");
    EXPECT_EQ(EmailRows(database), stored) << "nice " << niceMs;
    std::multiset<std::string> dropped;
    for (int number = 0; number < stored; number++) dropped.insert(KillMail(number));
    const std::multiset<std::string> copied = StoredMessages(program.Path(target + "/emlindex/"), database);
    EXPECT_TRUE(copied == dropped) << copied.size() << " copied of " << stored;
  }
  EXPECT_TRUE(judged) << "every rebuild ended before the mails handed over were stored";
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kIndexTimeoutMs));
}

// A rebuild killed with SIGKILL after its first commits and run again into the same folder
// goes on where it was and ends with each mail of the source once, stored byte for byte.
TEST(ArchiveIndexEmailProgram, AKilledRebuildRunAgainHoldsEachMailOnce) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  RegisterEmailObjectType();
  constexpr int kMails = 700;
  const std::multiset<std::string> originals = MakeIndex(program, "old", kMails);
  const uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  const int rebuild = SpawnRebuild(program, "new", "old", 5);
  ASSERT_GT(rebuild, 0);
  // Killed after its first commit (250 mails), at a moment of the next ones.
  ASSERT_TRUE(WaitFor([&] { return CommittedStoreEntries(program.Path("new/emlindex/store/")) >= 250; },
                      4 * kIndexTimeoutMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(random() % 2500));
  ASSERT_EQ(kill(rebuild, SIGKILL), 0);
  ChildExit killed;
  ASSERT_TRUE(WaitChild(rebuild, kIndexTimeoutMs, &killed));

  ChildExit resumed =
      program.RunToEnd(4 * kIndexTimeoutMs, {"-rebuildindex", "-index", "new", "-merge", "old", "-nice", "0"});
  EXPECT_TRUE(resumed.exited);
  EXPECT_EQ(resumed.code, 0) << program.Output();
  const std::string database = program.Path("new/emlindex/indexdb/email.db");
  EXPECT_EQ(Query(database, "PRAGMA integrity_check"), Rows({{"ok"}}));
  EXPECT_EQ(Query(database, "SELECT count(*), count(DISTINCT uidMsgID), count(DISTINCT uidData) FROM tabEmail"),
            Rows({{std::to_string(kMails), std::to_string(kMails), std::to_string(kMails)}}))
      << "seed " << seed;
  const std::multiset<std::string> copied = StoredMessages(program.Path("new/emlindex/"), database);
  EXPECT_TRUE(copied == originals) << "seed " << seed << ": " << copied.size() << " copied";
}
