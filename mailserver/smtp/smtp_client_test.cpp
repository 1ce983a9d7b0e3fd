// Tests of the outbound SMTP connection against real peers on loopback ports, with the
// sender's multiplexer stepped as the main loop steps it: delivery to Postfix's
// smtp-sink; a scripted server for the replies real servers rarely give on demand
// (multi-line replies in pieces, 5xx to EHLO, 550 and 4xx to recipients, a 421 greeting);
// AUTH PLAIN and LOGIN to aiosmtpd as a smart host over verified STARTTLS, with the
// SMTPOut traffic log checked for secrets.
#include "mailserver/smtp/smtp_client_connection.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/security/testing/aiosmtpd_auth_peer.h"
#include "mailserver/smtp/smtp_client.h"
#include "mailserver/smtp/smtp_sender.h"
#include "mailserver/smtp/testing/scripted_smtp_peer.h"
#include "mailserver/smtp/testing/sender_stores_fixture.h"
#include "shared/app/config/config.h"
#include "shared/email/message/testing/smtp_sink.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

struct Outcome {
  int32_t status;
  std::string text;
};

// A sender that notes the results of every e-mail a connection finishes, before the
// e-mail is filed.
class ObservedSender : public CSMTPSender {
 public:
  void OnConnectionNotify(CClientConnection* connection, int32_t code) override {
    (void)code;
    auto* smtp = dynamic_cast<CSMTPClientConnection*>(connection);
    if (smtp == nullptr || smtp->GetEmail() == nullptr) return;
    CQueuedEmail& email = *smtp->GetEmail();
    std::map<std::string, Outcome>& results = finished[email.GetId()];
    for (int32_t i = 0; i < email.GetResultCount(); ++i) {
      const CSmtpRcptStatus* result = email.GetResultAt(i);
      results[result->GetRecipient()] = {result->GetStatus(), result->GetError() != nullptr ? result->GetError() : ""};
    }
    const char* uid = email.GetProperty("remoteuid");
    if (uid != nullptr) remoteUids[email.GetId()] = uid;
  }

  std::map<std::string, std::map<std::string, Outcome>> finished;
  std::map<std::string, std::string> remoteUids;
};

class SMTPClientTest : public SMTPSenderStoresTest<ObservedSender> {
 protected:
  // The settings are lines of the [SMTPSender] section (or whole sections after "[...]").
  void Configure(const std::string& settings) {
    CConfig config;
    // Failure reports are not sent, and no name is looked up beyond the loopback net.
    const std::string text =
        "[SMTPSender]\nconnections=1\nesmtp=yes\nstoresent=yes\nheloline=EHLO client.example.test\n"
        "maxretryaction=ErrorStore\ndnsserverlist=127.0.0.1:9\n" +
        settings;
    config.SetText(text.c_str());
    ASSERT_EQ(sender.Configure(config, schema.root.get(), nullptr), 1);
  }

  // Queues an e-mail for the recipients, forced to the server on the loopback port; it
  // came from clientIp when one is given.
  void QueueEmail(const char* id, std::vector<const char*> recipients, const std::string& body, int port,
                  const char* clientIp = nullptr) {
    CQueuedEmail email;
    email.SetId(id);
    if (clientIp != nullptr) {
      email.SetClientIp(clientIp);
      email.SetHeloAndTime("client.example.org", 1700000000);
    }
    email.SetSender("ann@example.org");
    for (const char* recipient : recipients) email.AddRecipient(recipient);
    AttachTestMessage(email, "From: ann@example.org\r\nTo: bob@example.net\r\nSubject: test " + std::string(id) +
                                 "\r\nMessage-ID: <" + id + "@example.org>\r\n\r\n" + body);
    if (port != 0) {
      email.SetProperty("ForceServer", "127.0.0.1");
      email.SetProperty("ForcePort", std::to_string(port).c_str());
    }
    ASSERT_EQ(queue->AddEmail(&email), 0);
  }

