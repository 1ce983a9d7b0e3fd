// The mail transaction on loopback: messages from a raw client, swaks and smtp-source
// stored into the In store and read back with their envelope; the end of the data that
// bare LF or CR never fakes (a smuggling attempt sent by swaks as raw bytes); size and
// line limits that read the refused message to its end; a client that hangs up in the
// middle of its data; the relay matrix by sender and recipient class and client kind,
// and greylisting that refuses a triplet once;
// pipelined commands, VRFY and the probe guard's delay, recipients checked against the
// local destination index, and the rules for local senders, logged-in users and
// auto-login.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/smtp/greylist.h"
#include "mailserver/smtp/smtp_server.h"
#include "mailserver/smtp/testing/smtp_store_fixture.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/folder_object_queue.h"
#include "shared/storage/objects/store_writer_pool.h"
#include "shared/stores/email_store.h"
#include "shared/base/time/cached_clock.h"

namespace {

class SMTPTransactionTest : public SMTPStoreTest {
 protected:
  static std::string Output(CEmail& email) {
    CStr out;
    email.WriteAll(out);
    return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
  }
  // A session up to the recipient's reply.
  std::string Envelope(SMTPClient& client, const std::string& from, const std::string& to) {
    client.Connect(port);
    client.Ask("EHLO client.example");
    client.Ask("MAIL FROM:<" + from + ">");
    return client.Ask("RCPT TO:<" + to + ">");
  }
};

TEST_F(SMTPTransactionTest, AMessageIsInTheInStoreWhenAnsweredAndParsesBack) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\n"));
  SMTPClient client;
  EXPECT_EQ(Envelope(client, "ann@example.org", "bob@example.test"),
            "250 Recipient <bob@example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("RCPT TO:<BOB@example.test>"), "250 Recipient <BOB@example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("DATA"), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
  const std::string message =
      "Received: from relay.example.org by mx.example.org; Thu, 1 Jan 2026 10:00:00 +0000\r\n"
      "Date: Thu, 01 Jan 2026 10:00:00 +0000\r\nMessage-ID: <m1@example.org>\r\n"
      "From: ann@example.org\r\nSubject: plans\r\n\r\nfirst\r\n..stuffed\r\n.\r\n";
  const std::string reply = client.Ask(message.substr(0, message.size() - 2));
  std::smatch id;
  ASSERT_TRUE(std::regex_match(reply, id, std::regex("250 Message received: (\\S+)\r\n"))) << reply;
  // The reply came after the record was complete and moved: nothing is left in Recv.
  EXPECT_EQ(Files(inFolder).size(), 1u);
  EXPECT_TRUE(Files(recvFolder).empty());

  auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  CQueuedEmail& email = *stored[0];
  EXPECT_EQ(std::string(email.GetId()), id[1].str());
  EXPECT_STREQ(email.GetSenderAddress(), "ann@example.org");
  ASSERT_EQ(email.GetRecipientCount(), 1);  // the same address in another case counts once
  EXPECT_STREQ(email.GetRecipient(0), "bob@example.test");
  EXPECT_STREQ(email.GetClientIp(), "127.0.0.1");
  EXPECT_STREQ(email.GetHelo(), "client.example");
  EXPECT_STREQ(email.GetProperty("ipcode"), "uu");
  EXPECT_STREQ(email.GetMessageId(), "m1@example.org");
  EXPECT_EQ(email.CountReceivedHeaders(), 1);
  const std::string output = Output(email);
  EXPECT_EQ(output.rfind("X-Originating-IP: 127.0.0.1\r\nX-Sender: ann@example.org\r\nReceived: ", 0), 0u)
      << output;
  EXPECT_NE(output.find("Date: Thu, 01 Jan 2026 10:00:00 +0000\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\r\n\r\nfirst\r\n.stuffed\r\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("\r\n.\r\n"), std::string::npos) << output;

  // The transaction is over: DATA needs a new MAIL.
  EXPECT_EQ(client.Ask("DATA"), "503 Bad sequence of commands (specify MAIL first)\r\n");
  EXPECT_EQ(client.Ask("MAIL FROM:<>"), "250 Sender <unspecified> Ok\r\n");
  EXPECT_EQ(client.Ask("RCPT TO:<bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("DATA"), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
  EXPECT_EQ(client.Ask("Subject: bounce\r\n\r\nx\r\n.").rfind("250 Message received: ", 0), 0u);
  EXPECT_EQ(Files(inFolder).size(), 2u);
}

TEST_F(SMTPTransactionTest, AClientThatHangsUpInItsDataLeavesNoRecord) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\n"));
  auto waitFor = [](const std::function<bool()>& done) {
    for (int tries = 0; tries < 500 && !done(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  {
    SMTPClient client;
    EXPECT_EQ(Envelope(client, "ann@example.org", "bob@example.test"),
              "250 Recipient <bob@example.test> Ok\r\n");
    EXPECT_EQ(client.Ask("DATA"), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
    client.Send("Subject: cut short\r\n\r\nhalf a line\r\nhalf a mess");
    waitFor([&] { return !Files(recvFolder).empty(); });
    EXPECT_EQ(Files(recvFolder).size(), 1u);  // the record being written
  }
  // The client is gone: its partial record goes with the session, not only when the
  // connection object takes its next client.
  waitFor([&] { return Files(recvFolder).empty(); });
  EXPECT_TRUE(Files(recvFolder).empty());
  EXPECT_TRUE(Files(inFolder).empty());
}

// The 250 promises that the message survives a power loss: it waits until the record's
// data and its name in In are synced, which the writer pool does while the server goes
// on serving the other sessions.
TEST_F(SMTPTransactionTest, The250WaitsForTheFolderSyncWhileOtherSessionsAreServed) {
  CStoreWriterPool pool;
  in->SetWriterPool(&pool);
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\n"));
  pool.HoldFolderSyncs(true);
  SMTPClient client;
  Envelope(client, "ann@example.org", "bob@example.test");
  EXPECT_EQ(client.Ask("DATA"), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
  client.Send("Subject: held\r\n\r\nx\r\n.\r\n");
  for (int tries = 0; tries < 2000 && Files(inFolder).empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Written, synced and named in In, but In's folder is not synced yet: no answer.
  EXPECT_EQ(Files(inFolder).size(), 1u);
  EXPECT_EQ(client.ReadReply(500), "");
  SMTPClient other;
  EXPECT_EQ(other.Connect(port).rfind("220 ", 0), 0u);
  EXPECT_EQ(other.Ask("NOOP"), "250 Ok\r\n");
  EXPECT_EQ(client.ReadReply(200), "");

  pool.HoldFolderSyncs(false);
  const std::string reply = client.ReadReply();
  EXPECT_TRUE(std::regex_match(reply, std::regex("250 Message received: \\S+\r\n"))) << reply;
  EXPECT_EQ(client.Ask("QUIT"), "221 ESMTP server closing connection\r\n");
  Stop();
  in->SetWriterPool(nullptr);
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(SMTPTransactionTest, OnlyCrLfDotCrLfEndsTheDataSoNothingIsSmuggled) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\n"));
  // Behind each fake end a second transaction, which must stay part of the first message.
  const std::string smuggled =
      "MAIL FROM:<admin@example.test>\r\nRCPT TO:<victim@example.test>\r\nDATA\r\n"
      "Subject: smuggled\r\n\r\nevil\r\n";
  const struct {
    const char* name;
    std::string fakeEnd;
  } cases[] = {
      {"bare LF dot bare LF", "\n.\n"},
      {"bare LF dot CR LF", "\n.\r\n"},
      {"CR LF dot bare LF", "\r\n.\n"},
      {"bare CR dot bare CR", "\r.\r"},
      {"CR LF dot bare CR", "\r\n.\r"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data =
        "Subject: real\r\n\r\nbody" + c.fakeEnd + smuggled + ".\r\n";
    const std::string path = std::filesystem::absolute("data-" + std::to_string(round) + ".eml").string();
    WriteTestFile(path, data);
    int code = -1;
    const std::string transcript = RunProgram(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(port), "--from",
         "ann@example.org", "--to", "bob@example.test", "--helo", "client.example", "--timeout",
         "10", "--data", "@" + path, "--no-data-fixup"},
        "", &code);
    EXPECT_EQ(code, 0) << transcript;
    // One message, answered once; the smuggled commands were never read as commands.
    EXPECT_NE(transcript.find("<-  250 Message received: "), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("<-  250 Sender <admin@"), std::string::npos) << transcript;
    ++round;
    auto stored = Stored();
    ASSERT_EQ(stored.size(), static_cast<size_t>(round));
    bool found = false;
    for (auto& email : stored) {
      const std::string output = Output(*email);
      // (A "." that starts a line after CR LF is unstuffed like any other.)
      if (output.find("MAIL FROM:<admin@example.test>") == std::string::npos) continue;
      found = true;
      EXPECT_EQ(email->GetRecipientCount(), 1);
      EXPECT_STREQ(email->GetRecipient(0), "bob@example.test");
      EXPECT_NE(output.find("Subject: smuggled\r\n\r\nevil\r\n"), std::string::npos);
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(SMTPTransactionTest, LimitsRefuseAfterTheWholeMessageAndTheSessionGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nmaxmessagelinescheck=yes\nmaxmessagelines=4\n"
                                "maxmessagesize=1\n"));
  SMTPClient client;
  Envelope(client, "ann@example.org", "bob@example.test");
  client.Ask("DATA");
  // Three lines and the end: four lines, accepted.
  EXPECT_EQ(client.Ask("Subject: a\r\n\r\nthree\r\n.").rfind("250 Message received: ", 0), 0u);
  const struct {
    const char* name;
    std::string body;
    const char* reply;
  } cases[] = {
      // The refused message's lines look like commands: they are never run as such.
      {"four lines", "Subject: b\r\n\r\nRSET\r\nQUIT\r\n.",
       "552 Message size exceeds fixed maximum number of lines: 4 lines\r\n"},
      {"size", "Subject: c\r\n\r\n" + std::string(1100, 'x') + "\r\n.",
       "552 Message size exceeds fixed maximum message size: 1024 bytes\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client.Ask("MAIL FROM:<ann@example.org>"), "250 Sender <ann@example.org> Ok\r\n");
    EXPECT_EQ(client.Ask("RCPT TO:<bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
    EXPECT_EQ(client.Ask("DATA"), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
    EXPECT_EQ(client.Ask(c.body), c.reply);
  }
  EXPECT_EQ(client.Ask("NOOP"), "250 Ok\r\n");
  EXPECT_EQ(Files(inFolder).size(), 1u);
  // A refused message leaves no file behind, not even a temporary one.
  EXPECT_TRUE(Files(recvFolder).empty());
}

TEST_F(SMTPTransactionTest, RelayMatrixByClassAndClient) {
  // The client is 127.0.0.1: named in the relay list, or not (the list names another host).
  const std::string listed = "allowedrelayip=127.0.0.1\n";
  const std::string unlisted = "allowedrelayip=192.0.2.1\n";
  const std::string relayRefused = "554 <x@remote.example> Relay operation rejected\r\n";
  const std::string ok = "250 Recipient <x@remote.example> Ok\r\n";
  const struct {
    const char* name;
    std::string settings;
    bool login;
    const char* from;
    const char* to;
    std::string reply;
  } cases[] = {
      // Shipped defaults (no relay list, relayiprelay off, relayipdomainsend on).
      {"defaults: inbound", "", false, "ann@example.org", "bob@example.test",
       "250 Recipient <bob@example.test> Ok\r\n"},
      {"defaults: relay", "", false, "ann@example.org", "x@remote.example", relayRefused},
      {"defaults: outbound claiming a local sender", "", false, "bob@example.test",
       "x@remote.example", "530 Authentication required\r\n"},
      {"defaults: internal", "", false, "bob@example.test", "carl@example.test",
       "250 Recipient <carl@example.test> Ok\r\n"},
      {"defaults: outbound logged in", "", true, "alice@example.test", "x@remote.example", ok},
      {"defaults: relay logged in", "", true, "ann@example.org", "x@remote.example", relayRefused},
      // A relay client.
      {"relay IP: outbound", listed, false, "bob@example.test", "x@remote.example", ok},
      {"relay IP: relay, relayiprelay off", listed, false, "ann@example.org", "x@remote.example",
       relayRefused},
      {"relay IP: relay, domain restricted", listed + "relayiprelay=yes\n", false,
       "ann@example.org", "x@remote.example", relayRefused},
      {"relay IP: relay allowed", listed + "relayiprelay=yes\ndomainrestrictsend=no\n", false,
       "ann@example.org", "x@remote.example", ok},
      // Neither logged in nor a relay client.
      {"stranger: outbound", unlisted, false, "bob@example.test", "x@remote.example",
       "530 Authentication required\r\n"},
      {"stranger: relay even with relayiprelay", unlisted + "relayiprelay=yes\ndomainrestrictsend=no\n",
       false, "ann@example.org", "x@remote.example", relayRefused},
      {"stranger: internal with relayipinternal", unlisted + "relayipinternal=yes\n", false,
       "bob@example.test", "carl@example.test", "530 Authentication required\r\n"},
      {"stranger: inbound", unlisted, false, "ann@example.org", "bob@example.test",
       "250 Recipient <bob@example.test> Ok\r\n"},
      {"logged in: relay with authrelay", unlisted + "authrelay=yes\n", true, "ann@example.org",
       "x@remote.example", ok},
      {"logged in: internal without authinternal", unlisted + "relayipinternal=yes\n", true,
       "alice@example.test", "carl@example.test", "530 Authentication required\r\n"},
      {"logged in: internal with authinternal", unlisted + "relayipinternal=yes\nauthinternal=yes\n",
       true, "alice@example.test", "carl@example.test", "250 Recipient <carl@example.test> Ok\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nsecureauth=no\n" + c.settings));
    SMTPClient client;
    client.Connect(port);
    client.Ask("EHLO client.example");
    if (c.login) {
      ASSERT_EQ(client.Ask("AUTH PLAIN " + Base64(std::string("\0alice\0Wonder-1", 15))),
                "235 Authentication successful\r\n");
    }
    EXPECT_EQ(client.Ask(std::string("MAIL FROM:<") + c.from + ">").rfind("250 ", 0), 0u);
    EXPECT_EQ(client.Ask(std::string("RCPT TO:<") + c.to + ">"), c.reply);
  }
  // Relaying switched on with no list is warned about.
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nrelayiprelay=yes\n"));
  EXPECT_NE(LogText().find("open relay"), std::string::npos) << LogText();
}

TEST_F(SMTPTransactionTest, InternalMailFromAStrangerIsMarkedUntrusted) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nallowedrelayip=192.0.2.1\n"));
  SMTPClient client;
  EXPECT_EQ(Envelope(client, "bob@example.test", "carl@example.test"),
            "250 Recipient <carl@example.test> Ok\r\n");
  client.Ask("DATA");
  EXPECT_EQ(client.Ask("Subject: hi\r\n\r\nx\r\n.").rfind("250 ", 0), 0u);
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_STREQ(stored[0]->GetProperty("trust"), "untrusted");
}

TEST_F(SMTPTransactionTest, GreylistingRefusesANewTripletThenPassesIt) {
  std::string everyHour;  // greylisting applies only in the hours listed
  for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
    for (int hour = 0; hour < 24; ++hour) everyHour += std::string(day) + std::to_string(hour) + ",";
  }
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nallowedrelayip=192.0.2.1\n[SpamBlocker]\n"
                                "mainswitch=yes\ngreylist=yes\ngreyblockfor=0\ngreyschedulegrey=" +
                                everyHour + "\n"));
  ASSERT_NE(server.GetGreylist(), nullptr);
  static std::atomic<int64_t> now{1800000000};
  server.GetGreylist()->SetClock([]() -> TimeValue { return now.load(); });
  SMTPClient first;
  EXPECT_EQ(Envelope(first, "ann@example.org", "bob@example.test"),
            "451 4.7.1 Please try again later\r\n");
  // The sender retries after the blocking time (none here): the triplet passes.
  now += 2;
  SMTPClient again;
  EXPECT_EQ(Envelope(again, "ann@example.org", "bob@example.test"),
            "250 Recipient <bob@example.test> Ok\r\n");
  // Outbound and relayed mail is never greylisted; a relay refusal stays a refusal.
  SMTPClient relay;
  EXPECT_EQ(Envelope(relay, "ann@example.org", "x@remote.example"),
            "554 <x@remote.example> Relay operation rejected\r\n");
}

// Each exemption from greylisting admits at once and names what it exempted.
TEST_F(SMTPTransactionTest, GreylistExemptionsLogWhatTheyExempt) {
  std::string everyHour;
  for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
    for (int hour = 0; hour < 24; ++hour) everyHour += std::string(day) + std::to_string(hour) + ",";
  }
  const struct {
    const char* settings;
    const char* sender;
    const char* recipient;
    const char* line;
  } cases[] = {
      {"greywhiteip=127.0.0.1\n", "ann@example.org", "bob@example.test",
       "Greylisting skipping IP 127.0.0.1 (whitelisted)"},
      {"greylistbylocation=yes\ngreylistlocation=de\n", "ann@example.org", "bob@example.test",
       "Greylisting skipping IP 127.0.0.1 (uu) (not in country list)"},
      {"greywhitelist=yes\nallowedfrom=ok@sender.example\n", "ok@sender.example", "bob@example.test",
       "Greylisting skipping allowed sender ok@sender.example (whitelisted)"},
      {"greydontcheckrcptmatches=*-list@example.test\n", "ann@example.org", "team-list@example.test",
       "Greylisting skipping recipient team-list@example.test (recipient excluded from greylisting)"},
      {"", "ann@example.org", "bob@example.test", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    server.ResetLog();
    // The server's own allowed senders (which skip greylisting silently) are not the
    // spam blocker's.
    ASSERT_NO_FATAL_FAILURE(Start(std::string("sslportenable=no\nloglevel=Debug\nallowedrelayip=192.0.2.1\n"
                                              "allowedfrom=other@elsewhere.example\n[SpamBlocker]\n"
                                              "mainswitch=yes\ngreylist=yes\ngreyschedulegrey=") +
                                  everyHour + "\n" + c.settings));
    SMTPClient client;
    const std::string reply = Envelope(client, c.sender, c.recipient);
    Stop();
    if (c.line != nullptr) {
      EXPECT_EQ(reply, "250 Recipient <" + std::string(c.recipient) + "> Ok\r\n");
      EXPECT_NE(LogText().find(c.line), std::string::npos) << LogText();
    } else {
      EXPECT_EQ(reply, "451 4.7.1 Please try again later\r\n");
      EXPECT_EQ(LogText().find("Greylisting skipping"), std::string::npos) << LogText();
    }
  }
}

TEST(SMTPGreylistLog, AnAnswerTheListDoesNotDefineIsLoggedAsAFailedCheck) {
  const struct {
    int32_t result;
    const char* line;
  } cases[] = {
      {kGreylistPass, "Greylisting allowed triplet 192.0.2.9,a@example.org,b@example.test"},
      {kGreylistNotScheduled,
       "Greylisting allowed triplet 192.0.2.9,a@example.org,b@example.test (not currently scheduled)"},
      {kGreylistFileError, "Greylisting check failed (-4),for triplet 192.0.2.9,a@example.org,b@example.test"},
  };
  for (const auto& c : cases) {
    CCapturingFormatLog log;
    log.level = kLogLevelDebug;
    CSMTPServerConnection::LogGreylistOutcome(&log, c.result, "192.0.2.9", "a@example.org", "b@example.test");
    EXPECT_NE(log.Joined().find(c.line), std::string::npos) << log.Joined();
  }
}

TEST_F(SMTPTransactionTest, SenderListsAndTooManyRefusedSendersCloseAndBlock) {
  server.blockLoopback = true;  // loopback counts as a public client here
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nloglevel=Debug\n"
                                "disallowedfrom=spam@,*@bad.example\nallowedfrom=ok@bad.example\n"
                                "maxsenders=2\nmaxsendersaction=Close and block IP\n"));
  SMTPClient client;
  client.Connect(port);
  client.Ask("EHLO client.example");
  // The allowed list is consulted first.
  EXPECT_EQ(client.Ask("MAIL FROM:<ok@bad.example>"), "250 Sender <ok@bad.example> Ok\r\n");
  EXPECT_EQ(client.Ask("MAIL FROM:<x@BAD.example>"), "553 Sender not allowed\r\n");
  EXPECT_EQ(client.Ask("MAIL FROM:<spam@example.org>"), "553 Sender not allowed\r\n");
  EXPECT_TRUE(client.Closed());
  EXPECT_NE(LogText().find("127.0.0.1 Too many sender attempts: connection closed and IP temporarily blocked"),
            std::string::npos)
      << LogText();
  SMTPClient again;
  again.Connect(port);
  again.Ask("EHLO client.example");
  EXPECT_TRUE(again.Closed());
}

// A recipient beyond the limit is answered 452, which tells the sending server to try it
// again in a later transaction (a 5xx would make it bounce the message for that
// recipient); the action says what becomes of the transaction.
TEST_F(SMTPTransactionTest, RecipientsBeyondTheLimitAreLeftForALaterTransaction) {
  const struct {
    const char* action;
    const char* data;  // the reply to DATA after the refusal; null: the connection closed
  } cases[] = {
      {"Refuse", "354 Ok Send data ending with <CRLF>.<CRLF>\r\n"},
      {"Refuse and reset", "503 Bad sequence of commands (specify MAIL first)\r\n"},
      {"Refuse reset and close", nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.action);
    ASSERT_NO_FATAL_FAILURE(Start(std::string("sslportenable=no\nmaxrecipients=2\nmaxrecipientsaction=") +
                                  test.action + "\n"));
    SMTPClient client;
    EXPECT_EQ(Envelope(client, "ann@example.org", "bob@example.test"),
              "250 Recipient <bob@example.test> Ok\r\n");
    EXPECT_EQ(client.Ask("RCPT TO:<carl@example.test>"), "250 Recipient <carl@example.test> Ok\r\n");
    EXPECT_EQ(client.Ask("RCPT TO:<dora@example.test>"), "452 Too many recipients\r\n");
    if (test.data == nullptr) {
      EXPECT_TRUE(client.Closed());
    } else {
      EXPECT_EQ(client.Ask("DATA"), test.data);
    }
  }
}

TEST_F(SMTPTransactionTest, TooManyRefusedRecipientsCloseTheConnection) {
  server.blockLoopback = true;
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\naddressprobeguard=Close\naddressprobeguardaddresses=2\n"));
  SMTPClient client;
  EXPECT_EQ(Envelope(client, "ann@example.org", "x@remote.example"),
            "554 <x@remote.example> Relay operation rejected\r\n");
  // A syntax error is no probe; an admitted recipient neither.
  EXPECT_EQ(client.Ask("RCPT TO:<not valid>"), "553 Invalid address syntax\r\n");
  EXPECT_EQ(client.Ask("RCPT TO:<bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("RCPT TO:<y@remote.example>"), "554 <y@remote.example> Relay operation rejected\r\n");
  EXPECT_EQ(client.Ask("RCPT TO:<z@remote.example>"), "554 <z@remote.example> Relay operation rejected\r\n");
  EXPECT_TRUE(client.Closed());
}

// Four sessions at once from one address the relay list names: a client of the
// program's own is held to no share of the pool.
TEST_F(SMTPTransactionTest, SmtpSourceDeliversEveryMessage) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nconnections=8\nallowedrelayip=127.0.0.1\n"));
  int code = -1;
  const std::string output =
      RunProgram({"smtp-source", "-s", "4", "-m", "40", "-l", "2048", "-f", "ann@example.org",
                  "-t", "bob@example.test", "127.0.0.1:" + std::to_string(port)},
                 "", &code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(Files(inFolder).size(), 40u) << output;
  EXPECT_TRUE(Files(recvFolder).empty());
}

TEST_F(SMTPTransactionTest, PipelinedCommandsAreAllAnsweredInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\n"));
  SMTPClient client;
  client.Connect(port);
  // A whole envelope in one write.
  client.Send("EHLO client.example\r\nMAIL FROM:<ann@example.org>\r\nRCPT TO:<bob@example.test>\r\n"
              "RCPT TO:<x@remote.example>\r\nRCPT TO:<carl@example.test>\r\nDATA\r\n");
  const std::string envelope = client.ReadReplies(6);
  EXPECT_EQ(envelope.rfind("250-example.test\r\n", 0), 0u) << envelope;
  const size_t sender = envelope.find("250 Sender");
  ASSERT_NE(sender, std::string::npos) << envelope;
  EXPECT_EQ(envelope.substr(sender),
            "250 Sender <ann@example.org> Ok\r\n250 Recipient <bob@example.test> Ok\r\n"
            "554 <x@remote.example> Relay operation rejected\r\n"
            "250 Recipient <carl@example.test> Ok\r\n"
            "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
  // The end of the data and the next transaction in one write, the last command split
  // over two writes.
  client.Send("Subject: one\r\n\r\nfirst\r\n.\r\nMAIL FROM:<>\r\nRCPT TO:<bob@example.test>\r\nDA");
  const std::string replies = client.ReadReplies(3);
  EXPECT_TRUE(std::regex_match(replies, std::regex("250 Message received: \\S+\r\n250 Sender <unspecified> Ok\r\n"
                                                   "250 Recipient <bob@example.test> Ok\r\n")))
      << replies;
  client.Send("TA\r\n");
  EXPECT_EQ(client.ReadReply(), "354 Ok Send data ending with <CRLF>.<CRLF>\r\n");
  client.Send("Subject: two\r\n\r\nsecond\r\n.\r\nQUIT\r\n");
  const std::string last = client.ReadReplies(2);
  EXPECT_NE(last.find("\r\n221 ESMTP server closing connection\r\n"), std::string::npos) << last;
  EXPECT_TRUE(client.Closed());
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  int recipients = 0;
  for (auto& email : stored) recipients += email->GetRecipientCount();
  EXPECT_EQ(recipients, 3);  // bob and carl, then bob
}

TEST_F(SMTPTransactionTest, VrfyRunsTheRecipientChecksAndTheProbeGuardDelays) {
  server.blockLoopback = true;  // loopback counts as a public client here
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\naddressprobeguard=Delay\n"
                                "addressprobeguardaddresses=2\naddressprobeguarddelay=1\n"));
  SMTPClient client;
  client.Connect(port);
  client.Ask("EHLO client.example");
  // Before MAIL the primary domain stands for the sender's: a remote address is outbound.
  EXPECT_EQ(client.Ask("VRFY <bob@example.test>"), "250 Recipient <bob@example.test> Ok\r\n");
  EXPECT_EQ(client.Ask("VRFY x@remote.example"), "530 Authentication required\r\n");
  // Beyond two probes one is answered per delay period: the third at once, the fourth
  // more than a second later.
  EXPECT_EQ(client.Ask("VRFY <carl@example.test>"), "250 Recipient <carl@example.test> Ok\r\n");
  const auto start = std::chrono::steady_clock::now();
  client.Send("MAIL FROM:<ann@example.org>\r\nRCPT TO:<bob@example.test>\r\nNOOP\r\n");
  EXPECT_EQ(client.ReadReplies(3),
            "250 Sender <ann@example.org> Ok\r\n250 Recipient <bob@example.test> Ok\r\n250 Ok\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // VRFY added no recipient.
  client.Ask("DATA");
  EXPECT_EQ(client.Ask("Subject: x\r\n\r\nx\r\n.").rfind("250 ", 0), 0u);
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->GetRecipientCount(), 1);
}

TEST_F(SMTPTransactionTest, LocalRecipientsAreCheckedAgainstTheDestinationIndex) {
  CLocalDestinationIndex destinations;
  destinations.Add("bob@example.test", kDestinationUser);
  destinations.Add("sales@example.test", kDestinationGroup);
  destinations.Add("*@lists.example.test", kDestinationRoute);
  server.SetDestinationIndex(&destinations);
  const struct {
    const char* settings;
    const char* from;
    const char* to;
    const char* reply;
  } cases[] = {
      {"userrestrictrecipient=yes\n", "ann@example.org", "bob@example.test", "250 Recipient <bob@example.test> Ok\r\n"},
      {"userrestrictrecipient=yes\n", "ann@example.org", "Sales@example.test", "250 Recipient <Sales@example.test> Ok\r\n"},
      {"userrestrictrecipient=yes\n", "ann@example.org", "nobody@example.test", "550 Invalid Recipient: <nobody@example.test>\r\n"},
      {"userrestrictrecipient=yes\n", "bob@example.test", "nobody@example.test", "550 Invalid Recipient: <nobody@example.test>\r\n"},
      // Only the local domains' recipients are checked; the test is off by default.
      {"userrestrictrecipient=yes\ndomains=example.test,lists.example.test\n", "ann@example.org",
       "any@lists.example.test", "250 Recipient <any@lists.example.test> Ok\r\n"},
      {"", "ann@example.org", "nobody@example.test", "250 Recipient <nobody@example.test> Ok\r\n"},
      // Disallowed recipients are refused whatever the index holds.
      {"disallowedrecipients=bob@\n", "ann@example.org", "bob@example.test", "550 Invalid Recipient: <bob@example.test>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.to);
    ASSERT_NO_FATAL_FAILURE(Start(std::string("sslportenable=no\nloglevel=Debug\n") + c.settings));
    SMTPClient client;
    EXPECT_EQ(Envelope(client, c.from, c.to), c.reply);
  }
  EXPECT_NE(LogText().find("Recipient <Sales@example.test> is a valid Group"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("Recipient <bob@example.test> blocked by disallowed recipient 'bob@'"), std::string::npos)
      << LogText();
  // VRFY answers the same.
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nuserrestrictrecipient=yes\n"));
  SMTPClient client;
  client.Connect(port);
  EXPECT_EQ(client.Ask("VRFY <nobody@example.test>"), "550 Invalid Recipient: <nobody@example.test>\r\n");
  // With nothing known (no index entries, no users) the test is off.
  destinations.Clear();
  EXPECT_EQ(client.Ask("VRFY <nobody@example.test>"), "250 Recipient <nobody@example.test> Ok\r\n");
}

TEST_F(SMTPTransactionTest, LocalSendersLoggedInUsersAndAutoLogin) {
  // carol signed in from this client a minute ago; dave from another address.
  const TimeValue now = ReadSystemClock();
  for (const auto& [name, ip] : {std::pair{"carol", "127.0.0.1"}, std::pair{"dave", "192.0.2.7"}}) {
    CUser user(database.get());
    user.SetName(name);
    user.SetEmail((std::string(name) + "@example.test").c_str());
    user.SetPassword("Wonder-1");
    user.SetIPText(ip);
    user.SetLastLogin(now - 60);
    ASSERT_TRUE(database->AddUser(user, false));
  }
  const std::string login = "AUTH PLAIN " + Base64(std::string("\0alice\0Wonder-1", 15));
  const std::string refused = "553 Sender not allowed\r\n";
  const struct {
    const char* name;
    const char* settings;
    bool login;
    const char* from;
    std::string mailReply;  // empty: "250 Sender <from> Ok"
    const char* rcptReply;  // to x@remote.example; null: not sent
  } cases[] = {
      {"user restriction: a user", "userrestrictsend=yes\nusers=alice@example.test\n", false,
       "carol@example.test", "", nullptr},
      {"user restriction: no user", "userrestrictsend=yes\nusers=alice@example.test\n", false,
       "mallory@example.test", refused, nullptr},
      {"user restriction: remote senders are not restricted", "userrestrictsend=yes\nusers=alice@example.test\n",
       false, "ann@example.org", "", nullptr},
      {"no restriction", "", false, "mallory@example.test", "", nullptr},
      {"authrestrict: own address, even when blocked", "authrestrict=yes\ndisallowedfrom=alice@\n", true,
       "alice@example.test", "", "250 Recipient <x@remote.example> Ok\r\n"},
      {"authrestrict: another user's address", "authrestrict=yes\n", true, "carol@example.test", refused, nullptr},
      {"authrestrict: an unknown address", "authrestrict=yes\n", true, "ann@example.org", refused, nullptr},
      {"auto-login: signed in from this IP", "autologinmaxtime=10\n", false, "carol@example.test", "",
       "250 Recipient <x@remote.example> Ok\r\n"},
      {"auto-login: off by default", "", false, "carol@example.test", "", "530 Authentication required\r\n"},
      {"auto-login: signed in too long ago", "autologinmaxtime=1\n", false, "carol@example.test", "",
       "530 Authentication required\r\n"},
      {"auto-login: signed in from elsewhere", "autologinmaxtime=10\n", false, "dave@example.test", "",
       "530 Authentication required\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start(std::string("sslportenable=no\nsecureauth=no\nloglevel=Debug\n") + c.settings));
    SMTPClient client;
    client.Connect(port);
    client.Ask("EHLO client.example");
    if (c.login) {
      ASSERT_EQ(client.Ask(login), "235 Authentication successful\r\n");
    }
    const std::string expected =
        c.mailReply.empty() ? std::string("250 Sender <") + c.from + "> Ok\r\n" : c.mailReply;
    EXPECT_EQ(client.Ask(std::string("MAIL FROM:<") + c.from + ">"), expected);
    if (c.rcptReply != nullptr) {
      EXPECT_EQ(client.Ask("RCPT TO:<x@remote.example>"), c.rcptReply);
    }
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("Sender <carol@example.test> rejected: '553 Sender does not match authenticated users addresses'"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Sender carol@example.test (127.0.0.1) authenticated 1 minutes ago and so can send and relay"),
            std::string::npos)
      << log;
}

}  // namespace
