// The SMTP server on loopback with a raw client: the exact replies of the command table,
// the greeting and goodbye variants, EHLO's extensions, the access lists of both ports,
// the shipped closed defaults, the traffic log's masking and log lines that a client's
// text cannot split.
#include "mailserver/smtp/smtp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "mailserver/smtp/smtp_server_connection.h"
#include "mailserver/smtp/testing/smtp_server_fixture.h"

namespace {

// The table runs over one connection and the log is not looked at, so the replies themselves are
// the contract here. A changed word in a server reply has to be changed here too, since the rows
// compare whole replies including the CR LF.
TEST_F(SMTPServerTest, CommandTableRepliesExactly) {
  // maxmessagesize counts in KB: 100 * 1024 = 102400, the number that the EHLO row and the 552 row
  // expect. The TLS setting is what makes STARTTLS the last EHLO line.
  ASSERT_NO_FATAL_FAILURE(Start("maxmessagesize=100\nsslportenable=yes\n"));
  SMTPClient client;
  const std::string greeting = client.Connect(port);
  EXPECT_TRUE(std::regex_match(
      greeting, std::regex("220 \\S+ ESMTP server ready [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} "
                           "\\d{4} \\d\\d:\\d\\d:\\d\\d\r\n")))
      << greeting;

  // The order of the rows matters, because session state carries over from one to the next. RCPT
  // gets its 503 because no sender has been accepted yet, so that row must stay above the first
  // successful MAIL. Later MAIL rows may follow each other without RSET, since DoMail clears the
  // previous sender first. The declared size is refused when it is greater than the limit: 102401
  // fails, while 102400 would still pass.
  const struct {
    const char* sent;
    const char* expected;
  } cases[] = {
      {"HELO", "250 example.test\r\n"},  // an empty name is valid
      {"helo client.example", "250 example.test\r\n"},
      {"HELO bad name", "501 Syntax error in parameters or arguments\r\n"},
      {"EHLO client.example",
       "250-example.test\r\n250-HELP\r\n250-SIZE 102400\r\n250 STARTTLS\r\n"},
      {"EHLO bad!name", "501 Syntax error in parameters or arguments\r\n"},
      {"NOOP", "250 Ok\r\n"},
      {"EXPN postmaster", "502 Command is locally disabled\r\n"},
      {"VRFY postmaster", "553 Invalid address syntax\r\n"},
      {"SIZE 10", "500 Command Unknown 'SIZE'\r\n"},
      {"RSET", "250 Ok resetting state\r\n"},
      {"HELP xyz", "214 No help is currently available for that command.\r\n"},
      {"HELP mail",
       "214-Usage:  MAIL FROM:<sender>\r\n214-\r\n214-Tells the receiver who the sender of the "
       "message is.  Any error\r\n214 messages will be sent to this address.\r\n"},
      {"HELP STARTTLS", "214 Usage: STARTTLS\r\n"},  // a complete reply
      {"FOO bar", "500 Command Unknown: 'FOO bar'\r\n"},
      {"MAIL <a@b>", "500 Command Unknown: 'MAIL <a@b>'\r\n"},
      {"RCPT TO:<a@example.test>", "503 No sender specified\r\n"},
      {"DATA", "503 Bad sequence of commands (specify MAIL first)\r\n"},
      {"MAIL FROM:<a@example.org> SIZE=50", "250 Sender <a@example.org> and extensions (SIZE=50) Ok\r\n"},
      {"MAIL FROM:<a@example.org> SIZE=102401",
       "552 Message size exceeds fixed maximum message size: 102400 bytes\r\n"},
      {"MAIL FROM:<>", "250 Sender <unspecified> Ok\r\n"},
      {"MAIL FROM: <not an address>", "553 Invalid address syntax\r\n"},
      // A sender is taken whole or not at all, never as a part of itself.
      {"MAIL FROM:<o'neil+tag=x/y!z%w#{1}@Example.ORG>", "250 Sender <o'neil+tag=x/y!z%w#{1}@Example.ORG> Ok\r\n"},
      {"MAIL FROM:<a b@example.org>", "553 Invalid address syntax\r\n"},
      {"MAIL FROM:<a@b@example.org>", "553 Invalid address syntax\r\n"},
      {"RSET", "250 Ok resetting state\r\n"},
      {"AUTH", "504 Invalid authentication type\r\n"},
      {"AUTH PLAIN AGFsaWNlAHNlY3JldA==", "504 Disallowed authentication type\r\n"},
      {"AUTH login", "504 Disallowed authentication type\r\n"},
      {"AUTH CRAM-MD5", "504 Unrecognized authentication type\r\n"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the sent text in
  // the message tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(client.Ask(c.sent), c.expected) << c.sent;
  // An unknown command is quoted by its first 100 bytes, however long the line (up to
  // the line limit, 100 KB here).
  client.Send(std::string(50 * 1024, 'X') + "\r\n");
  EXPECT_EQ(client.ReadReply(), "500 Command Unknown: '" + std::string(100, 'X') + "'\r\n");

  // Only the start and the closing line of the general help are pinned, so the text between them
  // can change without breaking the test.
  const std::string help = client.Ask("HELP");
  // rfind with position 0 tries a match at the start alone, so a result of 0 means "begins with".
  // The other tests use the same idiom for greetings.
  EXPECT_EQ(help.rfind("214-This SMTP server is a part of the Brindlow SMTP Server E-mail system."
                       "  For\r\n214-information about Brindlow SMTP Server server, please see ",
                       0),
            0u)
      << help;
  EXPECT_NE(help.find("\r\n214 Please report mail-related problems to Postmaster at this site.\r\n"),
            std::string::npos);
  EXPECT_EQ(client.Ask("QUIT"), "221 ESMTP server closing connection\r\n");
  EXPECT_TRUE(client.Closed());
}

TEST_F(SMTPServerTest, AClientsTextCannotAddLinesToTheLog) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nloglevel=Debug\n"));
  SMTPClient client;
  client.Connect(port);
  // The text holds a bare LF in the middle of the HELO line. One 501 answers the whole of it, and
  // the next reply read is the 221 of QUIT, so the part behind the LF was not answered as a
  // command of its own.
  EXPECT_EQ(client.Ask("HELO bad\nForged: line"), "501 Syntax error in parameters or arguments\r\n");
  EXPECT_EQ(client.Ask("QUIT").rfind("221 ", 0), 0u);
  const std::string log = LogText();
  // The LF shows up as "?" in the log, which keeps both halves on one log line. Had it been
  // written as it came, "Forged: line" would start a line that looks like an entry of the server.
  EXPECT_NE(log.find("sent an invalid HELO line (bad?Forged: line)\n"), std::string::npos) << log;
}

TEST_F(SMTPServerTest, GreetingGoodbyeAndExtensionsFollowTheSettings) {
  const struct {
    const char* name;
    const char* settings;
    // A prefix only: the usual greeting goes on with the host and the time, which differ from run
    // to run. The special text is matched to its CR LF, blank included, because no date follows
    // it.
    const char* greetingStart;
    const char* ehlo;
    const char* quit;
  } cases[] = {
      {"special texts", "greetspecial=mail.example.test welcomes you\ngoodbyespecial=Bye\n",
       "220 mail.example.test welcomes you \r\n",
       "250-example.test\r\n250-HELP\r\n250-SIZE 26214400\r\n250 STARTTLS\r\n",
       "221 Bye ESMTP server closing connection\r\n"},
      {"version shown", "greetwithversion=yes\n", "220 ",
       "250-example.test\r\n250-HELP\r\n250-SIZE 26214400\r\n250 STARTTLS\r\n",
       "221 Brindlow SMTP Server ESMTP server closing connection\r\n"},
      // AUTH off and no TLS certificate: the three lines of a plain EHLO.
      {"auth off", "allowauthentication=no\nsslportenable=no\n", "220 ",
       "250-example.test\r\n250-HELP\r\n250 SIZE 26214400\r\n",
       "221 ESMTP server closing connection\r\n"},
      // STARTTLS stays offered with AUTH off; size 0 is "no limit".
      {"tls without auth", "allowauthentication=no\nmaxmessagesize=0\n", "220 ",
       "250-example.test\r\n250-HELP\r\n250-SIZE 0\r\n250 STARTTLS\r\n",
       "221 ESMTP server closing connection\r\n"},
      {"starttls off", "starttls=no\n", "220 ",
       "250-example.test\r\n250-HELP\r\n250 SIZE 26214400\r\n",
       "221 ESMTP server closing connection\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings of the row come after the common line, so a row can override it: "auth off"
    // sets sslportenable again and expects no STARTTLS. Each pass starts the server anew with its
    // own settings. Rows that set no size expect the default of 25600 KB, which is 26214400 bytes.
    ASSERT_NO_FATAL_FAILURE(Start(std::string("sslportenable=yes\n") + c.settings));
    SMTPClient client;
    const std::string greeting = client.Connect(port);
    EXPECT_EQ(greeting.rfind(c.greetingStart, 0), 0u) << greeting;
    EXPECT_EQ(client.Ask("EHLO client.example"), c.ehlo);
    EXPECT_EQ(client.Ask("QUIT"), c.quit);
  }
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=yes\ngreetwithversion=yes\n"));
  // Both texts are set while the server is already running, so the check needs a connection made
  // afterwards.
  server.SetBannerVersion("v9.8");
  server.SetBuildText("build 7");
  SMTPClient client;
  EXPECT_EQ(client.Connect(port).rfind("220 ", 0), 0u);
  // This is the second connection after the change, and the one whose text is checked; the first
  // one above only has to be greeted. The temporary client is gone at the end of the statement,
  // but the string keeps its greeting.
  const std::string greeting = SMTPClient().Connect(port);
  EXPECT_NE(greeting.find(" ESMTP server (Brindlow SMTP Server v9.8 build 7) ready "),
            std::string::npos)
      << greeting;
}

// RFC 5321 wants a name in the HELO and EHLO replies: the primary domain, the first
// local domain when none is set, and without any domain the greeting's host.
TEST_F(SMTPServerTest, HeloAndEhloAlwaysNameTheServer) {
  // The rows fix the order of choice. A wildcard such as *.wild.test cannot serve as a name and is
  // passed over for second.test. A primary domain given as B.test is shown in the spelling of the
  // domain list, b.test. One that is not among the local domains is not used, and that row expects
  // the greeting's host, not the first local domain.
  const struct {
    const char* settings;
    const char* name;  // null: the greeting's host
  } cases[] = {
      {"domainprimary=\n", "example.test"},
      {"domains=*.wild.test, second.test, third.test\ndomainprimary=\n", "second.test"},
      {"domains=a.test, b.test\ndomainprimary=B.test\n", "b.test"},
      {"domains=\ndomainprimary=\n", nullptr},
      {"domainprimary=elsewhere.test\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_NO_FATAL_FAILURE(Start(std::string("sslportenable=no\n") + c.settings));
    SMTPClient client;
    const std::string greeting = client.Connect(port);
    // The host stands between "220 " and the next blank: for "220 host.test ESMTP ..." the search
    // from offset 4 finds the blank at 13, and 13 - 4 = 9 characters give "host.test".
    std::string name = c.name != nullptr ? c.name : greeting.substr(4, greeting.find(' ', 4) - 4);
    if (std::regex_match(name, std::regex("[0-9.]+"))) name = "[" + name + "]";
    // Without this stop an empty name would make the expected reply "250 " and a server that names
    // nobody would pass.
    ASSERT_GT(name.size(), 0u) << greeting;
    EXPECT_EQ(client.Ask("HELO client.example"), "250 " + name + "\r\n");
    EXPECT_EQ(client.Ask("EHLO client.example"), "250-" + name + "\r\n250-HELP\r\n250 SIZE 26214400\r\n");
  }
}

// Clients that connect and say nothing never lock others out: with every connection
// busy a newcomer is answered at once, by "421" while nobody has idled long enough, else
// by the connection of the client idle longest, which is closed with "421".
TEST_F(SMTPServerTest, AFullPoolMakesRoomOrTurnsTheNewcomerAwayAtOnce) {
  // The threshold of 2 seconds fits the timing below: the fifth client comes at once, when nobody
  // has idled that long, and the later one comes after 3.2 seconds, when a client may be
  // displaced.
  server.SetIdleGiveWay(2);
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nconnections=4\n"));
  SMTPClient idle[4];
  // Of four addresses: one address holds no more than a quarter of the pool.
  for (int index = 0; index < 4; ++index) {
    const std::string from = "127.0.0." + std::to_string(2 + index);
    ASSERT_EQ(idle[index].Connect(port, from.c_str()).rfind("220 ", 0), 0u);
  }
  SMTPClient fifth;
  // The clock starts before the connect, so the bound below covers the whole refusal. Staying
  // under 2 seconds shows that the newcomer was not kept waiting until somebody had idled long
  // enough.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(fifth.Connect(port), "421 example.test Service not available, too many connections, try again later\r\n");
  EXPECT_TRUE(fifth.Closed());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));

  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  // NOOP renews the idle time of clients 1 to 3. That leaves client 0 as the one idle longest,
  // which makes the victim of the next connect predictable.
  for (int index = 1; index < 4; ++index) EXPECT_EQ(idle[index].Ask("NOOP"), "250 Ok\r\n");
  int code = -1;
  // The newcomer is the external program swaks, which must be installed for this test. It
  // connects, says EHLO and quits; its transcript marks server lines with "<-", so a "220" there
  // proves it was greeted and not sent a 421.
  const std::string swaks = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port),
                                        "--helo", "client.example", "--timeout", "10", "--quit-after", "EHLO"},
                                       "", &code);
  EXPECT_EQ(code, 0) << swaks;
  EXPECT_NE(swaks.find("<-  220 "), std::string::npos) << swaks;
  // The displaced client gets a different text from the one a rejected newcomer gets, so the two
  // cases can be told apart.
  EXPECT_EQ(idle[0].ReadReply(), "421 example.test Service not available, idle connection closed\r\n");
  EXPECT_TRUE(idle[0].Closed());
  // Making room costs one connection: the three clients that had spoken are still served.
  for (int index = 1; index < 4; ++index) EXPECT_EQ(idle[index].Ask("NOOP"), "250 Ok\r\n");
  Stop();
  // The address is that of the fifth client, which connected without choosing a source address.
  EXPECT_NE(LogText().find("Connection from client '127.0.0.1' turned away: all 4 connections are busy"),
            std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find("to make room"), std::string::npos) << LogText();
}

