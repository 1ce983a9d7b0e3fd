// The IMAP connection against a scripted server, for what a real one does not do on
// demand: replies and literals that arrive in pieces, the IDLE limit and the polling of a
// server without IDLE, both on a clock the test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/imap_connection.h"
#include "mailserver/retrieval/testing/run_client.h"
#include "mailserver/retrieval/testing/scripted_mail_peer.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/time/cached_clock.h"

namespace {

std::atomic<TimeValue> testNow{1700000000};
TimeValue TestClock() { return testNow.load(); }

// Moves the test clock; the thread's cached clock reads its source only every 32nd call,
// so it is read until it shows the new time.
void AdvanceClock(TimeValue seconds) {
  testNow += seconds;
  for (int call = 0; call < 32 && GetCachedTime() != testNow.load(); ++call) {
  }
}

class MessageManager : public CEmailProtClientManager {
 public:
  int32_t DeliverMessage(const char*, const char*, const char*, CEmlUIDMsg* entry, std::unique_ptr<CEmail>& email,
                         const char*, const char*) override {
    uids.push_back(entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : "");
    CStr raw;
    if (CByteStream* stream = email->GetStream()) {
      stream->Rewind();
      stream->ReadAll(raw);
    }
    messages.push_back(raw.GetTextOrEmpty());
    return 0;
  }
  void ReportJobError(const char*, const char*, CEmlJob* job) override {
    errors.push_back(std::to_string(job->error) + " " + job->errorText.GetTextOrEmpty());
  }
  void OnIdleStarted(const char*, const char*, CEmlJob*) override { ++idleStarts; }
  // With fullDisk, no record can be written.
  std::unique_ptr<CByteStream> GetStoreRecord(const char*) override {
    class FailingStream : public CMemoryStream {
     public:
      int32_t Write(int32_t, const void*) override { return kStreamWriteFailed; }
      using CMemoryStream::Write;
    };
    auto stream = fullDisk ? std::make_unique<FailingStream>() : std::make_unique<CMemoryStream>();
    stream->Open(3);
    return stream;
  }

  std::vector<std::string> uids;
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  int idleStarts = 0;
  bool fullDisk = false;
};

class ImapScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testNow = 1700000000;
    SetCachedClockSource(TestClock);
    AdvanceClock(0);
  }
  void TearDown() override { SetCachedClockSource(nullptr); }

  void StartPeer(const std::string& script) { ASSERT_TRUE(peer.Start("tagged=1\n" + script)) << peer.Failure(); }

  CIMAPJob* NewJob() {
    auto* job = new CIMAPJob(&manager, "acct", nullptr);
    job->endpoint.Set("127.0.0.1", peer.Port(), 0);
    job->login.Set(0, "alice", "pw", 0, nullptr);
    job->allowPlainLogin = 1;
    return job;
  }

  bool RunUntil(const std::function<bool()>& until, int milliseconds = 15000) {
    return RunClient(client, milliseconds, until);
  }
  void Queue(CIMAPJob* job) {
    CEmlJob* queued = job;
    client.QueueJob(&queued);
  }
  // Keeps the client running for a while, as time passes on the test's clock only.
  void RunFor(int milliseconds) { RunUntil([] { return false; }, milliseconds); }

  ScriptedMailPeer peer;
  MessageManager manager;
  CIMAPClient client{&manager, nullptr};
};

TEST_F(ImapScriptedTest, RepliesAndLiteralsSplitAcrossReads) {
  // Each literal is 28 bytes once its line ends are CR LF.
  StartPeer(
      "CAPABILITY=* CAPABILITY IMAP4rev1\\n{tag} OK done\n"
      "SELECT=* 2 EXISTS\\n* OK [UIDVALIDITY 9]\\n{tag}| OK [READ-WRITE] SELECT done\n"
      "UID FETCH 1:*=* 1 FETCH (UID 7 FLAGS ())\\n* 2 FE|TCH (UID 8 FLAGS (\\Seen))\\n{tag} O|K done\n"
      "UID FETCH 7=* 1 FETCH (UID 7 BODY[] {28}\\nSubject: sp|lit\\n\\nbody one\\n)\\n{tag}| OK done\n"
      "UID FETCH 8=* 2 FETCH (UID 8 BODY[] {28}|\\nSubject: split\\n\\nbody two\\n)|\\n{tag} OK done\n");
  CIMAPJob* job = NewJob();
  job->AddFolderFetchOps("INBOX", nullptr, kActionKeep, false, false);
  job->AddClosingOp();
  Queue(job);
  ASSERT_TRUE(RunUntil([] { return false; }));
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
  ASSERT_EQ(manager.uids, (std::vector<std::string>{"7", "8"}));
  EXPECT_EQ(manager.messages[0], "Subject: split\r\n\r\nbody one\r\n");
  EXPECT_EQ(manager.messages[1], "Subject: split\r\n\r\nbody two\r\n");
}

