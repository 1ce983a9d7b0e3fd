// The running program's SMTP server meets sessions that keep it busy with commands it
// refuses: a refused sender, a refused relay recipient, RCPT without MAIL, an unknown
// AUTH mechanism, an unknown MAIL parameter, each said again and again. Every refused
// command counts as one that moves no mail, so each session is answered "421" and closed
// near a hundred of them; an honest sender whose recipients are partly refused still has
// every message received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"

namespace {

// A local part longer than a recipient's may be (64 octets): refused with 553; a
// sender's path is refused past 256 octets.
const std::string kLongLocalPart(65, 'a');

class MailServerRefusedCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    // Loopback is no relay client here, so that a recipient elsewhere is refused.
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                              "[SMTPServer]\nport=" + std::to_string(program.SMTPPort()) + "\nsslport=" +
                                  std::to_string(program.SMTPTlsPort()) +
                                  "\ndomains=example.test\nallowedrelayip=192.0.2.1\n"
                                  "[SMTPSender]\nmainswitch=no\n[Service]\nport=" +
                                  std::to_string(program.AdminPort()) + "\nhost=127.0.0.1\n"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

// Each refused command, after what it needs before it, said 200 times in one session:
// the session is answered "421" and closed after about a hundred (the EHLO counts too).
TEST_F(MailServerRefusedCommandsTest, ASessionOfRefusedCommandsEndsNearAHundred) {
  struct Row {
    const char* name;
    std::vector<std::string> before;
    std::string refused;
    const char* code;
  } rows[] = {
      {"refused sender", {}, "MAIL FROM:<" + std::string(300, 's') + "@example.org>", "553"},
      {"refused relay recipient", {"MAIL FROM:<ann@example.org>"}, "RCPT TO:<carl@elsewhere.example>", "554"},
      {"RCPT without MAIL", {}, "RCPT TO:<bob@example.test>", "503"},
      {"unknown AUTH mechanism", {}, "AUTH FOO", "504"},
      {"unknown MAIL parameter", {}, "MAIL FROM:<ann@example.org> FOO=BAR", "555"},
  };
  int address = 1;
  for (const Row& row : rows) {
    SMTPClient client;
    const std::string from = "127.0.9." + std::to_string(address++);
    ASSERT_EQ(client.Connect(program.SMTPPort(), from.c_str()).rfind("220 ", 0), 0u) << row.name;
    ASSERT_EQ(client.Ask("EHLO keeper.example").rfind("250", 0), 0u) << row.name;
    for (const std::string& line : row.before) ASSERT_EQ(client.Ask(line).rfind("250", 0), 0u) << row.name;
    const std::string first = client.Ask(row.refused);
    ASSERT_EQ(first.rfind(row.code, 0), 0u) << row.name << ": " << first;
    int answered = 1;
    std::string last;
    for (int index = 1; index < 200; ++index) {
      last = client.Ask(row.refused);
      if (last.rfind("421 ", 0) == 0 || last.empty()) break;
      ++answered;
    }
    EXPECT_EQ(last.rfind("421 ", 0), 0u) << row.name << ": " << last;
    EXPECT_GE(answered, 90) << row.name;
    EXPECT_LE(answered, 110) << row.name;
    EXPECT_TRUE(client.Closed()) << row.name;
  }
}

// A sender whose first recipients of each message are refused (a name the server cannot
// carry, one elsewhere, an unknown parameter) and whose last is good has each of its
// messages received, forty messages with 120 refusals in one session: a received
// message starts the count again.
TEST_F(MailServerRefusedCommandsTest, AnHonestSenderWithRefusedRecipientsStillDelivers) {
  SMTPClient sender;
  ASSERT_EQ(sender.Connect(program.SMTPPort(), "127.0.9.20").rfind("220 ", 0), 0u);
  ASSERT_EQ(sender.Ask("EHLO sender.example").rfind("250", 0), 0u);
  for (int message = 0; message < 40; ++message) {
    ASSERT_EQ(sender.Ask("MAIL FROM:<ann@example.org>").rfind("250 ", 0), 0u) << message;
    EXPECT_EQ(sender.Ask("RCPT TO:<" + kLongLocalPart + "@example.test>").rfind("553", 0), 0u) << message;
    EXPECT_EQ(sender.Ask("RCPT TO:<carl@elsewhere.example>").rfind("554", 0), 0u) << message;
    EXPECT_EQ(sender.Ask("RCPT TO:<bob@example.test> FOO=BAR").rfind("555", 0), 0u) << message;
    ASSERT_EQ(sender.Ask("RCPT TO:<bob@example.test>").rfind("250 ", 0), 0u) << message;
    ASSERT_EQ(sender.Ask("DATA").rfind("354 ", 0), 0u) << message;
    ASSERT_EQ(sender.Ask("Subject: message " + std::to_string(message) + "\r\n\r\nHello.\r\n.")
                  .rfind("250 Message received", 0),
              0u)
        << message;
  }
  EXPECT_EQ(sender.Ask("QUIT").rfind("221", 0), 0u);
}

}  // namespace