  // Steps the sender's multiplexer as the main loop does until the e-mails are finished;
  // false when they are not within the limit.
  bool RunUntilFinished(std::vector<std::string> ids, int seconds = 20) {
    return RunSenderUntil(
        [&] {
          return std::all_of(ids.begin(), ids.end(),
                             [&](const std::string& id) { return sender.finished.count(id) > 0; });
        },
        seconds);
  }


  const Outcome& Result(const char* id, const char* recipient) { return sender.finished[id][recipient]; }

};

// The message as the server must have it: CR LF line ends only, dots doubled.
bool HasOnlyCrLf(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A body with lines that begin with dots, a lone LF, a lone CR and a last line without
// a line end.
constexpr char kAwkwardBody[] = "Line one\r\n.leading dot\r\n..two dots\r\nlone LF\nlone CR\rlast line";
constexpr char kAwkwardBodySent[] =
    "\r\nLine one\r\n..leading dot\r\n...two dots\r\nlone LF\r\nlone CR\r\nlast line\r\n";

TEST_F(SMTPClientTest, DeliversToSmtpSinkOneAndTwoRecipients) {
  ScopedTestFolder folder;
  SmtpSink sink(folder);
  ASSERT_TRUE(sink.Started()) << "smtp-sink (package postfix) did not start";
  ASSERT_NO_FATAL_FAILURE(Configure("[SMTPServer]\ndomains=relay.example.org\ndomainprimary=relay.example.org\n"));
  QueueEmail("one", {"bob@example.net"}, "Hello Bob\r\n", sink.Port(), "192.0.2.7");
  QueueEmail("two", {"carl@example.net", "dora@example.com"}, kAwkwardBody, sink.Port());
  // A message of many parts and sends: 40,000 lines of 80 bytes.
  std::string big;
  for (int line = 0; line < 40000; ++line) big += (line % 100 == 0 ? "." : "x") + std::string(77, 'a' + line % 26) + "\r\n";
  QueueEmail("big", {"erik@example.net"}, big, sink.Port());
  ASSERT_TRUE(RunUntilFinished({"one", "two", "big"}, 60));

  EXPECT_EQ(Result("one", "bob@example.net").status, kDeliveryDelivered);
  EXPECT_EQ(Result("two", "carl@example.net").status, kDeliveryDelivered);
  EXPECT_EQ(Result("two", "dora@example.com").status, kDeliveryDelivered);
  EXPECT_EQ(Result("big", "erik@example.net").status, kDeliveryDelivered);
  // smtp-sink's answer has no colon: what follows the code.
  EXPECT_EQ(sender.remoteUids["one"], "2.0.0 Ok");

  std::map<std::string, std::string> received;
  for (const std::string& dump : sink.Dumps()) {
    for (const char* id : {"one", "two", "big"}) {
      if (dump.find(std::string("Subject: test ") + id + "\n") != std::string::npos) received[id] = dump;
    }
  }
  ASSERT_EQ(received.size(), 3u);
  const std::string& one = received["one"];
  const std::string& two = received["two"];
  std::string bigAsDumped = big;
  bigAsDumped.erase(std::remove(bigAsDumped.begin(), bigAsDumped.end(), '\r'), bigAsDumped.end());
  EXPECT_TRUE(EndsWith(received["big"], "\n\n" + bigAsDumped + "\n"));
  EXPECT_NE(one.find("X-Rcpt-Args: <bob@example.net>"), std::string::npos) << one;
  EXPECT_NE(one.find("X-Mail-Args: <ann@example.org> SIZE="), std::string::npos) << one;
  // Our Received line, so that the hop count sees a loop through this server.
  EXPECT_NE(one.find("Received: from client.example.org (192.0.2.7) by relay.example.org ("), std::string::npos)
      << one;
  EXPECT_NE(two.find("X-Rcpt-Args: <carl@example.net>\n"), std::string::npos) << two;
  EXPECT_NE(two.find("X-Rcpt-Args: <dora@example.com>\n"), std::string::npos) << two;
  // The sink undoes the dots and shows line ends as LF; a CR left alone would stay a CR.
  EXPECT_TRUE(EndsWith(two, "\nLine one\n.leading dot\n..two dots\nlone LF\nlone CR\nlast line\n\n")) << two;
  EXPECT_EQ(two.find('\r'), std::string::npos) << two;
}

// The main loop waits up to a second when its last pass did nothing. Every such wait of a
// delivery (connect, greeting, EHLO, MAIL, RCPT, DATA, and the QUIT of the idle
// connection) must end because a socket the connection waits for became ready: a step
// that leaves the connection waiting for no socket would sit out the whole second.
TEST_F(SMTPClientTest, EveryWaitOfADeliveryEndsWithItsSocketReady) {
  ScopedTestFolder folder;
  SmtpSink sink(folder);
  ASSERT_TRUE(sink.Started()) << "smtp-sink (package postfix) did not start";
  ASSERT_NO_FATAL_FAILURE(Configure(""));
  QueueEmail("single", {"bob@example.net"}, "Hello Bob\r\n", sink.Port());
  // The loop's own wake-up handle, which is in every wait and never ready here.
  int wakeup[2];
  ASSERT_EQ(pipe(wakeup), 0);
  auto atRest = [&] {
    auto* connection = dynamic_cast<CClientConnection*>(sender.GetConnection(0));
    return connection != nullptr && !connection->IsActive() && !connection->IsConnected();
  };
  bool work = true;
  int waitsForNothing = 0;
  for (int pass = 0; pass < 1000 && waitsForNothing < 3 && (sender.finished.count("single") == 0 || !atRest());
       ++pass) {
    CSocketSet set;
    sender.AddSockets(set);
    set.Add(wakeup[0], 1);
    if (set.Select(work ? 0 : 1000) == 0 && !work) ++waitsForNothing;
    work = sender.Poll(&set) != 0;
  }
  close(wakeup[0]);
  close(wakeup[1]);
  EXPECT_EQ(waitsForNothing, 0);
  ASSERT_EQ(sender.finished.count("single"), 1u);
  EXPECT_EQ(Result("single", "bob@example.net").status, kDeliveryDelivered);
  EXPECT_TRUE(atRest());  // the idle connection said QUIT and closed
}

TEST_F(SMTPClientTest, PoolDeliversEveryEmailOnce) {
  ScopedTestFolder folder;
  SmtpSink sink(folder);
  ASSERT_TRUE(sink.Started()) << "smtp-sink (package postfix) did not start";
  ASSERT_NO_FATAL_FAILURE(Configure("connections=4\n"));
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) {
    ids.push_back("pool" + std::to_string(i));
    QueueEmail(ids.back().c_str(), {"bob@example.net", "carl@example.net"}, ".Hello\r\n", sink.Port());
  }
  ASSERT_TRUE(RunUntilFinished(ids, 60));
  EXPECT_EQ(sender.GetObjectCount(), 4);
  std::map<std::string, int> arrived;
  for (const std::string& dump : sink.Dumps()) {
    const size_t at = dump.find("Subject: test ");
    if (at != std::string::npos) arrived[dump.substr(at + 14, dump.find('\n', at) - at - 14)]++;
  }
  EXPECT_EQ(arrived.size(), ids.size());
  for (const std::string& id : ids) {
    EXPECT_EQ(arrived[id], 1) << id;
    EXPECT_EQ(Result(id.c_str(), "carl@example.net").status, kDeliveryDelivered) << id;
  }
}