TEST_F(ImapScriptedTest, MessageWhoseRecordCannotBeWrittenIsNeitherDeliveredNorDeleted) {
  StartPeer(
      "CAPABILITY=* CAPABILITY IMAP4rev1\\n{tag} OK done\n"
      "SELECT=* 1 EXISTS\\n{tag} OK done\n"
      "UID FETCH 1:*=* 1 FETCH (UID 7 FLAGS ())\\n{tag} OK done\n"
      "UID FETCH 7=* 1 FETCH (UID 7 BODY[] {28}\\nSubject: split\\n\\nbody one\\n)\\n{tag} OK done\n");
  manager.fullDisk = true;
  CIMAPJob* job = NewJob();
  job->AddFolderFetchOps("INBOX", nullptr, kActionDelete, false, false);
  job->AddClosingOp();
  Queue(job);
  ASSERT_TRUE(RunUntil([] { return false; }));
  EXPECT_TRUE(manager.uids.empty());
  EXPECT_EQ(peer.CountContaining("STORE"), 0) << peer.Commands();
  EXPECT_EQ(peer.CountContaining("EXPUNGE"), 1) << peer.Commands();  // the folder's, of nothing flagged
  ASSERT_FALSE(manager.errors.empty());
  EXPECT_NE(manager.errors[0].find("Message not received"), std::string::npos) << manager.errors[0];
}

TEST_F(ImapScriptedTest, IdleEndsAtItsLimit) {
  StartPeer(
      "CAPABILITY=* CAPABILITY IMAP4rev1 IDLE\\n{tag} OK done\n"
      "SELECT=* 1 EXISTS\\n{tag} OK done\n"
      "IDLE=+ idling\n"
      "DONE={tag} OK IDLE done\n");
  CIMAPJob* job = NewJob();
  job->AddIdleOps("INBOX", kNotifyNone);
  job->AddClosingOp();
  Queue(job);
  ASSERT_TRUE(RunUntil([this] { return manager.idleStarts > 0; }));
  ASSERT_EQ(manager.idleStarts, 1);
  // Just short of the limit the connection keeps idling.
  AdvanceClock(CIMAPConnection::kIdleLimitSeconds - 1);
  RunFor(400);
  EXPECT_EQ(peer.CountContaining("DONE"), 0);
  EXPECT_TRUE(client.HasJobs());
  AdvanceClock(2);
  ASSERT_TRUE(RunUntil([] { return false; }));
  EXPECT_FALSE(client.HasJobs());
  EXPECT_EQ(peer.CountContaining("DONE"), 1);
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
}

TEST_F(ImapScriptedTest, RefusedSelectBeforeIdleSendsNoDone) {
  StartPeer(
      "CAPABILITY=* CAPABILITY IMAP4rev1 IDLE\\n{tag} OK done\n"
      "SELECT={tag} NO no such folder\n"
      "DONE={tag} OK IDLE done\n");
  CIMAPJob* job = NewJob();
  job->AddIdleOps("Missing", kNotifyNone);
  Queue(job);
  ASSERT_TRUE(RunUntil([] { return false; }));
  EXPECT_FALSE(client.HasJobs());
  EXPECT_EQ(manager.idleStarts, 0);
  EXPECT_EQ(peer.CountContaining("IDLE"), 0) << peer.Commands();
  EXPECT_EQ(peer.CountContaining("DONE"), 0) << peer.Commands();
  ASSERT_FALSE(manager.errors.empty());
  EXPECT_NE(manager.errors[0].find("no such folder"), std::string::npos) << manager.errors[0];
}

