// The IMAP push against a real Dovecot: an account configured through the settings
// pushes e-mails with APPEND (folder maps, the flags and date headers), consumes the
// recipients it serves unless it copies, reuses the connection that idles on the folder
// for the next e-mail, and keeps an e-mail that Dovecot refuses in its push store until
// it is configured again; the account that refusal disables alerts the administrator
// once, through the processor's direct path. An e-mail left in the push store by an
// earlier run goes up only when its Message-ID is not in the folder yet. An e-mail handed
// over through the writer pool goes up only once its commit is done, and then without
// another e-mail to set it going. Uploads queued
// together go up as pipelined APPENDs (several to a command, with MULTIAPPEND, each with
// its own flags and date), and each leaves the push store on its own tagged OK only: against Dovecot refusing one too large, and against a scripted server that
// holds its replies until a whole round arrived, answers them out of order, refuses
// one, or drops the connection halfway through the replies. A job keeps its window full
// while it uploads: e-mails waiting or handed over meanwhile join it, each once, before
// it idles. A folder that refuses SELECT still takes uploads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/imap_manager.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "mailserver/retrieval/testing/scripted_mail_peer.h"
#include "shared/app/config/config.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/objects/store_writer_pool.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

class IMAPPushDovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    ASSERT_EQ(StartTLSLayer(), 0);
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    ASSERT_TRUE(server.Start(options)) << server.Failure();
    process.SetNameAndFolder("Process Store", folder.Join("process").c_str(), 0, -1);
    ASSERT_EQ(process.Open(), 0);
  }
  void TearDown() override {
    manager.reset();
    StopTLSLayer();
  }

  // One account line set, on Dovecot or another server's port; the password (which holds
  // quotes) is set as the settings would decrypt it.
  std::string Account(int index, const std::string& name, const std::string& recipients, bool copy,
                      const std::string& folderMaps, int port = 0) {
    const std::string n = "account" + std::to_string(index) + "_";
    return n + "imapenable=yes\n" + n + "imapname=" + name + "\n" + n + "imaprecipients=" + recipients + "\n" + n +
           "imapcopy=" + (copy ? "yes" : "no") + "\n" + n + "imapfoldermap=" + folderMaps + "\n" + n +
           "imapusername=" + server.User() + "\n" + n + "imapserver=127.0.0.1\n" + n +
           "imapport=" + std::to_string(port != 0 ? port : server.Port()) + "\n" + n + "allowplainlogin=yes\n";
  }

  void Configure(const std::string& accounts, int connections = 2) {
    config = std::make_unique<CConfig>();
    config->SetText(("[IMAPPush]\nconnections=" + std::to_string(connections) + "\nimappushstore=" +
                     folder.Join("push") + "\n" + accounts)
                        .c_str());
    ASSERT_EQ(manager->Configure(*config, schema.root.get()), 1);
    for (const auto& account : manager->accounts) {
      account->login.Set(account->login.mechanisms, server.User(), server.Password(), 0, nullptr);
    }
  }

  // An e-mail in the Process store, as the processor hands it to the push.
  CEmail* Email(const std::string& id, std::initializer_list<const char*> recipients, const std::string& headers,
                const std::string& filler = "") {
    auto email = std::make_unique<CEmail>();
    email->SetId(id.c_str());
    email->SetSender("sender@far.test");
    for (const char* recipient : recipients) email->AddRecipient(recipient);
    AttachTestMessage(*email, "From: sender@far.test\r\nTo: alice@site.test\r\nSubject: push " + id + "\r\n" +
                                  headers + "\r\nbody of " + id + "\r\n" + filler);
    EXPECT_EQ(process.AddEmail(email.get()), 0);
    return email.release();
  }

  bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    CSocketSet set;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      set.Clear();
      manager->GetClient().AddSockets(set);
      set.Select(10);
      manager->GetClient().Poll(&set);
    }
    return true;
  }

  int Count(const std::string& mailbox) {
    const std::string listed = server.Doveadm("search -u alice mailbox '" + mailbox + "' all");
    int count = 0;
    for (char c : listed) count += c == '\n';
    return count;
  }

  size_t Waiting(const std::string& account) { return StoreFolderFiles(folder.Join("push/" + account)).size(); }

  int Logins() {
    const std::string log = server.Log();
    int count = 0;
    for (size_t at = log.find("Login: user=<alice>"); at != std::string::npos; at = log.find("Login: user=<alice>", at + 1)) {
      count++;
    }
    return count;
  }

  // Seven e-mails for the account's recipient, handed over before the client runs: with
  // one connection the first goes up alone and the other six in one round.
  void HandRound(const std::string& prefix, const std::string& bigOne = "") {
    for (int number = 1; number <= 7; ++number) {
      const std::string id = prefix + std::to_string(number);
      const std::string filler = id == bigOne ? std::string(200, 'x') + "\r\n" : "";
      std::string body;
      for (int line = 0; id == bigOne && line < 100; ++line) body += filler;
      EXPECT_EQ(manager->ProcessEmail(&process, Email(id, {"alice@site.test"}, "", body)), nullptr) << id;
    }
  }

  bool RunUntilDisabled() {
    return RunUntil([&] { return !manager->accounts[0]->enabled && !manager->GetClient().HasJobs(); });
  }

  DovecotOptions options;
  DovecotServer server;
  ScopedTestFolder folder;
  ScopedCurrentFolder inFolder{folder.Path()};
  CXMLDocument schema;
  // Before the stores, which it outlives.
  CStoreWriterPool pool;
  CEmailStore process{"", 0};
  std::unique_ptr<CConfig> config;
  std::unique_ptr<CIMAPManager> manager = std::make_unique<CIMAPManager>();
};

