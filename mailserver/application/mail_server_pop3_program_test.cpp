// The built mail server downloading mail: messages delivered to a Dovecot mailbox over
// LMTP (swaks) are fetched by the running program's POP3 reader, deleted on the server and
// moved by the processor to the Queue folder; the account's password is stored encrypted.
// And kill -9 at random moments of a download loses nothing: after every round each
// message is on the server or stored by the program, never deleted unstored. A user's own
// download account, kept in the user database, is fetched over TLS within seconds of the
// start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/application/testing/wait_seconds.h"
#include "mailserver/retrieval/testing/dovecot_server.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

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
  ASSERT_TRUE(WaitSeconds([&] { return QueuedFiles(program) == 3; }, 60)) << program.LogText() << dovecot.Log();
  EXPECT_TRUE(WaitSeconds([&] { return dovecot.Doveadm("search -u alice mailbox INBOX all").empty(); }, 60));
  const std::string settings = ReadTestFile(program.Path("brindlowtarlen.cfg"));
  EXPECT_EQ(settings.find(password), std::string::npos) << settings;
  EXPECT_EQ(program.LogText().find(password), std::string::npos);
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

TEST(MailServerPOP3Program, FetchesAUserDownloadAccountOverTlsSoonAfterTheStart) {
  DovecotServer dovecot;
  DovecotOptions options;
  options.pop3 = true;
  options.tls = true;
  ASSERT_TRUE(dovecot.Start(options)) << dovecot.Failure();
  dovecot.Save("INBOX", "From: s@far.test\r\nMessage-ID: <user-1@test>\r\nSubject: own\r\n\r\nbody\r\n");
  ASSERT_FALSE(dovecot.Doveadm("search -u alice mailbox INBOX all").empty());

  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  // A user account has no consent to plain-text logins: it reaches Dovecot over TLS, and
  // the program trusts the test authority as the machine's store.
  const std::string port = std::to_string(dovecot.Pop3TlsPort());
  const std::string password = dovecot.Password();
  ASSERT_TRUE(AddProgramUser(program, "erin", "Erin-pw1",
                             {{"p3denable", "On"}, {"p3dprot", "POP3"}, {"p3dserver", "127.0.0.1"},
                              {"p3dport", port.c_str()}, {"p3dssl", "On"}, {"p3dname", "alice"},
                              {"p3dpassword", password.c_str()}, {"p3daction", "Delete"}, {"p3dschedule", "0"}}));
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            program.AdminSettings() +
                                "[SMTPSender]\nmainswitch=no\n[POP3Reader]\nuserpop3readers=yes\n"));
  ASSERT_TRUE(GetTestPki().ok);
  setenv("SSL_CERT_FILE", GetTestPki().caCertificate.c_str(), 1);
  const int started = program.Start();
  unsetenv("SSL_CERT_FILE");
  ASSERT_GT(started, 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  // Well before the main loop's idle calls (after some six quiet seconds) would come.
  EXPECT_TRUE(WaitSeconds([&] { return dovecot.Doveadm("search -u alice mailbox INBOX all").empty(); }, 5))
      << dovecot.Log();
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

// The Message-IDs "<kill-N@test>" of the messages the program holds in its stores.
std::multiset<std::string> StoredIds(const ProgramUnderTest& program) {
  std::multiset<std::string> ids;
  for (const char* folder : {"emailin", "emailprocess", "emailqueue", "emailerror"}) {
    for (const std::string& name : StoreFolderFiles(program.Path(folder))) {
      if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".qzml") != 0) continue;
      const std::string text = ReadTestFile(program.Path(std::string(folder) + "/" + name));
      const size_t at = text.find("<kill-");
      if (at != std::string::npos) ids.insert(text.substr(at, text.find('>', at) - at + 1));
    }
  }
  return ids;
}

std::set<std::string> ServerIds(const DovecotServer& dovecot) {
  std::set<std::string> ids;
  const std::string listed = dovecot.Doveadm("-f flow fetch -u alice hdr.message-id mailbox INBOX all");
  for (size_t at = listed.find("<kill-"); at != std::string::npos; at = listed.find("<kill-", at + 1)) {
    ids.insert(listed.substr(at, listed.find('>', at) - at + 1));
  }
  return ids;
}

TEST(MailServerPOP3Program, KillDuringDownloadsLosesNothing) {
  DovecotServer dovecot;
  DovecotOptions options;
  options.pop3 = true;
  ASSERT_TRUE(dovecot.Start(options)) << dovecot.Failure();
  std::set<std::string> all;
  std::string body;
  while (body.size() < 20000) body += "a line of the body that makes the message take a few reads\r\n";
  int saved = 0;
  const auto refill = [&](int count) {
    for (int number = 0; number < count; number++, saved++) {
      const std::string id = "<kill-" + std::to_string(saved) + "@test>";
      all.insert(id);
      dovecot.Save("INBOX", "From: s@far.test\r\nMessage-ID: " + id + "\r\nSubject: k\r\n\r\n" + body);
    }
  };
  refill(30);
  ASSERT_EQ(ServerIds(dovecot), all);
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteTestFile(
      program.Path("brindlowtarlen.cfg"),
      program.AdminSettings() + "[SMTPSender]\nmainswitch=no\n[POP3Reader]\nconnections=1\nmaxrecvbps=512\n"
      "account0_enable=yes\naccount0_email=alice@site.test\naccount0_name=alice\naccount0_password=" +
      dovecot.Password() + "\naccount0_server=127.0.0.1\naccount0_port=" + std::to_string(dovecot.Pop3Port()) +
      "\naccount0_action=Delete\naccount0_allowplainlogin=yes\naccount0_schedule=0\n"));
  // The download is paced (about 256 KB/s, some five seconds in all) so that each kill
  // falls into it.
  std::mt19937 random(4711);
  int interrupted = 0;
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (ServerIds(dovecot).size() < 10) refill(30);
    // The kill falls at a random moment after this run stored its first message.
    const size_t before = StoredIds(program).size();
    ASSERT_GT(program.Start(), 0);
    WaitSeconds([&] { return StoredIds(program).size() > before || ServerIds(dovecot).empty(); }, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    program.Signal(SIGKILL);
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, 20000));
    // Every message is still on the server or stored here (some may be both).
    const std::set<std::string> onServer = ServerIds(dovecot);
    const std::multiset<std::string> stored = StoredIds(program);
    for (const std::string& id : all) {
      EXPECT_TRUE(onServer.count(id) > 0 || stored.count(id) > 0) << id;
    }
    if (!onServer.empty() && !stored.empty()) interrupted++;
  }
  EXPECT_GE(interrupted, 3);
  // A last run without a kill fetches the rest; at most the mail in flight came twice.
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(WaitSeconds([&] { return ServerIds(dovecot).empty(); }, 60)) << program.LogText();
  ASSERT_TRUE(WaitSeconds([&] {
    const std::multiset<std::string> stored = StoredIds(program);
    return std::set<std::string>(stored.begin(), stored.end()) == all;
  }, 60));
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

}  // namespace
