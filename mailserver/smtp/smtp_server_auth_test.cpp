// SMTP AUTH against a real user database: each mechanism through swaks (success and a
// wrong password), the failed-login limit that blocks a client, PLAIN and LOGIN only
// under TLS, an exchange that ends early, a client that hangs up in its failed-login
// pause, the mechanisms offered by default, and the logs that never hold a secret.
#include "mailserver/smtp/smtp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/greylist.h"
#include "mailserver/smtp/smtp_server_connection.h"
#include "mailserver/smtp/testing/smtp_login_fixture.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/cached_clock.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

std::string ReadFile(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class SMTPServerAuthTest : public SMTPLoginTest {
 protected:
  // TLS on (STARTTLS needs its certificate) and every log line kept.
  void StartAuth(const std::string& settings) {
    Start("sslportenable=yes\nloglevel=Debug\n" + settings);
  }

  std::string Swaks(const std::vector<std::string>& options, int* code) {
    std::vector<std::string> arguments = {"swaks", "--server", "127.0.0.1", "--port",
                                          std::to_string(port), "--helo", "client.example",
                                          "--timeout", "10", "--quit-after", "AUTH"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunProgram(arguments, "", code);
  }

};

TEST_F(SMTPServerAuthTest, EachMechanismThroughSwaksWithoutSecretsInTheLogs) {
  ASSERT_NO_FATAL_FAILURE(StartAuth("smtplogging=yes\nauthexthost=localhost\n"));
  for (const char* mechanism : {"PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5"}) {
    SCOPED_TRACE(mechanism);
    ForgetFailedLogins();  // the wrong passwords of all four would reach the limit
    int code = -1;
    const std::string good = Swaks({"--tls", "--auth", mechanism, "--auth-user", "alice",
                                    "--auth-password", "Wonder-1"},
                                   &code);
    EXPECT_EQ(code, 0) << good;
    EXPECT_NE(good.find("<~  235 Authentication successful"), std::string::npos) << good;
    const std::string bad = Swaks({"--tls", "--auth", mechanism, "--auth-user", "alice",
                                   "--auth-password", "Wrong-Secret-9"},
                                  &code);
    EXPECT_NE(code, 0) << bad;
    EXPECT_NE(bad.find("<~* 501 Authentication rejected"), std::string::npos) << bad;
  }
  Stop();
  server.GetTrafficLog()->Flush(true);
  const std::string traffic = ReadFile("logs/SMTPIn.log");
  EXPECT_NE(traffic.find("=>AUTH PLAIN"), std::string::npos) << traffic;
  EXPECT_NE(traffic.find("<=235 Authentication successful"), std::string::npos) << traffic;
  const std::string log = LogText();
  EXPECT_NE(log.find("Authentication (PLAIN) Failure (127.0.0.1) [alice]"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Authentication (LOGIN) Failure (127.0.0.1) [alice]"), std::string::npos)
      << log;
  const std::string secrets[] = {"Wonder-1",
                                 "Wrong-Secret-9",
                                 Base64("Wonder-1"),
                                 Base64("Wrong-Secret-9"),
                                 Base64(std::string("\0alice\0Wonder-1", 15)),
                                 Base64(std::string("\0alice\0Wrong-Secret-9", 21))};
  for (const std::string& secret : secrets) {
    EXPECT_EQ(traffic.find(secret), std::string::npos) << secret << " in\n" << traffic;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
}

// A log whose lines, and the moment it goes, are kept in a list that outlives it.
class CKeptLog : public CCapturingFormatLog {
 public:
  explicit CKeptLog(std::vector<std::string>& kept) : kept(kept) {}
  ~CKeptLog() override { kept.push_back("(log gone)"); }
  void Write(int32_t, int32_t, const char* text) override { kept.emplace_back(text); }

 private:
  std::vector<std::string>& kept;
};

class CKeptLogSMTPServer : public CTestSMTPServer {
 public:
  explicit CKeptLogSMTPServer(std::vector<std::string>& kept) : kept(kept) {}
  std::unique_ptr<CLogFile> CreateLog() override { return std::make_unique<CKeptLog>(kept); }

 private:
  std::vector<std::string>& kept;
};

// The SASL library disposes of an open exchange as its session goes, and logs through
// the server's authenticator while it does (DIGEST-MD5 does): the sessions go before
// the authenticator and the log.
TEST_F(SMTPServerAuthTest, ServerGoesWhileAnExchangeOfEachMechanismIsOpen) {
  std::vector<std::string> kept;
  auto own = std::make_unique<CKeptLogSMTPServer>(kept);
  own->ResetLog();
  own->SetUserDatabase(database.get());
  ASSERT_NO_FATAL_FAILURE(Listen(*own, "loglevel=Debug\nsecureauth=no\n"));
  CServerLoop ownLoop;
  ownLoop.Start(own.get());
  std::vector<SMTPClient> clients(4);
  const char* const mechanisms[] = {"DIGEST-MD5", "CRAM-MD5", "PLAIN", "LOGIN"};
  for (size_t index = 0; index < clients.size(); ++index) {
    clients[index].Connect(port);
    EXPECT_EQ(clients[index].Ask(std::string("AUTH ") + mechanisms[index]).rfind("334 ", 0), 0u)
        << mechanisms[index];
  }
  ownLoop.Stop();
  own.reset();
  for (SMTPClient& client : clients) EXPECT_TRUE(client.Closed());
  const auto disposed = std::find(kept.begin(), kept.end(), "DIGEST-MD5 common mech dispose");
  EXPECT_LT(disposed, std::find(kept.begin(), kept.end(), "(log gone)"));
}

TEST_F(SMTPServerAuthTest, PlainAndLoginOnlyUnderTLSWhileSecureAuthIsOn) {
  ASSERT_NO_FATAL_FAILURE(StartAuth(""));
  const std::string plain = "AUTH PLAIN " + Base64(std::string("\0alice\0Wonder-1", 15));
  {
    SMTPClient client;
    client.Connect(port);
    EXPECT_EQ(client.Ask("EHLO client.example"),
              "250-example.test\r\n250-HELP\r\n250-SIZE 26214400\r\n250-STARTTLS\r\n"
              "250 AUTH CRAM-MD5 DIGEST-MD5\r\n");
    EXPECT_EQ(client.Ask(plain), "504 Disallowed authentication type\r\n");
  }
  SMTPSocketClient upgraded;
  ASSERT_TRUE(upgraded.Connect(port));
  EXPECT_EQ(upgraded.ReadReply().rfind("220 ", 0), 0u);
  EXPECT_EQ(upgraded.Talk("STARTTLS"), "220 Begin TLS\r\n");
  ASSERT_TRUE(upgraded.StartTLS());
  EXPECT_EQ(upgraded.Talk(plain), "235 Authentication successful\r\n");

  // Switched off, PLAIN is taken in the clear too.
  ASSERT_NO_FATAL_FAILURE(StartAuth("secureauth=no\n"));
  SMTPClient client;
  client.Connect(port);
  EXPECT_EQ(client.Ask(plain), "235 Authentication successful\r\n");
  EXPECT_EQ(client.Ask("AUTH PLAIN " + Base64(std::string("\0alice\0Wonder-2", 15))),
            "501 Authentication rejected\r\n");

  // A login made in the clear does not last into TLS.
  SMTPSocketClient relogin;
  ASSERT_TRUE(relogin.Connect(port));
  relogin.ReadReply();
  EXPECT_EQ(relogin.Talk(plain), "235 Authentication successful\r\n");
  EXPECT_EQ(relogin.Talk("STARTTLS"), "220 Begin TLS\r\n");
  ASSERT_TRUE(relogin.StartTLS());
  EXPECT_EQ(relogin.Talk("HELO relogin.example"), "250 example.test\r\n");
  Stop();
  int found = 0;
  for (int32_t index = 0; index < server.GetObjectCount(); ++index) {
    auto* session = static_cast<CSMTPServerConnection*>(server.GetConnection(index));
    if (session->IsActive() && std::string(session->GetHeloName().GetTextOrEmpty()) == "relogin.example") {
      ++found;
      EXPECT_TRUE(session->IsUnderTLS());
      EXPECT_FALSE(session->IsAuthenticated());
    }
  }
  EXPECT_EQ(found, 1);
}

// With the failed-login limit switched off, an address's wrong passwords are answered
// after pauses that grow with its failures of the hour, across connections, while the
// server goes on serving everybody else; the right password still works, but its
// answer waits as long as a wrong one's would.
TEST_F(SMTPServerAuthTest, FailedLoginsAreAnsweredAfterGrowingPausesAndTheRightPasswordWaitsAlike) {
  ASSERT_NO_FATAL_FAILURE(StartAuth("secureauth=no\nmaxauthsaction=None\n"));
  const auto login = [this](const char* password, std::chrono::milliseconds* took) {
    const auto began = std::chrono::steady_clock::now();
    const std::string transcript =
        RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port), "--local-interface",
                    "127.0.0.2", "--helo", "client.example", "--timeout", "30", "--quit-after", "AUTH",
                    "--auth", "PLAIN", "--auth-user", "alice", "--auth-password", password},
                   "");
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return transcript;
  };
  std::chrono::milliseconds took{0};
  for (int pause : {0, 1, 2, 4}) {
    SCOPED_TRACE(pause);
    const std::string transcript = login("Wrong-Secret-9", &took);
    EXPECT_NE(transcript.find(" 501 Authentication rejected"), std::string::npos) << transcript;
    EXPECT_GE(took, std::chrono::seconds(pause));
    // swaks itself can take seconds to start on a loaded machine; the bound still
    // tells the pauses apart.
    EXPECT_LT(took, std::chrono::seconds(pause + 4));
  }
  // The right password waits the fifth failure's pause; meanwhile another client is
  // served at once.
  std::string good;
  std::thread fifth([&] { good = login("Wonder-1", &took); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto began = std::chrono::steady_clock::now();
  SMTPClient other;
  EXPECT_EQ(other.Connect(port).rfind("220 ", 0), 0u);
  EXPECT_EQ(other.Ask("NOOP"), "250 Ok\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  fifth.join();
  EXPECT_NE(good.find(" 235 Authentication successful"), std::string::npos) << good;
  EXPECT_GE(took, std::chrono::seconds(8));
  EXPECT_LT(took, std::chrono::seconds(14));
  EXPECT_EQ(server.GetBlockedSet().IsListed("127.0.0.2"), 0);
  Stop();
  EXPECT_NE(LogText().find("127.0.0.2 Too many failed authentication attempts: reply delayed 8 seconds"),
            std::string::npos)
      << LogText();
}

// A client that hangs up while its failed login waits out its pause gives its connection
// back at once: with one connection, the next client is greeted long before the pause
// would have ended.
TEST_F(SMTPServerAuthTest, AClientThatHangsUpInItsLoginPauseFreesItsConnection) {
  // Five failures of this hour already: the next is answered after 10 seconds.
  for (int failure = 0; failure < 5; failure++) server.GetLoginFailures().RecordFailure("127.0.0.3", ReadSystemClock());
  ASSERT_NO_FATAL_FAILURE(StartAuth("secureauth=no\nconnections=1\n"));
  {
    SMTPClient guesser;
    ASSERT_EQ(guesser.Connect(port, "127.0.0.3").rfind("220 ", 0), 0u);
    guesser.Ask("EHLO client.example");
    guesser.Send("AUTH PLAIN " + Base64(std::string("\0alice\0Wrong-Secret-9", 21)) + "\r\n");
    EXPECT_EQ(guesser.ReadReply(500), "");  // paused, then it hangs up
  }
  const auto began = std::chrono::steady_clock::now();
  std::string greeting;
  while (greeting.rfind("220 ", 0) != 0 && std::chrono::steady_clock::now() - began < std::chrono::seconds(6)) {
    SMTPClient next;
    greeting = next.Connect(port);
  }
  EXPECT_EQ(greeting.rfind("220 ", 0), 0u) << greeting;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  Stop();
  EXPECT_NE(LogText().find("127.0.0.3 Too many failed authentication attempts: reply delayed 10 seconds"),
            std::string::npos)
      << LogText();
}

TEST_F(SMTPServerAuthTest, ThreeFailuresCloseAndBlockTheClient) {
  ASSERT_NO_FATAL_FAILURE(StartAuth(""));
  SMTPClient client;
  client.Connect(port);
  EXPECT_EQ(client.Ask("AUTH CRAM-MD5").rfind("334 ", 0), 0u);
  EXPECT_EQ(client.Ask("*"), "501 5.5.4 Authentication cancelled\r\n");  // not counted
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(client.Ask("AUTH CRAM-MD5").rfind("334 ", 0), 0u);
    EXPECT_EQ(client.Ask(Base64("alice 0123456789abcdef0123456789abcdef")),
              "501 Authentication rejected\r\n");
  }
  EXPECT_TRUE(client.Closed());
  EXPECT_EQ(server.GetBlockedSet().IsListed("127.0.0.1"), 1);
  EXPECT_NE(LogText().find("127.0.0.1 Too many failed authentication attempts: connection closed "
                           "and IP temporarily blocked"),
            std::string::npos)
      << LogText();

  // The next session of that client ends at its greeting command, without a reply.
  SMTPClient again;
  EXPECT_EQ(again.Connect(port).rfind("220 ", 0), 0u);
  EXPECT_EQ(again.Ask("EHLO client.example"), "");
  EXPECT_TRUE(again.Closed());

  // Action 1 closes without blocking, at the first failure with a limit of one.
  ASSERT_NO_FATAL_FAILURE(StartAuth("maxauths=1\nmaxauthsaction=Close\n"));
  ForgetFailedLogins();
  SMTPClient closing;
  closing.Connect(port);
  closing.Ask("AUTH CRAM-MD5");
  EXPECT_EQ(closing.Ask(Base64("alice 0123456789abcdef0123456789abcdef")),
            "501 Authentication rejected\r\n");
  EXPECT_TRUE(closing.Closed());
  EXPECT_EQ(server.GetBlockedSet().IsListed("127.0.0.1"), 0);
}

// A client that skips its digest response must not be taken for one that finished,
// even while configured users exist (which otherwise admit an exchange without a user
// of the database).
TEST_F(SMTPServerAuthTest, AnExchangeSucceedsOnlyWhenTheLibraryFinishedIt) {
  ASSERT_NO_FATAL_FAILURE(StartAuth("authenticationusers=relay:Table-2, broken, other:pa:ss\n"
                                "secureauth=no\n"));
  SMTPClient client;
  client.Connect(port);
  EXPECT_EQ(client.Ask("AUTH DIGEST-MD5").rfind("334 ", 0), 0u);
  EXPECT_EQ(client.Ask(""), "501 Authentication rejected\r\n");
  EXPECT_EQ(client.Ask("AUTH LOGIN"), "334 " + Base64("Username:") + "\r\n");
  EXPECT_EQ(client.Ask(Base64("relay")), "334 " + Base64("Password:") + "\r\n");
  EXPECT_EQ(client.Ask(Base64("Table-2")), "235 Authentication successful\r\n");
  EXPECT_EQ(client.Ask("AUTH PLAIN " + Base64(std::string("\0other\0pa:ss", 12))),
            "235 Authentication successful\r\n");
  EXPECT_EQ(client.Ask("AUTH PLAIN " + Base64(std::string("\0broken\0", 8))),
            "501 Authentication rejected\r\n");
  EXPECT_EQ(client.Ask("AUTH KERBEROS_V4"), "504 Unrecognized authentication type\r\n");
}

// The administrator's connection list shows each transaction: sender, recipients, the
// data received so far and who logged in, the client's texts escaped.
TEST_F(SMTPServerAuthTest, StatusShowsEachTransaction) {
  ASSERT_NO_FATAL_FAILURE(StartAuth("secureauth=no\n"));
  SMTPClient alice;
  alice.Connect(port);
  EXPECT_EQ(alice.Ask("AUTH PLAIN " + Base64(std::string("\0alice\0Wonder-1", 15))),
            "235 Authentication successful\r\n");
  EXPECT_EQ(alice.Ask("MAIL FROM:<a&b@example.org>"), "250 Sender <a&b@example.org> Ok\r\n");
  EXPECT_EQ(alice.Ask("RCPT TO:<bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
  EXPECT_EQ(alice.Ask("RCPT TO:<carol@example.test>"), "250 Recipient <carol@example.test> Ok\r\n");
  SMTPClient writing;
  writing.Connect(port);
  EXPECT_EQ(writing.Ask("MAIL FROM:<ann@example.org>"), "250 Sender <ann@example.org> Ok\r\n");
  EXPECT_EQ(writing.Ask("RCPT TO:<bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
  EXPECT_EQ(writing.Ask("DATA").rfind("354 ", 0), 0u);
  writing.Send("Subject: half\r\n\r\nnot ended yet\r\n");
  SMTPClient idle;
  idle.Connect(port);
  EXPECT_EQ(idle.Ask("MAIL FROM:<>"), "250 Sender <unspecified> Ok\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Stop();
  CStr xml;
  server.GetStatusXml(0, 0, xml, 1);
  const std::string status = xml.GetTextOrEmpty();
  EXPECT_NE(status.find("<sndr>a&amp;b@example.org</sndr><rcpt>bob@example.test,carol@example.test</rcpt>"
                        "<data>-</data><login>alice</login>"),
            std::string::npos)
      << status;
  EXPECT_TRUE(std::regex_search(status, std::regex("<sndr>ann@example.org</sndr><rcpt>bob@example.test</rcpt>"
                                                   "<data>[1-9][0-9]*</data><login>anonymous</login>")))
      << status;
  EXPECT_NE(status.find("<sndr></sndr><data>-</data><login>anonymous</login>"), std::string::npos) << status;
}

TEST_F(SMTPServerAuthTest, MechanismsFollowTheSettings) {
  const struct {
    const char* settings;
    const char* underTLS;
    const char* clear;
  } cases[] = {
      // NTLM only when named.
      {"", " PLAIN CRAM-MD5 LOGIN DIGEST-MD5", " CRAM-MD5 DIGEST-MD5"},
      {"authmethods=All\n", " PLAIN CRAM-MD5 LOGIN DIGEST-MD5", " CRAM-MD5 DIGEST-MD5"},
      {"authmethods=PLAIN,LOGIN,NTLM,CRAM-MD5,DIGEST-MD5\n", " PLAIN CRAM-MD5 LOGIN NTLM DIGEST-MD5",
       " CRAM-MD5 NTLM DIGEST-MD5"},
      {"authmethods=CRAM-MD5, LOGIN\n", " CRAM-MD5 LOGIN", " CRAM-MD5"},
      {"authmethods=PLAIN\n", " PLAIN", ""},
      {"authmethods=None\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_NO_FATAL_FAILURE(StartAuth(c.settings));
    Stop();
    EXPECT_EQ(server.GetOfferedMechanisms(true).GetTextOrEmpty(), std::string(c.underTLS));
    EXPECT_EQ(server.GetOfferedMechanisms(false).GetTextOrEmpty(), std::string(c.clear));
  }
  // Without a user database nothing is offered and AUTH knows no mechanism.
  server.SetUserDatabase(nullptr);
  ASSERT_NO_FATAL_FAILURE(StartAuth(""));
  EXPECT_NE(LogText().find("SASL Authentication Initialization failure"), std::string::npos);
  EXPECT_EQ(server.GetOfferedMechanisms(true).GetLength(), 0);
}

TEST_F(SMTPServerAuthTest, GreylistAndDNSListsFollowTheSpamBlockerSettings) {
  std::string everyHour;  // greylisting applies only in the hours listed
  for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
    for (int hour = 0; hour < 24; ++hour) everyHour += std::string(day) + std::to_string(hour) + ",";
  }
  ASSERT_NO_FATAL_FAILURE(StartAuth("dnslblock=bl.example.test\ndnslallow=ok.example.test:2\n"
                                "rhslreject=dbl.example.test\n[SpamBlocker]\nmainswitch=yes\n"
                                "greylist=yes\ngreywhiteip=192.0.2.1, 192.0.2.2\n"
                                "greylistbylocation=yes\ngreylistlocation=de,fr\n"
                                "greyschedulegrey=" + everyHour + "\n"));
  Stop();
  ASSERT_NE(server.GetGreylist(), nullptr);
  EXPECT_NE(LogText().find("Loaded greylist"), std::string::npos);
  EXPECT_NE(LogText().find("Not greylisting IPs 192.0.2.1,192.0.2.2"), std::string::npos)
      << LogText();
  const CSMTPServer::GreylistExemptions& exemptions = server.GetGreylistExemptions();
  ASSERT_NE(exemptions.clientIPs, nullptr);
  bool named = false;
  EXPECT_TRUE(exemptions.clientIPs->IsAllowed("192.0.2.2", &named) && named);
  ASSERT_NE(exemptions.countries, nullptr);
  EXPECT_EQ(exemptions.countries->GetCount(), 2);

  ASSERT_NE(server.GetDNSL(), nullptr);
  ASSERT_EQ(server.GetDNSL()->GetIPLists().count, 2);
  EXPECT_EQ(server.GetDNSL()->GetIPLists().items[0]->actionLevel, 5);  // allow comes first
  EXPECT_EQ(server.GetDNSL()->GetIPLists().items[0]->mask, 2);
  EXPECT_EQ(server.GetDNSL()->GetIPLists().items[1]->actionLevel, 3);
  ASSERT_NE(server.GetRHSL(), nullptr);
  EXPECT_EQ(server.GetRHSL()->GetIPLists().count, 0);
  ASSERT_EQ(server.GetRHSL()->GetDomainLists().count, 1);  // the sender domain is looked up
  EXPECT_EQ(server.GetRHSL()->GetDomainLists().items[0]->actionLevel, 4);
  CStr items;
  server.ReportMemory(items);
  for (const char* name : {"Greylist", "DNSL", "RHSL"}) {
    EXPECT_NE(std::string(items.GetTextOrEmpty()).find(std::string("<item name=\"") + name),
              std::string::npos)
        << items.GetTextOrEmpty();
  }

  // The greylist is saved when the loop has idled long enough since the last save.
  EXPECT_EQ(server.GetGreylist()->Check("203.0.113.5", "a@example.org", "b@example.test"),
            kGreylistRefuse);  // a new triplet
  EXPECT_EQ(server.OnIdle(400), 0);
  EXPECT_EQ(server.OnIdle(401), 1);
  EXPECT_TRUE(std::filesystem::exists("data/greylist/root.dat"));
  EXPECT_EQ(server.OnIdle(700), 0);

  // Switched off, both go; the lists kept reconfigure in place.
  ASSERT_NO_FATAL_FAILURE(StartAuth("dnslblock=bl.example.test\n"));
  Stop();
  EXPECT_EQ(server.GetGreylist(), nullptr);
  EXPECT_EQ(server.GetRHSL(), nullptr);
  ASSERT_NE(server.GetDNSL(), nullptr);
  EXPECT_EQ(server.GetDNSL()->GetIPLists().count, 1);
  EXPECT_EQ(server.GetDNSL()->GetHighestActionLevel(), 3);
}

}  // namespace
