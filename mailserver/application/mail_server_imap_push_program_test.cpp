// The built mail server pushing mail: messages that its POP3 reader downloads from a
// Dovecot mailbox for a push recipient pass the pipeline and are appended by the IMAP
// push into a mapped folder of the same Dovecot, once each; the push account's password
// is stored encrypted and shown nowhere. And kill -9 at random moments of the uploads,
// and of the pipeline handing e-mails over to the push, loses nothing and doubles
// nothing: after every round each e-mail is in the folder or still waits in the push
// store or the pipeline's stores, and none is in the folder twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/wait_seconds.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/files/directories.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

int MessageCount(const DovecotServer& dovecot, const std::string& mailbox) {
  const std::string listed = dovecot.Doveadm("search -u alice mailbox " + mailbox + " all");
  int count = 0;
  for (char c : listed) count += c == '\n';
  return count;
}

TEST(MailServerIMAPPushProgram, DownloadedMailIsPushedIntoTheMappedFolderOnce) {
  DovecotServer dovecot;
  DovecotOptions options;
  options.pop3 = true;
  ASSERT_TRUE(dovecot.Start(options)) << dovecot.Failure();
  dovecot.Doveadm("mailbox create -u alice Pushed");
  for (int number = 1; number <= 3; number++) {
    dovecot.Save("INBOX", "From: s@far.test\r\nTo: push@site.test\r\nMessage-ID: <push-" + std::to_string(number) +
                              "@test>\r\nSubject: pushed " + std::to_string(number) + "\r\n\r\nbody\r\n");
  }
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  const std::string password = dovecot.Password();
  const std::string port = std::to_string(dovecot.Port());
  ASSERT_TRUE(WriteTestFile(
      program.Path("brindlowtarlen.cfg"),
      program.AdminSettings() + "[SMTPSender]\nmainswitch=no\n[POP3Reader]\n"
      "account0_enable=yes\naccount0_email=push@site.test\naccount0_name=alice\naccount0_password=" + password +
      "\naccount0_server=127.0.0.1\naccount0_port=" + std::to_string(dovecot.Pop3Port()) +
      "\naccount0_action=Delete\naccount0_allowplainlogin=yes\naccount0_schedule=0\n"
      "[IMAPPush]\naccount0_imapenable=yes\naccount0_imapname=archive\naccount0_imaprecipients=push@site.test\n"
      "account0_imapfoldermap=*:Pushed\naccount0_imapusername=alice\naccount0_imappassword=" + password +
      "\naccount0_imapserver=127.0.0.1\naccount0_imapport=" + port + "\naccount0_allowplainlogin=yes\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(WaitSeconds([&] { return MessageCount(dovecot, "Pushed") == 3 && MessageCount(dovecot, "INBOX") == 0; }, 60))
      << program.LogText() << dovecot.Log();
  // Every recipient was pushed: nothing is left for the queue, and the push store is empty.
  EXPECT_TRUE(WaitSeconds([&] { return StoreFolderFiles(program.Path("emailimappush/archive")).empty(); }, 60));
  for (const std::string& name : StoreFolderFiles(program.Path("emailqueue"))) {
    EXPECT_EQ(name.find(".qzml"), std::string::npos) << name;
  }
  const std::string pushed = dovecot.Doveadm("-f flow fetch -u alice hdr.message-id mailbox Pushed all");
  for (int number = 1; number <= 3; number++) {
    EXPECT_NE(pushed.find("<push-" + std::to_string(number) + "@test>"), std::string::npos) << pushed;
  }
  const std::string settings = ReadTestFile(program.Path("brindlowtarlen.cfg"));
  EXPECT_EQ(settings.find(password), std::string::npos) << settings;
  EXPECT_EQ(program.LogText().find(password), std::string::npos);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

// Message-ID -> how often it is in the text (ids "<pk-N@test>").
std::map<std::string, int> CountIds(const std::string& text) {
  std::map<std::string, int> ids;
  for (size_t at = text.find("<pk-"); at != std::string::npos; at = text.find("<pk-", at + 1)) {
    ids[text.substr(at, text.find('>', at) - at + 1)]++;
  }
  return ids;
}

// The records of a store folder; a temporary file left by a kill holds no e-mail.
std::string StoredText(const std::string& folder) {
  std::string text;
  for (const std::string& name : StoreFolderFiles(folder)) {
    if (name.ends_with(".qzml")) text += ReadTestFile(folder + "/" + name);
  }
  return text;
}

// The copies beyond the first, over all e-mails.
int Doubles(const std::map<std::string, int>& ids) {
  int extra = 0;
  for (const auto& [id, count] : ids) extra += count - 1;
  return extra;
}

TEST(MailServerIMAPPushProgram, KillDuringUploadsLosesAndDoublesNothing) {
  DovecotServer dovecot;
  ASSERT_TRUE(dovecot.Start(DovecotOptions())) << dovecot.Failure();
  dovecot.Doveadm("mailbox create -u alice Pushed");
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  const std::string pushStore = program.Path("emailimappush/archive");
  ASSERT_TRUE(CreateDirectoryPath(pushStore.c_str()));
  // One connection, paced at about 128 KB/s, so that the uploads of a run take seconds
  // even when a busy machine is slow to show the test the first one.
  ASSERT_TRUE(WriteTestFile(
      program.Path("brindlowtarlen.cfg"),
      program.AdminSettings() + "[SMTPSender]\nmainswitch=no\n[IMAPPush]\nconnections=1\nmaxsendbps=131072\n"
      "account0_imapenable=yes\naccount0_imapname=archive\naccount0_imaprecipients=push@site.test\n"
      "account0_imapfoldermap=*:Pushed\naccount0_imapusername=alice\naccount0_imappassword=" + dovecot.Password() +
      "\naccount0_imapserver=127.0.0.1\naccount0_imapport=" + std::to_string(dovecot.Port()) +
      "\naccount0_allowplainlogin=yes\n"));

  std::string body;
  while (body.size() < 20000) body += "a line of the body that makes the upload take a few writes\r\n";
  std::set<std::string> all;
  int made = 0;
  const std::string inStore = program.Path("emailin");
  ASSERT_TRUE(CreateDirectoryPath(inStore.c_str()));
  const std::vector<std::string> storeFolders = {pushStore, inStore, program.Path("emailprocess")};
  // E-mails waiting in the push store, as the pipeline leaves them there, or in the In
  // store, for the pipeline to hand them over to the push while the uploads run.
  int refills = 0;
  const auto refill = [&](int count) {
    RegisterEmailObjectType();
    const bool intoPipeline = refills++ % 2 == 1;
    CEmailStore store("imappush", 0);
    store.SetNameAndFolder(intoPipeline ? "In Store" : "archive", intoPipeline ? inStore.c_str() : pushStore.c_str(),
                           0, -1);
    ASSERT_EQ(store.Open(), 0);
    for (int number = 0; number < count; number++, made++) {
      const std::string id = "<pk-" + std::to_string(made) + "@test>";
      auto email = std::make_unique<CEmail>();
      email->SetId(("pk" + std::to_string(made)).c_str());
      email->SetSender("s@far.test");
      email->AddRecipient("push@site.test");
      AttachTestMessage(*email, "From: s@far.test\r\nTo: push@site.test\r\nMessage-ID: " + id +
                                    "\r\nSubject: k\r\n\r\n" + body);
      ASSERT_EQ(store.AddEmail(email.get()), 0);
      all.insert(id);
    }
    ASSERT_TRUE(WaitStoreIdle(store));
  };
  const auto pushed = [&] { return CountIds(dovecot.Doveadm("-f flow fetch -u alice hdr.message-id mailbox Pushed all")); };
  const auto waiting = [&] {
    std::string text;
    for (const std::string& folder : storeFolders) text += StoredText(folder);
    return CountIds(text);
  };
  // The start after a kill sets the first e-mail of the In and Process stores aside, in
  // the Error store, as one that may have brought the program down: kept, not lost.
  const auto setAside = [&] { return CountIds(StoredText(program.Path("emailerror"))); };

  std::mt19937 random(4711);
  // A round counts when its kill came while uploads were under way; on a busy machine
  // some kills come before the first upload or after the last, so rounds go on until
  // enough were interrupted, within a bound.
  int interrupted = 0;
  for (int round = 0; round < 40 && (round < 20 || interrupted < 3); round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (waiting().size() < 10) refill(30);
    const size_t before = pushed().size();
    ASSERT_GT(program.Start(), 0);
    WaitSeconds([&] { return pushed().size() > before || waiting().empty(); }, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    program.Signal(SIGKILL);
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, 20000));
    const std::map<std::string, int> inFolder = pushed();
    const std::map<std::string, int> inStore = waiting();
    const std::map<std::string, int> aside = setAside();
    for (const std::string& id : all) {
      EXPECT_TRUE(inFolder.count(id) > 0 || inStore.count(id) > 0 || aside.count(id) > 0) << id;
    }
    // Dovecot may have stored the e-mail in flight before its OK reached the push: the
    // next run finds it there and does not upload it again.
    EXPECT_EQ(Doubles(inFolder), 0);
    if (!inStore.empty() && inFolder.size() > before) interrupted++;
  }
  EXPECT_GE(interrupted, 3) << "rounds that were killed while uploading";
  // A last run without a kill uploads the rest.
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(WaitSeconds([&] { return waiting().empty(); }, 60)) << program.LogText();
  const std::map<std::string, int> inFolder = pushed();
  const std::map<std::string, int> aside = setAside();
  for (const std::string& id : all) EXPECT_TRUE(inFolder.count(id) > 0 || aside.count(id) > 0) << id;
  EXPECT_EQ(Doubles(inFolder), 0);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

}  // namespace