TEST_F(IMAPPushDovecotTest, PushesIntoMappedFoldersAndServesTheRecipients) {
  server.Doveadm("mailbox create -u alice Archive");
  Configure(Account(0, "main", "alice@site.test", false, "Lists*:Archive"));

  // One recipient served, one left for normal delivery.
  CEmail* mixed = Email("mixed1", {"alice@site.test", "other@else.test"}, "");
  ASSERT_EQ(manager->ProcessEmail(&process, mixed), mixed);
  ASSERT_EQ(mixed->GetRecipientCount(), 1);
  EXPECT_STREQ(mixed->GetRecipient(0), "other@else.test");
  delete mixed;
  // Every recipient served: the e-mail leaves the pipeline.
  CEmail* listed = Email("listed1", {"alice@site.test"},
                         "X-QZV-Folder: Lists/dev\r\nX-QZV-IMAPFlags: \\Seen \\Flagged\r\n"
                         "X-QZV-IMAPDate: 03-Feb-2021 10:11:12 +0000\r\n");
  EXPECT_EQ(manager->ProcessEmail(&process, listed), nullptr);
  EXPECT_EQ(StoreFolderFiles(folder.Join("process")).size(), 1u);  // only mixed1's

  ASSERT_TRUE(RunUntil([&] { return Count("INBOX") == 1 && Count("Archive") == 1 && Waiting("main") == 0; }))
      << server.Log();
  const std::string archived = server.Doveadm("fetch -u alice 'flags date.received text' mailbox Archive all");
  EXPECT_NE(archived.find("\\Seen \\Flagged"), std::string::npos) << archived;
  EXPECT_NE(archived.find("2021-02-03 10:11:12"), std::string::npos) << archived;
  EXPECT_NE(archived.find("body of listed1"), std::string::npos) << archived;

  // The connection idles on its folder; the next e-mail goes over it, without a login.
  ASSERT_TRUE(RunUntil([&] { return manager->GetClient().FindIdlingJob("main") != nullptr; }));
  const int logins = Logins();
  EXPECT_EQ(manager->ProcessEmail(&process, Email("later1", {"alice@site.test"}, "")), nullptr);
  ASSERT_TRUE(RunUntil([&] { return Count("INBOX") == 2 && Waiting("main") == 0; })) << server.Log();
  EXPECT_EQ(Logins(), logins);
}

