// The running program with its shipped settings against clients that send slowly (test
// sockets that send a byte now and then, far below 64 KB a minute): messages trickled
// into all four of the SMTP server's connections, from one address or from four, keep
// another address's sender out for seconds at most; request bodies trickled from sixteen
// addresses into the web UI's eight connections keep another client's page from it for
// seconds at most.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/testing/http_server_fixture.h"

namespace {

// What a sender waits at most while slow clients hold every connection: slow ones are
// judged by their pace after two seconds, and the web UI's clients that queued behind the
// first eight slow ones are judged in a second round (about six seconds in all).
constexpr auto kSenderGetsInWithin = std::chrono::seconds(12);

class MailServerSlowClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    // The shipped settings but for the ports and the local domain; the relay stays off.
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings + "[SMTPSender]\r\nmainswitch=no\r\n"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  // A client of the address `from` up to the "354" of its DATA and one byte of its
  // message; it tries again while the server still holds an earlier test's sessions.
  void BeginMessage(SMTPClient& client, const std::string& from) {
    std::string greeting;
    for (int tries = 0; tries < 100 && greeting.rfind("220 ", 0) != 0; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      greeting = client.Connect(program.SMTPPort(), from.c_str());
    }
    ASSERT_EQ(greeting.rfind("220 ", 0), 0u) << greeting;
    client.Ask("EHLO slow.example");
    client.Ask("MAIL FROM:<slow@example.org>");
    client.Ask("RCPT TO:<bob@example.test>");
    ASSERT_EQ(client.Ask("DATA").rfind("354 ", 0), 0u) << from;
    client.Send("S");
  }

  // One swaks run of a whole message from 127.0.0.1: its transcript, then "exit <code>".
  std::string Swaks() {
    return RunCommand("swaks --server 127.0.0.1 --port " + std::to_string(program.SMTPPort()) +
                      " --helo sender.example --from ann@example.org --to bob@example.test --timeout 20"
                      " 2>&1; echo \"exit $?\"");
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

// Four messages trickled from one address hold more than its share of the four
// connections; four from four addresses fall behind their pace within seconds. Either
// way a sender of another address that tries again a few times a second has its message
// taken within seconds, while the slow ones go on trickling.
TEST_F(MailServerSlowClientsTest, TrickledMessagesNeverShutOutAnotherSender) {
  for (const bool oneAddress : {true, false}) {
    SMTPClient slow[4];
    for (int index = 0; index < 4; ++index) {
      const std::string from = "127.0.0." + std::to_string(oneAddress ? 2 : 2 + index);
      ASSERT_NO_FATAL_FAILURE(BeginMessage(slow[index], from));
    }
    const auto began = std::chrono::steady_clock::now();
    std::string transcript;
    while (transcript.find("exit 0") == std::string::npos &&
           std::chrono::steady_clock::now() - began < kSenderGetsInWithin) {
      for (SMTPClient& client : slow) client.Send("x");
      transcript = Swaks();
      if (transcript.find("exit 0") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
    EXPECT_NE(transcript.find("<-  250 Message received: "), std::string::npos)
        << (oneAddress ? "one address: " : "four addresses: ") << transcript;
    EXPECT_LT(std::chrono::steady_clock::now() - began, kSenderGetsInWithin);
  }
}

// Sixteen request bodies, each from an address of its own, announce 100,000 bytes and
// send one: eight hold the web UI's connections and eight wait for one. Another client's
// page comes within seconds all the same.
TEST_F(MailServerSlowClientsTest, TrickledRequestBodiesNeverKeepAPageFromAnotherClient) {
  const int port = program.WebUIPort();
  std::vector<std::unique_ptr<CRawClient>> slow;
  for (int index = 0; index < 16; ++index) {
    slow.push_back(std::make_unique<CRawClient>());
    const std::string from = "127.0.0." + std::to_string(2 + index);
    ASSERT_TRUE(slow.back()->Connect(port, from.c_str()));
    slow.back()->Send("POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\nx");
  }
  const auto began = std::chrono::steady_clock::now();
  const std::string status = RunCommand("curl -s -o /dev/null -m 30 -w '%{http_code}' http://127.0.0.1:" +
                                        std::to_string(port) + "/");
  EXPECT_EQ(status, "200");
  EXPECT_LT(std::chrono::steady_clock::now() - began, kSenderGetsInWithin);
}

}  // namespace