TEST_F(SMTPClientTest, SendsTheMessageWithCrLfOnlyAndDotsDoubled) {
  ScriptedSmtpPeer peer;
  // The EHLO reply arrives in two pieces: the client must wait for its last line.
  ASSERT_TRUE(peer.Start("EHLO=250-scripted greets you\\n|250-SIZE 1000000\\n|250 8BITMIME\n")) << peer.Failure();
  ASSERT_NO_FATAL_FAILURE(Configure(""));
  QueueEmail("awkward", {"bob@example.net"}, kAwkwardBody, peer.Port());
  ASSERT_TRUE(RunUntilFinished({"awkward"}));

  EXPECT_EQ(Result("awkward", "bob@example.net").status, kDeliveryDelivered);
  EXPECT_EQ(sender.remoteUids["awkward"], "queued as SCRIPTED1");
  // Filed as sent, with the server's id.
  EXPECT_EQ(out->FindEmail("awkward"), nullptr);
  std::unique_ptr<CEmail> filed = sent->FindEmail("awkward");
  ASSERT_NE(filed, nullptr);
  EXPECT_STREQ(filed->GetProperty("remoteuid"), "queued as SCRIPTED1");
  const std::string message = peer.Message(1);
  EXPECT_TRUE(EndsWith(message, kAwkwardBodySent)) << message;
  EXPECT_TRUE(HasOnlyCrLf(message)) << message;
  const std::string commands = peer.Commands();
  EXPECT_EQ(commands.find("EHLO client.example.test\nMAIL FROM:<ann@example.org> SIZE="), 0u) << commands;
  EXPECT_NE(commands.find("\nRCPT TO:<bob@example.net>\nDATA\n"), std::string::npos) << commands;

  // The message is read in windows of kMimeWindow bytes: a CR LF split between two of
  // them stays one line end and the dot after it is doubled; a lone CR at the end of a
  // window is repaired.
  const std::string first(kMimeWindow - 1, 'a');
  const std::string second(kMimeWindow - 7, 'b');
  QueueEmail("windows", {"bob@example.net"}, first + "\r\n.dot\r\n" + second + "\rx\r\n", peer.Port());
  ASSERT_TRUE(RunUntilFinished({"windows"}));
  EXPECT_EQ(Result("windows", "bob@example.net").status, kDeliveryDelivered);
  const std::string windows = peer.Message(2);
  EXPECT_TRUE(EndsWith(windows, "\r\n\r\n" + first + "\r\n..dot\r\n" + second + "\r\nx\r\n"))
      << windows.substr(0, 200);
  EXPECT_TRUE(HasOnlyCrLf(windows));
}