// A job that keeps topping up its uploads, as a push job does while e-mails keep coming.
class ToppingUpJob : public CIMAPJob {
 public:
  ToppingUpJob(CEmailProtClientManager* manager, int total) : CIMAPJob(manager, "acct", nullptr), left(total) {
    appendWindow = 16;
    dropsFinishedOps = true;
  }
  bool AddUploadsAhead() override {
    // At most 32 uploads ahead of the current op, as a push job holds a bounded number.
    if (left == 0 || GetOpCount() - currentOp >= 32) return false;
    return AddOpsBeforeIdle([this] {
      for (int added = 0; added < 8 && left > 0; ++added, --left) {
        AddAppendOp("INBOX", nullptr, nullptr, message.GetLength(), &message, kNotifyNone);
      }
    });
  }
  int left;
  int mostOps = 0;
  CMemoryStream message;
};

TEST_F(ImapScriptedTest, LongPushJobDropsTheOpsItFinished) {
  StartPeer("CAPABILITY=* CAPABILITY IMAP4rev1 IDLE LITERAL+\\n{tag} OK done\n"
            "IDLE=+ idling\n");
  constexpr int kEmails = 400;
  auto* job = new ToppingUpJob(&manager, kEmails);
  job->message.Open(3);
  static constexpr char kMessage[] = "Subject: one\r\n\r\nbody\r\n";
  job->message.Write(sizeof kMessage - 1, kMessage);
  job->endpoint.Set("127.0.0.1", peer.Port(), 0);
  job->login.Set(0, "alice", "pw", 0, nullptr);
  job->allowPlainLogin = 1;
  job->AddAppendOp("INBOX", nullptr, nullptr, job->message.GetLength(), &job->message, kNotifyNone);
  job->left--;
  job->AddIdleOps("INBOX", kNotifyNone);
  Queue(job);
  ASSERT_TRUE(RunUntil([&] {
    job->mostOps = std::max(job->mostOps, job->GetOpCount());
    return manager.idleStarts > 0;
  }));
  EXPECT_EQ(peer.CountContaining("APPEND"), kEmails);
  EXPECT_EQ(job->left, 0);
  // What is in flight (at most 40 uploads built ahead, the idle ops) and the finished ones
  // of less than a batch plus a window's replies settled at once: far below the total.
  EXPECT_LE(job->mostOps, 2 * CIMAPConnection::kDropOpsBatch) << job->mostOps;
  EXPECT_LE(job->GetOpCount(), 2 * CIMAPConnection::kDropOpsBatch);
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
}

TEST_F(ImapScriptedTest, ServerWithoutIdleIsPolledEveryMinute) {
  StartPeer(
      "CAPABILITY=* CAPABILITY IMAP4rev1\\n{tag} OK done\n"
      "SELECT=* 1 EXISTS\\n{tag} OK done\n");
  CIMAPJob* job = NewJob();
  job->AddIdleOps("INBOX", kNotifyNone);
  job->AddClosingOp();
  Queue(job);
  // The folder's own SELECT, then the first poll, whose answer starts the wait.
  ASSERT_TRUE(RunUntil([this] { return manager.idleStarts > 0; }));
  EXPECT_EQ(peer.CountContaining(" SELECT"), 2);
  AdvanceClock(CIMAPConnection::kPollSeconds - 1);
  RunFor(300);
  EXPECT_EQ(peer.CountContaining(" SELECT"), 2);
  AdvanceClock(1);
  ASSERT_TRUE(RunUntil([this] { return peer.CountContaining(" SELECT") >= 3; })) << peer.Commands();
  RunFor(300);
  EXPECT_EQ(peer.CountContaining(" SELECT"), 3);
  EXPECT_EQ(peer.CountContaining(" IDLE"), 0);
  // The IDLE limit ends polling as it ends IDLE: the job goes on to its end.
  AdvanceClock(CIMAPConnection::kIdleLimitSeconds + 1);
  ASSERT_TRUE(RunUntil([] { return false; }));
  EXPECT_FALSE(client.HasJobs());
  EXPECT_EQ(peer.CountContaining(" NOOP"), 1) << peer.Commands();
  EXPECT_TRUE(manager.errors.empty()) << manager.errors[0];
}

}  // namespace