TEST_F(SMTPServerTest, StartTLSRepliesAndIsRefusedWithoutACertificate) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\n"));
  SMTPClient client;
  client.Connect(port);
  EXPECT_EQ(client.Ask("STARTTLS"), "500 Command unsupported 'STARTTLS'\r\n");
  // Starting again on the same fixture replaces the settings, so the two halves differ in nothing
  // but TLS being available.
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=yes\n"));
  SMTPClient tls;
  tls.Connect(port);
  EXPECT_EQ(tls.Ask("STARTTLS"), "220 Begin TLS\r\n");
  // The log names the certificate STARTTLS presents.
  Stop();
  EXPECT_NE(LogText().find("STARTTLS on port " + std::to_string(port) + " serves certificate 'localhost' (subject "),
            std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find("QZV Test CA)"), std::string::npos) << LogText();
}

// What a client said in the clear (its HELO name, and later its sender and login) is
// forgotten once TLS starts; without STARTTLS it stays.
TEST_F(SMTPServerTest, StartTLSForgetsWhatWasSaidInTheClear) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=yes\n"));
  // This client stays in the clear as the control case: its HELO name must survive, which shows
  // that the upgrade, and not something else, clears the other one.
  SMTPSocketClient plain;
  ASSERT_TRUE(plain.Connect(port));
  EXPECT_EQ(plain.ReadReply().rfind("220 ", 0), 0u);
  EXPECT_EQ(plain.Talk("HELO plain.example"), "250 example.test\r\n");

  SMTPSocketClient upgraded;
  ASSERT_TRUE(upgraded.Connect(port));
  EXPECT_EQ(upgraded.ReadReply().rfind("220 ", 0), 0u);
  EXPECT_EQ(upgraded.Talk("HELO before.example"), "250 example.test\r\n");
  // A command sent in the clear behind STARTTLS (in the same write) is never run.
  EXPECT_EQ(upgraded.Talk("STARTTLS\r\nHELO injected.example"), "220 Begin TLS\r\n");
  ASSERT_TRUE(upgraded.StartTLS());
  // This also shows that the injected HELO left no reply behind: if it had run, "250 example.test"
  // would be read here in place of "250 Ok".
  EXPECT_EQ(upgraded.Talk("NOOP"), "250 Ok\r\n");
  EXPECT_EQ(upgraded.Talk("STARTTLS"), "500 Command unsupported 'STARTTLS', already SSL\r\n");
  // The server is stopped before its connection objects are read, so its loop does not change them
  // meanwhile. Both clients are still connected, and their sessions still count as active
  // afterwards.
  Stop();

  std::vector<std::string> names;
  for (int32_t index = 0; index < server.GetObjectCount(); ++index) {
    auto* session = static_cast<CSMTPServerConnection*>(server.GetConnection(index));
    if (!session->IsActive()) continue;
    // The prefix tells the two sessions apart. A bare "tls:" means that neither before.example nor
    // injected.example was kept.
    names.push_back(std::string(session->IsUnderTLS() ? "tls:" : "plain:") +
                    session->GetHeloName().GetTextOrEmpty());
  }
  // The position of a session in the pool is not part of the test, so the names are sorted;
  // "plain:" comes before "tls:".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plain:plain.example", "tls:"}));
}