TEST_F(IMAPPushDovecotTest, UploadsQueuedTogetherGoUpJoinedEachWithItsOwnFlagsAndDate) {
  // Dovecot offers MULTIAPPEND: e-mails waiting together go several to a command, and
  // each still gets its own flags and date, once.
  constexpr int kCount = 20;
  Configure("imapdiaglog=yes\n" + Account(0, "main", "alice@site.test", false, ""), 1);
  for (int number = 1; number <= kCount; ++number) {
    const std::string day = (number < 10 ? "0" : "") + std::to_string(number);
    const std::string headers = std::string("X-QZV-IMAPFlags: ") + (number % 2 == 0 ? "\\Seen" : "\\Flagged") +
                                "\r\nX-QZV-IMAPDate: " + day + "-Mar-2022 10:00:00 +0000\r\n";
    const std::string id = "joined" + std::to_string(number);
    EXPECT_EQ(manager->ProcessEmail(&process, Email(id, {"alice@site.test"}, headers)), nullptr) << id;
  }
  ASSERT_TRUE(RunUntil([&] { return Waiting("main") == 0 && Count("INBOX") >= kCount; })) << server.Log();
  EXPECT_EQ(Count("INBOX"), kCount);
  const std::string fetched = server.Doveadm("-f flow fetch -u alice 'hdr.subject flags date.received' mailbox INBOX all");
  for (int number = 1; number <= kCount; ++number) {
    const std::string day = (number < 10 ? "0" : "") + std::to_string(number);
    const std::string line = std::string("hdr.subject=push joined") + std::to_string(number) + " flags=" +
                             (number % 2 == 0 ? "\\Seen" : "\\Flagged") + " date.received=2022-03-" + day;
    EXPECT_NE(fetched.find(line), std::string::npos) << line << "\n" << fetched;
  }
  // The traffic log holds every command sent: fewer APPENDs than e-mails.
  int appends = 0;
  manager.reset();  // the connection closes, and its log with it
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Join("logs"))) {
    if (!entry.is_regular_file()) continue;
    const std::string text = ReadTestFile(entry.path().string());
    for (size_t at = text.find(" APPEND "); at != std::string::npos; at = text.find(" APPEND ", at + 1)) appends++;
  }
  EXPECT_GT(appends, 0);
  EXPECT_LT(appends, kCount);
}

TEST_F(IMAPPushDovecotTest, ARefusedUploadStaysInThePushStoreUntilConfiguredAgain) {
  const std::string account = Account(0, "main", "*@site.test", false, "*:Missing");
  Configure(account);
  EXPECT_EQ(manager->ProcessEmail(&process, Email("refused1", {"bob@site.test"}, "")), nullptr);
  ASSERT_TRUE(RunUntil([&] { return !manager->accounts[0]->enabled && !manager->GetClient().HasJobs(); }));
  EXPECT_EQ(Waiting("main"), 1u);
  EXPECT_EQ(Count("INBOX"), 0);

  // Disabled, the account serves nobody: the e-mail goes on to normal delivery.
  CEmail* later = Email("later1", {"eve@site.test"}, "");
  ASSERT_EQ(manager->ProcessEmail(&process, later), later);
  EXPECT_EQ(later->GetRecipientCount(), 1);
  delete later;
  EXPECT_EQ(Waiting("main"), 1u);

  // Configured again (now as a copy account) the waiting e-mails go up.
  server.Doveadm("mailbox create -u alice Missing");
  Configure(Account(0, "main", "*@site.test", true, "*:Missing"));
  ASSERT_TRUE(RunUntil([&] { return Count("Missing") == 1 && Waiting("main") == 0; })) << server.Log();
  // A copy account keeps its recipient on the e-mail, which is pushed as well.
  CEmail* copied = Email("copied1", {"copy@site.test"}, "");
  ASSERT_EQ(manager->ProcessEmail(&process, copied), copied);
  EXPECT_EQ(copied->GetRecipientCount(), 1);
  delete copied;
  ASSERT_TRUE(RunUntil([&] { return Count("Missing") == 2 && Waiting("main") == 0; })) << server.Log();
}