// Scripted replies and what they must give each recipient and the conversation.
constexpr int32_t kNoResult = 1;
struct ReplyCase {
  const char* name;
  const char* script;
  Outcome first;             // the result of the first recipient (kNoResult: none)
  Outcome second;            // and of the second
  bool dataSent;             // a message reached the server
  const char* lastCommand;   // the start of the last command the server saw
  const char* settings = "";
};

TEST_F(SMTPClientTest, RepliesGiveEachRecipientItsResult) {
  const ReplyCase cases[] = {
      {"550 to the first recipient", "RCPT TO:<bob=550 5.1.1 no such user bob\n",
       {kDeliveryFailed, "550 5.1.1 no such user bob"}, {kDeliveryDelivered, ""}, true, "DATA"},
      {"550 to both: RSET, no DATA", "RCPT TO=550 5.1.1 no such user\n",
       {kDeliveryFailed, "550 5.1.1 no such user"}, {kDeliveryFailed, "550 5.1.1 no such user"}, false, "RSET"},
      {"5xx to EHLO is not retried with HELO", "EHLO=554 5.7.1 go away\n",
       {kDeliveryTemporary, "554 5.7.1 go away"}, {kDeliveryTemporary, "554 5.7.1 go away"}, false,
       "EHLO client.example.test"},
      {"4xx to the last recipient defers it, no DATA", "RCPT TO:<carl=451 4.3.0 try later\n", {kNoResult, ""},
       {kDeliveryDeferred, "451 4.3.0 try later"}, false, "RSET"},
      {"5xx to MAIL FROM", "MAIL FROM=553 5.1.8 bad sender\n", {kDeliveryTemporary, "553 5.1.8 bad sender"},
       {kDeliveryTemporary, "553 5.1.8 bad sender"}, false, "MAIL FROM:<ann@example.org> SIZE="},
      {"5xx to the message fails the last recipient", "<END>=554 5.6.0 content rejected\n",
       {kDeliveryTemporary, "554 5.6.0 content rejected"}, {kDeliveryFailed, "554 5.6.0 content rejected"}, true,
       "RSET"},
      {"required TLS that is not offered", "EHLO=250-scripted\\n250 SIZE 1000\n",
       {kDeliveryTemporary, "TLS required but not available. Greeting (250-scripted  250 SIZE 1000)"},
       {kDeliveryTemporary, "TLS required but not available. Greeting (250-scripted  250 SIZE 1000)"}, false,
       "EHLO", "tls=Required\n"},
      {"required TLS refused: no fall-back to plain text", "EHLO=250-scripted\\n250 STARTTLS\nSTARTTLS=454 4.7.0 no TLS\n",
       {kDeliveryTemporary, "454 4.7.0 no TLS"}, {kDeliveryTemporary, "454 4.7.0 no TLS"}, false, "STARTTLS",
       "tls=Required\n"},
  };
  int number = 0;
  for (const ReplyCase& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_NO_FATAL_FAILURE(Configure(test.settings));
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.Start(test.script)) << peer.Failure();
    const std::string id = "case" + std::to_string(++number);
    QueueEmail(id.c_str(), {"bob@example.net", "carl@example.net"}, "Hello\r\n", peer.Port());
    ASSERT_TRUE(RunUntilFinished({id}));
    for (const auto& [recipient, expected] : {std::pair{"bob@example.net", test.first},
                                              std::pair{"carl@example.net", test.second}}) {
      SCOPED_TRACE(recipient);
      if (expected.status == kNoResult) {
        // Accepted, but no DATA went to the server: no result, tried again later.
        EXPECT_EQ(sender.finished[id].count(recipient), 0u);
        continue;
      }
      const Outcome& result = Result(id.c_str(), recipient);
      EXPECT_EQ(result.status, expected.status);
      EXPECT_EQ(result.text, expected.text);
    }
    EXPECT_EQ(peer.Message(1).empty(), !test.dataSent);
    const std::string commands = peer.Commands();
    std::vector<std::string> lines;
    std::istringstream reader(commands);
    for (std::string line; std::getline(reader, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    // The session ends with QUIT; the command before it shows where the exchange stopped.
    ASSERT_GE(lines.size(), 2u) << commands;
    EXPECT_EQ(lines.back(), "QUIT") << commands;
    EXPECT_EQ(lines[lines.size() - 2].compare(0, strlen(test.lastCommand), test.lastCommand), 0) << commands;
    if (!test.dataSent) {
      EXPECT_EQ(commands.find("DATA"), std::string::npos) << commands;
    }
  }
}

TEST_F(SMTPClientTest, ConnectionFailuresDeferTheRecipients) {
  ASSERT_NO_FATAL_FAILURE(Configure("timeout=1\n"));
  QueueEmail("refused", {"bob@example.net"}, "Hello\r\n", FreeLoopbackPort());
  ASSERT_TRUE(RunUntilFinished({"refused"}, 10));
  EXPECT_EQ(Result("refused", "bob@example.net").status, kDeliveryDeferred);
  // The connect runs on while the state machine waits for the greeting, so the refusal
  // arrives as a failure of the conversation.
  EXPECT_NE(Result("refused", "bob@example.net").text.find("refused"), std::string::npos)
      << Result("refused", "bob@example.net").text;

  // A 421 greeting is neither accepted nor refused: the state's time-out ends the wait.
  ScriptedSmtpPeer peer;
  ASSERT_TRUE(peer.Start("greeting=421 4.3.2 busy\n")) << peer.Failure();
  QueueEmail("busy", {"bob@example.net"}, "Hello\r\n", peer.Port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntilFinished({"busy"}, 10));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(Result("busy", "bob@example.net").status, kDeliveryDeferred);
  EXPECT_EQ(Result("busy", "bob@example.net").text.rfind("Communicating with server 127.0.0.1:", 0), 0u);
  EXPECT_EQ(peer.Commands(), "");
}

TEST_F(SMTPClientTest, EndlessReplyIsCutOff) {
  std::string endless = "EHLO=";
  for (int line = 0; line < 1200; ++line) endless += "250-" + std::string(1000, 'x') + "\\n";
  ScriptedSmtpPeer peer;
  ASSERT_TRUE(peer.Start(endless + "\n")) << peer.Failure();
  ASSERT_NO_FATAL_FAILURE(Configure(""));
  QueueEmail("endless", {"bob@example.net"}, "Hello\r\n", peer.Port());
  ASSERT_TRUE(RunUntilFinished({"endless"}));
  EXPECT_EQ(Result("endless", "bob@example.net").status, kDeliveryDeferred);
  EXPECT_NE(Result("endless", "bob@example.net").text.find("Response too long"), std::string::npos);
}

TEST_F(SMTPClientTest, PoolRunsOnlyOverAQueueFolderThatIsThere) {
  std::filesystem::remove_all(root.Join("Queue"));
  ASSERT_NO_FATAL_FAILURE(Configure("connections=3\n"));
  sender.Poll(nullptr);
  EXPECT_EQ(sender.GetObjectCount(), 0);
  std::filesystem::create_directories(root.Join("Queue"));
  ASSERT_NO_FATAL_FAILURE(Configure("connections=3\n"));
  EXPECT_EQ(sender.GetObjectCount(), 3);
  ASSERT_NO_FATAL_FAILURE(Configure("connections=2\n"));
  EXPECT_EQ(sender.GetObjectCount(), 2);
}

TEST_F(SMTPClientTest, StatusXmlEscapesTheEnvelopeSender) {
  ASSERT_NO_FATAL_FAILURE(Configure(""));
  std::unique_ptr<CMultiplexerConnection> made = sender.CreateConnection();
  auto* connection = dynamic_cast<CSMTPClientConnection*>(made.get());
  ASSERT_NE(connection, nullptr);
  connection->Init();
  auto email = std::make_unique<CQueuedEmail>();
  email->SetId("status");
  email->SetSender("x&y@example.org");
  connection->SetEmail(std::move(email), false);
  CStr xml;
  connection->GetStatusXml(xml);
  EXPECT_STREQ(xml.GetTextOrEmpty(), "<status>Unknown</status><sndr>x&amp;y@example.org</sndr>");
}

class SMTPClientSmartHostTest : public SMTPClientTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SMTPClientTest::SetUp());
    ASSERT_TRUE(pki.ok);
    ASSERT_EQ(StartTLSLayer(), 0);
    SetLogFolder(root.Join("logs/").c_str());
    ASSERT_TRUE(peer.Start(kUser, kPassword, pki.serverCertificate, pki.serverKey)) << peer.Failure();
    port = peer.Port();
  }
  void TearDown() override {
    SMTPClientTest::TearDown();
    SetLogFolder(nullptr);
    StopTLSLayer();
  }

  // The smart host in mode 3 (STARTTLS required) with the login.
  void ConfigureSmartHost(const char* authType, const char* password) {
    ASSERT_NO_FATAL_FAILURE(Configure("smtplogging=yes\nusesmarthost=yes\nsmarthost=127.0.0.1\nsmartport=" +
                                      std::to_string(port) + "\nsmartssltls=STARTTLSRequired\nsmartauthtype=" +
                                      authType + "\nsmartauthuser=" + kUser + "\nsmartauthpass=" + password +
                                      "\n"));
  }

  static constexpr const char* kUser = "relay";
  static constexpr const char* kPassword = "S3cret-Pass";
  const TestPki& pki = GetTestPki();
  AiosmtpdAuthPeer peer;
  int port = 0;
};

