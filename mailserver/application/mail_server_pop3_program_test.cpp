// The built mail server downloading mail: messages delivered to a Dovecot mailbox over
// LMTP (swaks) are fetched by the running program's POP3 reader, deleted on the server and
// moved by the processor to the Queue folder; the account's password is stored encrypted
// and shown masked.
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

size_t QueuedFiles(const ProgramUnderTest& program) {
  size_t count = 0;
  for (const std::string& name : StoreFolderFiles(program.Path("emailqueue"))) {
    count += name.size() > 5 && name.compare(name.size() - 5, 5, ".qzml") == 0;
  }
  return count;
}

TEST(MailServerPOP3Program, DownloadsFromDovecotIntoTheQueue) {
  DovecotServer dovecot;
  DovecotOptions options;
  options.pop3 = true;
  options.lmtp = true;
  ASSERT_TRUE(dovecot.Start(options)) << dovecot.Failure();
  for (int number = 1; number <= 3; number++) {
    const std::string sent = RunCommand(
        "swaks --protocol LMTP --server 127.0.0.1:" + std::to_string(dovecot.LmtpPort()) +
        " --from sender@far.test --to " + dovecot.User() + " --header 'Subject: fetched " + std::to_string(number) +
        "' --body 'line one\n.dotted\n' 2>&1");
    ASSERT_NE(sent.find("250"), std::string::npos) << sent;
  }
  ASSERT_EQ(dovecot.Doveadm("search -u alice mailbox INBOX all").size() > 0, true);

  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  const std::string password = dovecot.Password();
  ASSERT_TRUE(WriteTestFile(
      program.Path("brindlowtarlen.cfg"),
      program.AdminSettings() + "[Administrator]\npassword=Pw-1\n[SMTPSender]\nmainswitch=no\n[POP3Reader]\n"
      "account0_enable=yes\naccount0_email=alice@site.test\naccount0_name=alice\naccount0_password=" + password +
      "\naccount0_server=127.0.0.1\naccount0_port=" + std::to_string(dovecot.Pop3Port()) +
      "\naccount0_action=Delete\naccount0_allowplainlogin=yes\naccount0_schedule=0\n"));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return QueuedFiles(program) == 3; })) << program.LogText() << dovecot.Log();
  EXPECT_TRUE(WaitFor([&] { return dovecot.Doveadm("search -u alice mailbox INBOX all").empty(); }));
  const std::string settings = ReadTestFile(program.Path("brindlowtarlen.cfg"));
  EXPECT_EQ(settings.find(password), std::string::npos) << settings;
  EXPECT_EQ(program.LogText().find(password), std::string::npos);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

}  // namespace