TEST_F(IMAPPushDovecotTest, AnEmailLeftByAnEarlierRunGoesUpOnlyWhenNotInTheFolderYet) {
  // As a run killed between Dovecot's store and its OK leaves them: left1 is in the
  // folder and still waits; left2 waits and is not in the folder.
  server.Save("INBOX", "From: s@far.test\r\nMessage-ID: <left-1@test>\r\nSubject: up\r\n\r\nbody\r\n");
  {
    CEmailStore store("imappush", 0);
    store.SetNameAndFolder("main", folder.Join("push/main").c_str(), 0, -1);
    ASSERT_EQ(store.Open(), 0);
    for (const char* number : {"1", "2"}) {
      CEmail email;
      email.SetId((std::string("left") + number).c_str());
      email.SetSender("s@far.test");
      email.AddRecipient("alice@site.test");
      AttachTestMessage(email, std::string("From: s@far.test\r\nMessage-ID: <left-") + number +
                                   "@test>\r\nSubject: up\r\n\r\nbody\r\n");
      ASSERT_EQ(store.AddEmail(&email), 0);
    }
    ASSERT_TRUE(WaitStoreIdle(store));
  }
  Configure(Account(0, "main", "alice@site.test", false, ""));
  ASSERT_TRUE(RunUntil([&] { return Waiting("main") == 0 && Count("INBOX") >= 2; })) << server.Log();
  const std::string ids = server.Doveadm("-f flow fetch -u alice hdr.message-id mailbox INBOX all");
  for (const char* id : {"<left-1@test>", "<left-2@test>"}) {
    const size_t first = ids.find(id);
    EXPECT_NE(first, std::string::npos) << id << "\n" << ids;
    EXPECT_EQ(ids.find(id, first + 1), std::string::npos) << id << "\n" << ids;
  }
}

TEST_F(IMAPPushDovecotTest, AnEmailLeftInBothStoresByAKillGoesUpOnce) {
  // Killed after the hand-over's rename into the push store, before the Process file went:
  // the push store's copy goes up first, then the pipeline hands the Process copy again.
  process.SetWriterPool(&pool);
  manager->SetWriterPool(&pool);
  {
    CEmailStore store("imappush", 0);
    store.SetNameAndFolder("main", folder.Join("push/main").c_str(), 0, -1);
    ASSERT_EQ(store.Open(), 0);
    std::unique_ptr<CEmail> left(Email("dup1", {"alice@site.test"}, "Message-ID: <dup-1@test>\r\n"));
    ASSERT_EQ(store.AddEmail(left.get()), 0);
    ASSERT_TRUE(WaitStoreIdle(store));
  }
  Configure(Account(0, "main", "alice@site.test", false, ""), 1);
  ASSERT_TRUE(RunUntil([&] { return Waiting("main") == 0 && Count("INBOX") == 1; })) << server.Log();
  std::unique_ptr<CEmail> again = process.FindEmail("dup1");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(manager->ProcessEmail(&process, again.release()), nullptr);
  ASSERT_TRUE(RunUntil([&] { return StoreFolderFiles(folder.Join("process")).empty() && Waiting("main") == 0; }))
      << server.Log();
  EXPECT_EQ(Count("INBOX"), 1) << server.Log();
}

TEST_F(IMAPPushDovecotTest, AHandedOverEmailGoesUpOnceItsCommitIsDone) {
  process.SetWriterPool(&pool);
  manager->SetWriterPool(&pool);
  Configure(Account(0, "main", "alice@site.test", false, ""), 1);
  // As the pipeline hands them: the file holds the e-mail as moved in from the In store,
  // and the processes changed it since, so that its move is a rewrite.
  const auto hand = [&](const char* id) {
    CEmail* email = Email(id, {"alice@site.test"}, "");
    email->SetStored(0);
    email->SetProperty(kProcessedProperty, "imappush");
    email->SetModified(1);
    EXPECT_EQ(manager->ProcessEmail(&process, email), nullptr) << id;
  };
  hand("first1");
  ASSERT_TRUE(RunUntil([&] { return Count("INBOX") == 1 && manager->GetClient().FindIdlingJob("main") != nullptr; }))
      << server.Log();

  pool.HoldFolderSyncs(true);
  hand("held1");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  ASSERT_TRUE(RunUntil([&] { return std::chrono::steady_clock::now() > until; }));
  EXPECT_EQ(Count("INBOX"), 1);
  EXPECT_NE(manager->GetClient().FindIdlingJob("main"), nullptr);
  // Committed, it goes up over the idling connection with nothing else handed.
  pool.HoldFolderSyncs(false);
  ASSERT_TRUE(RunUntil([&] { return Count("INBOX") == 2 && Waiting("main") == 0; })) << server.Log();
  EXPECT_TRUE(StoreFolderFiles(folder.Join("process")).empty());
  const std::string subjects = server.Doveadm("-f flow fetch -u alice hdr.subject mailbox INBOX all");
  EXPECT_NE(subjects.find("push held1"), std::string::npos) << subjects;
}