TEST_F(SMTPServerTest, AccessListsGuardBothPorts) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=yes\nallowedip=192.0.2.1\n"));
  for (int each : {port, sslPort}) {
    SMTPClient client;
    // An empty string means the connection ended without a greeting: a refused client is not told
    // why, only the log is.
    EXPECT_EQ(client.Connect(each), "") << each;
    EXPECT_TRUE(client.Closed()) << each;
  }
  Stop();
  EXPECT_NE(LogText().find("ONLY Allowing connections from 192.0.2.1"), std::string::npos);
  EXPECT_NE(LogText().find("Connection from client '127.0.0.1' refused."), std::string::npos);
  // With a deny list alone the rule is reversed: whoever is not named gets in.
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=yes\ndisallowedip=10.0.0.1\n"));
  SMTPClient client;
  EXPECT_EQ(client.Connect(port).rfind("220 ", 0), 0u);
}

TEST_F(SMTPServerTest, ShippedDefaultsAreClosedAndRelayRulesFollowTheLists) {
  // Empty settings, so the values checked below are the defaults of the server and the fixture.
  // Relaying by address must be off among them.
  ASSERT_NO_FATAL_FAILURE(Start(""));
  Stop();
  const CSMTPServer::RelaySwitches& relay = server.GetRelaySwitches();
  EXPECT_EQ(relay.relayIPDomainSend, 1);
  EXPECT_EQ(relay.relayIPRelay, 0);
  EXPECT_TRUE(server.IsSecureAuth());
  EXPECT_EQ(server.GetMaxMessageSize(), 25600 * 1024);
  EXPECT_EQ(server.GetPort(), port);
  EXPECT_FALSE(server.UsesMimeClientIP("203.0.113.9"));
  EXPECT_TRUE(server.HasSpamBlocker());

  // Without an allowed relay list every client not denied is a relay client.
  ASSERT_NO_FATAL_FAILURE(Start("disallowedrelayip=203.0.113.7\nrelayiprelay=yes\n"));
  Stop();
  bool named = true;
  EXPECT_TRUE(server.IsRelayIP("198.51.100.1", &named));
  EXPECT_FALSE(named);
  EXPECT_FALSE(server.IsRelayIP("203.0.113.7", nullptr));
  // With no allowed list even an empty address passes, as it is not denied either. Callers that
  // need a real address have to check for it themselves.
  EXPECT_TRUE(server.IsRelayIP("", nullptr));
  EXPECT_NE(LogText().find("(open relay)"), std::string::npos) << LogText();

  ASSERT_NO_FATAL_FAILURE(Start("allowedrelayip=192.0.2.10\nrelayiprelay=yes\n"
                                "ipmime=yes\nipmimelist=192.0.2.20\nmaxmessagelines=5\n"
                                "domainprimary=other.test\n"));
  Stop();
  // The flag is still false from the earlier call, so true shows that the allowed list named this
  // address.
  EXPECT_TRUE(server.IsRelayIP("192.0.2.10", &named));
  EXPECT_TRUE(named);
  EXPECT_FALSE(server.IsRelayIP("192.0.2.11", nullptr));
  // Only the named gateway may state a client address in its headers.
  EXPECT_TRUE(server.UsesMimeClientIP("192.0.2.20"));
  EXPECT_FALSE(server.UsesMimeClientIP("192.0.2.21"));
  // ReceiveData counts lines only for a limit above 0, so the 5 from the settings has no effect
  // here.
  EXPECT_EQ(server.GetMaxMessageLines(), 0);  // the check is off
  EXPECT_EQ(server.GetPrimaryDomain().GetLength(), 0);  // not among the local domains

  ASSERT_NO_FATAL_FAILURE(Start("ipmime=yes\n"));
  Stop();
  EXPECT_FALSE(server.UsesMimeClientIP("192.0.2.20"));  // no list: no client
}

