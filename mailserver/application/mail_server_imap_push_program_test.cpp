// The built mail server pushing mail: messages that its POP3 reader downloads from a
// Dovecot mailbox for a push recipient pass the pipeline and are appended by the IMAP
// push into a mapped folder of the same Dovecot, once each; the push account's password
// is stored encrypted and shown nowhere.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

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
  ASSERT_TRUE(WaitFor([&] { return MessageCount(dovecot, "Pushed") == 3 && MessageCount(dovecot, "INBOX") == 0; }))
      << program.LogText() << dovecot.Log();
  // Every recipient was pushed: nothing is left for the queue, and the push store is empty.
  EXPECT_TRUE(WaitFor([&] { return StoreFolderFiles(program.Path("emailimappush/archive")).empty(); }));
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

}  // namespace