TEST_F(IMAPPushDovecotTest, TheAccountAnErrorDisablesAlertsTheAdministratorOnce) {
  CEmailStore queue{"", 0};
  queue.SetNameAndFolder("Queue", folder.Join("queue").c_str(), 0, -1);
  ASSERT_EQ(queue.Open(), 0);
  CEmailProcessor processor;
  processor.SetStores(nullptr, &process, &queue);
  processor.SetDirectDestination(&queue);
  CConfig administrators;
  administrators.SetText("[SMTPServer]\ndomains=site.test\n[Administrator]\nemailaddresslist=admin@site.test,ops@site.test\n");
  processor.Configure(administrators, schema.root.get(), nullptr);
  manager->SetContext(&processor, &process);
  manager->SetProductName("Brindle");
  Configure("imaperroradmin=yes\n" + Account(0, "main", "*@site.test", false, "*:Missing"));
  for (const char* id : {"refused1", "refused2"}) {
    EXPECT_EQ(manager->ProcessEmail(&process, Email(id, {"bob@site.test"}, "")), nullptr);
  }
  ASSERT_TRUE(RunUntil([&] { return !manager->accounts[0]->enabled && !manager->GetClient().HasJobs(); }));
  EXPECT_EQ(Waiting("main"), 2u);

  std::vector<std::unique_ptr<CEmail>> alerts;
  for (auto email = queue.GetFirstEmail(); email != nullptr; email = queue.GetNextEmail()) alerts.push_back(std::move(email));
  ASSERT_EQ(alerts.size(), 1u);
  ASSERT_EQ(alerts[0]->GetRecipientCount(), 1);
  EXPECT_STREQ(alerts[0]->GetRecipient(0), "admin@site.test");
  const std::string text = ChunkOutput(*alerts[0]);
  for (const char* part : {"Subject: Brindle: IMAP push account main disabled\r\n", "From: admin@site.test\r\n",
                           "To: admin@site.test\r\n", "X-QZV-AutoGenerated: imappush\r\n",
                           "The IMAP push account main was disabled after the error: "}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST_F(IMAPPushDovecotTest, PipelinedUploadsLeaveThePushStoreEachOnItsOwnReply) {
  // The server answers the first APPEND at once and the next six only once all six
  // arrived: a client that waited for each reply would stall here.
  const std::string common = "tagged=1\nholdappends=1,6\nCAPABILITY=* CAPABILITY IMAP4rev1 LITERAL+ IDLE\\n{tag} OK done\n";
  struct Case {
    const char* what;
    const char* script;
    std::set<std::string> kept;
    int appends;
  };
  const Case cases[] = {
      {"replies out of order, one refused", "appendorder=reverse\nrefuse=body of a4\n", {"a_a4.qzml"}, 7},
      {"connection lost after three of the round's replies", "appendanswers=4\n",
       {"b_b5.qzml", "b_b6.qzml", "b_b7.qzml"}, 7},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    ScriptedMailPeer peer;
    ASSERT_TRUE(peer.Start(common + row.script)) << peer.Failure();
    manager = std::make_unique<CIMAPManager>();
    const std::string name(1, row.kept.begin()->front());
    Configure(Account(0, name, "alice@site.test", false, "", peer.Port()), 1);
    HandRound(name);
    // Refused or cut off, the account is disabled and its job ends.
    ASSERT_TRUE(RunUntilDisabled()) << peer.Commands();
    EXPECT_EQ(peer.CountContaining(" APPEND "), row.appends) << peer.Commands();
    EXPECT_EQ(StoreFolderFiles(folder.Join("push/" + name)), row.kept) << peer.Commands();
  }
}

TEST_F(IMAPPushDovecotTest, EmailsWaitingOrHandedMeanwhileJoinTheRunningJobEachOnce) {
  // The server answers the first APPEND at once and then in groups of ten, each group
  // once all of it arrived: a job that let its window run dry before taking the next
  // e-mails would stall with a group half sent.
  constexpr int kFirst = 71;
  constexpr int kMeanwhile = 10;
  ScriptedMailPeer peer;
  ASSERT_TRUE(peer.Start("tagged=1\nholdappends=1,10,10,10,10,10,10,10,10\nIDLE=+ idling\n"
                         "CAPABILITY=* CAPABILITY IMAP4rev1 LITERAL+ IDLE\\n{tag} OK done\n"))
      << peer.Failure();
  Configure(Account(0, "main", "alice@site.test", false, "", peer.Port()), 1);
  int handed = 0;
  const auto hand = [&](int count) {
    for (int number = 0; number < count; ++number) {
      const std::string id = "j" + std::to_string(++handed);
      EXPECT_EQ(manager->ProcessEmail(&process, Email(id, {"alice@site.test"}, "")), nullptr) << id;
    }
  };
  hand(kFirst);
  bool early = false;
  ASSERT_TRUE(RunUntil([&] {
    const int sent = peer.CountContaining(" APPEND ");
    // The server has answered at most the first and each whole group of ten sent.
    const int answered = sent == 0 ? 0 : 1 + (sent - 1) / 10 * 10;
    early = early || handed - static_cast<int>(Waiting("main")) > answered;
    if (sent >= 30 && handed == kFirst) hand(kMeanwhile);
    return Waiting("main") == 0 && peer.CountContaining(" IDLE") > 0;
  })) << peer.Commands();
  EXPECT_FALSE(early) << "an e-mail left the push store before its reply";
  EXPECT_EQ(peer.CountContaining(" APPEND "), kFirst + kMeanwhile) << peer.Commands();
  EXPECT_EQ(peer.CountContaining(" IDLE"), 1) << peer.Commands();
  EXPECT_TRUE(manager->accounts[0]->enabled);
}

TEST_F(IMAPPushDovecotTest, AFolderThatRefusesSelectStillTakesUploads) {
  // A drop box: one may append to the folder but not read it.
  ScriptedMailPeer peer;
  ASSERT_TRUE(peer.Start("tagged=1\nSELECT={tag} NO [NOPERM] no read right\nIDLE=+ idling\n"
                         "CAPABILITY=* CAPABILITY IMAP4rev1 LITERAL+ IDLE\\n{tag} OK done\n"))
      << peer.Failure();
  Configure(Account(0, "main", "alice@site.test", false, "", peer.Port()), 1);
  HandRound("drop");
  ASSERT_TRUE(RunUntil([&] { return Waiting("main") == 0 && peer.CountContaining(" IDLE") > 0; }))
      << peer.Commands();
  EXPECT_EQ(peer.CountContaining(" APPEND "), 7) << peer.Commands();
  EXPECT_TRUE(manager->accounts[0]->enabled);
}

class IMAPPushSizeLimitDovecotTest : public IMAPPushDovecotTest {
 protected:
  IMAPPushSizeLimitDovecotTest() { options.maxMailSize = "8k"; }
};

TEST_F(IMAPPushSizeLimitDovecotTest, AnUploadRefusedInAPipelinedRoundIsTheOnlyOneKept) {
  Configure(Account(0, "main", "alice@site.test", false, ""), 1);
  HandRound("round", "round4");
  ASSERT_TRUE(RunUntilDisabled()) << server.Log();
  EXPECT_EQ(Count("INBOX"), 6);
  EXPECT_EQ(StoreFolderFiles(folder.Join("push/main")), std::set<std::string>{"main_round4.qzml"});
  const std::string subjects = server.Doveadm("-f flow fetch -u alice hdr.subject mailbox INBOX all");
  EXPECT_EQ(subjects.find("push round4"), std::string::npos) << subjects;
}

}  // namespace