TEST_F(SMTPServerTest, WithoutAUserDatabaseRestrictedSendersAreTheConfiguredUsers) {
  ASSERT_NO_FATAL_FAILURE(Start("userrestrictsend=yes\nusers=alice@example.test,*@team.example.test\n"
                                "domains=example.test,team.example.test\n"));
  SMTPClient client;
  client.Connect(port);
  EXPECT_EQ(client.Ask("MAIL FROM:<alice@example.test>"), "250 Sender <alice@example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("MAIL FROM:<bo@team.example.test>"), "250 Sender <bo@team.example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("MAIL FROM:<bob@example.test>"), "553 Sender not allowed\r\n");
  EXPECT_EQ(client.Ask("MAIL FROM:<bob@example.org>"), "250 Sender <bob@example.org> Ok\r\n");
}

TEST_F(SMTPServerTest, BlockedClientsSurviveReconfiguration) {
  // The addresses are entered before Start, so the test fails if loading the settings empties or
  // replaces the set.
  server.GetBlockedSet().Touch("203.0.113.50");
  // A local address is listed only by its failed logins, and then blocked as any other.
  server.GetBlockedSet().Touch("127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(Start(""));
  EXPECT_EQ(server.GetBlockedSet().IsListed("203.0.113.50"), 1);
  SMTPClient blocked;
  blocked.Connect(port, "127.0.0.2");
  // The blocked client gets no reply to its command and finds the connection closed. The next
  // client differs only in its address and is served normally, so the block does not spread to all
  // of loopback.
  EXPECT_EQ(blocked.Ask("HELO a"), "");
  EXPECT_TRUE(blocked.Closed());
  SMTPClient client;
  client.Connect(port);
  EXPECT_EQ(client.Ask("HELO a"), "250 example.test\r\n");
}

TEST_F(SMTPServerTest, TrafficLogRecordsTheSessionWithoutCredentials) {
  ASSERT_NO_FATAL_FAILURE(Start("smtplogging=yes\n"));
  {
    SMTPClient client;
    client.Connect(port);
    client.Ask("EHLO client.example");
    client.Ask("AUTH PLAIN AGFsaWNlAHNlY3JldA==");
    client.Ask("QUIT");
    // Waiting for the close lets the session reach its end before the server stops, so the
    // "[Closing]" entry expected below can be in the log.
    EXPECT_TRUE(client.Closed());
  }
  Stop();
  // Flushed explicitly because the file is read back directly from disk, under a path relative to
  // the working directory.
  server.GetTrafficLog()->Flush(true);
  std::ifstream file("logs/SMTPIn.log");
  std::stringstream text;
  text << file.rdbuf();
  const std::string log = text.str();
  // An entry carries the client address in brackets, then a hexadecimal number, then an arrow:
  // "->" for what the client sent and "<-" for what the server answered.
  EXPECT_TRUE(std::regex_search(log, std::regex("\\[127\\.0\\.0\\.1\\][0-9a-f]+->EHLO client\\.example")))
      << log;
  EXPECT_NE(log.find("<-250-example.test"), std::string::npos) << log;
  EXPECT_NE(log.find("->AUTH PLAIN"), std::string::npos) << log;
  // The search uses the beginning of the AUTH argument, so a log that cut the argument short after
  // those characters would fail as well. The command and its type stay visible; the general log is
  // held to the same rule at the end.
  EXPECT_EQ(log.find("AGFsaWNl"), std::string::npos) << log;
  EXPECT_NE(log.find("<-[Closing]"), std::string::npos) << log;
  EXPECT_EQ(LogText().find("AGFsaWNl"), std::string::npos);
}

TEST(SMTPServerConnectionTest, HeloNamesAndStateWords) {
  const std::string longest(255, 'a');  // a domain's most octets
  const std::string tooLong(256, 'a');
  // 255 characters pass and 256 fail, which pins the limit from both sides. The strings are
  // declared outside the loops because the lists hold bare pointers into them.
  for (const char* valid : {"", "mail.example.test", "[192.0.2.1]", "host_1-a", longest.c_str()}) {
    EXPECT_TRUE(CSMTPServerConnection::IsValidHeloName(valid)) << valid;
  }
  for (const char* invalid : {"a b", "a\tb", "x!y", "a@b", tooLong.c_str()}) {
    EXPECT_FALSE(CSMTPServerConnection::IsValidHeloName(invalid)) << invalid;
  }
  CSMTPServer server;
  // The connection is built directly on a server that was not started: the state words need no
  // socket.
  CSMTPServerConnection connection(&server);
  EXPECT_STREQ(connection.GetStateName(CSMTPServerConnection::kConnect), "Connecting");
  EXPECT_STREQ(connection.GetStateName(CSMTPServerConnection::kWaitCommand), "Connecting");
  EXPECT_STREQ(connection.GetStateName(CSMTPServerConnection::kDataCommand), "DATA...");
  // 77 is no state of the table; the lookup must answer with a word and not a null pointer, since
  // the status text is built from words like this.
  EXPECT_STREQ(connection.GetStateName(77), "Unknown");
  CStr status;
  // A connection that has not been run reports "Unknown", not "Connecting", so its initial state
  // differs from kConnect and kWaitCommand.
  connection.GetStatusText(status);
  EXPECT_STREQ(status.GetTextOrEmpty(), "<status>Unknown</status>");
}

}  // namespace