TEST_F(SMTPClientSmartHostTest, AuthenticatesOverVerifiedStartTlsAndLogsNoSecret) {
  ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(pki.caCertificate.c_str(), nullptr), 0);
  const struct {
    const char* authType;
    const char* password;
    Outcome result;
  } cases[] = {
      {"PLAIN", kPassword, {kDeliveryDelivered, ""}},
      {"LOGIN", kPassword, {kDeliveryDelivered, ""}},
      {"LOGIN", "Wrong-Pass-7", {kDeliveryTemporary, "535 5.7.8 Authentication credentials invalid"}},
  };
  size_t finished = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.authType) + " " + test.password);
    ASSERT_NO_FATAL_FAILURE(ConfigureSmartHost(test.authType, test.password));
    const std::string id = "auth" + std::to_string(++finished);
    peer.ForgetMessage();
    QueueEmail(id.c_str(), {"bob@example.net"}, "Hello over TLS\r\n", 0);
    ASSERT_TRUE(RunUntilFinished({id}));
    const Outcome& result = Result(id.c_str(), "bob@example.net");
    EXPECT_EQ(result.status, test.result.status);
    EXPECT_EQ(result.text, test.result.text);
    const std::string message = peer.Message();
    EXPECT_EQ(message.find("Subject: test " + id) != std::string::npos, test.result.status == kDeliveryDelivered)
        << message;
  }
  sender.GetTrafficLog()->Flush(true);
  const std::string traffic = ReadTestFile(root.Join("logs/SMTPOut.log"));
  EXPECT_NE(traffic.find("-s>AUTH PLAIN"), std::string::npos) << traffic;
  EXPECT_NE(traffic.find("-s>AUTH LOGIN"), std::string::npos) << traffic;
  EXPECT_NE(traffic.find("->STARTTLS"), std::string::npos) << traffic;
  for (const char* secret : {kPassword, "Wrong-Pass-7"}) {
    CStr plain;
    plain.AppendBytes(1, "");
    plain.Append(kUser);
    plain.AppendBytes(1, "");
    plain.Append(secret);
    plain.Base64Encode(false);
    CStr alone(secret);
    alone.Base64Encode(false);
    for (const CStr* hidden : {&plain, &alone}) {
      EXPECT_EQ(traffic.find(hidden->GetTextOrEmpty()), std::string::npos) << traffic;
    }
    EXPECT_EQ(traffic.find(secret), std::string::npos) << traffic;
  }
}

TEST_F(SMTPClientSmartHostTest, UnverifiedCertificateStopsRequiredTlsButNotOpportunisticTls) {
  // The test authority is not trusted here: the server's certificate does not verify.
  ASSERT_NO_FATAL_FAILURE(ConfigureSmartHost("PLAIN", kPassword));
  QueueEmail("untrusted", {"bob@example.net"}, "Hello\r\n", 0);
  ASSERT_TRUE(RunUntilFinished({"untrusted"}));
  EXPECT_EQ(Result("untrusted", "bob@example.net").status, kDeliveryDeferred);
  EXPECT_EQ(peer.Message(), "");
  sender.GetTrafficLog()->Flush(true);
  const std::string traffic = ReadTestFile(root.Join("logs/SMTPOut.log"));
  EXPECT_NE(traffic.find("->STARTTLS"), std::string::npos) << traffic;
  EXPECT_EQ(traffic.find("AUTH"), std::string::npos) << traffic;
  EXPECT_EQ(traffic.find("MAIL FROM"), std::string::npos) << traffic;

  // The same server as the target of an ordinary route: STARTTLS when offered, with
  // any certificate (the mail would otherwise go in plain text).
  QueueEmail("opportunistic", {"bob@example.net"}, "Hello\r\n", port);
  ASSERT_TRUE(RunUntilFinished({"opportunistic"}));
  EXPECT_EQ(Result("opportunistic", "bob@example.net").status, kDeliveryDelivered);
  EXPECT_NE(peer.Message().find("Subject: test opportunistic"), std::string::npos);
}

}  // namespace
