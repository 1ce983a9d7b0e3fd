// Slow clients against the SMTP server, on a clock the test moves forward: a command line
// or message must keep 64 KB per "timeout" after its first "timeout", a connection ends
// at "duration", an address holds at most a quarter of the pool, and a full pool makes
// room for a waiting client with a session behind its pace or the newest of an address
// holding more than its share whatever its pace, while sessions of other addresses at a
// normal pace keep theirs; among sessions below the normal pace, with the
// one that has moved least of its message, never the one that came first; and among idle
// ones, with the one idle longest, never one that paused only as long as a person does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/smtp/testing/smtp_store_fixture.h"
#include "shared/net/multiplexer/client_pace.h"

namespace {

constexpr char kDataReply[] = "354 Ok Send data ending with <CRLF>.<CRLF>\r\n";
constexpr char kTooSlowReply[] =
    "421 example.test Service not available, sending too slowly, closing connection\r\n";
constexpr char kTimeLimitReply[] =
    "421 example.test Service not available, connection time limit reached, closing connection\r\n";
constexpr char kTooManyReply[] =
    "421 example.test Service not available, too many connections, try again later\r\n";

class SMTPSlowClientTest : public SMTPStoreTest {
 protected:
  void TearDown() override {
    smtpClockShift = 0;
    SMTPStoreTest::TearDown();
  }
  // What UpToData sends: the commands before the message.
  static constexpr char kEnvelope[] =
      "EHLO client.example\r\nMAIL FROM:<ann@example.org>\r\nRCPT TO:<bob@example.test>\r\nDATA\r\n";
  // A session of a client of the address `from` (null: any) up to its DATA's reply.
  std::string UpToData(SMTPClient& client, const char* from) {
    client.Connect(port, from);
    client.Ask("EHLO client.example");
    client.Ask("MAIL FROM:<ann@example.org>");
    client.Ask("RCPT TO:<bob@example.test>");
    return client.Ask("DATA");
  }
  // Until the server has let go of every session of earlier clients (their hang-ups are
  // seen on its next passes).
  void WaitUntilNoSession() {
    for (int tries = 0; tries < 250; ++tries) {
      loop.Stop();
      const bool busy = server.IsAnyConnectionActive() != 0;
      loop.Start(&server);
      if (!busy) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "sessions still open";
  }
  // Until the server has read at least the counts given, each on a session of its own
  // (the largest on the session that read most, and so on).
  void WaitUntilReceived(std::vector<int64_t> counts) {
    std::sort(counts.rbegin(), counts.rend());
    for (int tries = 0; tries < 250; ++tries) {
      loop.Stop();
      std::vector<int64_t> received;
      for (int32_t index = 0; index < server.GetObjectCount(); ++index) {
        const CMultiplexerConnection* session = server.GetConnection(index);
        if (session->IsActive()) received.push_back(session->BytesReceived());
      }
      loop.Start(&server);
      std::sort(received.rbegin(), received.rend());
      bool all = received.size() >= counts.size();
      for (size_t index = 0; all && index < counts.size(); ++index) all = received[index] >= counts[index];
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "messages not read";
  }
};

// Bytes trickled now and then keep a session from falling silent, yet a message or a
// command line ends a time-out after it began, answered "421"; a message that sent 64 KB
// has a second time-out and is stored when it ends within it; and the connection that
// carried it ends with "421" once it has lasted "duration", when it next waits for its
// client.
TEST_F(SMTPSlowClientTest, ALineOrMessageKeepsItsPaceAndAConnectionItsDuration) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\ntimeout=60\nduration=150\n"));
  SMTPClient trickledMessage;
  SMTPClient pacedMessage;
  SMTPClient trickledLine;
  ASSERT_EQ(UpToData(trickledMessage, nullptr), kDataReply);
  ASSERT_EQ(UpToData(pacedMessage, nullptr), kDataReply);
  pacedMessage.Send("Subject: paced\r\n\r\n" + std::string(CClientPace::kPaceBytes, 'x') + "\r\n");
  ASSERT_EQ(trickledLine.Connect(port).rfind("220 ", 0), 0u);
  ASSERT_EQ(trickledLine.Ask("EHLO client.example").rfind("250", 0), 0u);
  trickledLine.Send("NO");
  // Read by now (the loop runs every few milliseconds); nothing is answered to it.
  EXPECT_EQ(trickledLine.ReadReply(100), "");

  smtpClockShift = 30;
  for (SMTPClient* client : {&trickledMessage, &pacedMessage, &trickledLine}) client->Send("O");
  for (SMTPClient* client : {&trickledMessage, &pacedMessage, &trickledLine}) {
    EXPECT_EQ(client->ReadReply(100), "");
  }
  smtpClockShift = 61;
  for (SMTPClient* client : {&trickledMessage, &pacedMessage, &trickledLine}) client->Send("O");
  EXPECT_EQ(trickledMessage.ReadReply(), kTooSlowReply);
  EXPECT_TRUE(trickledMessage.Closed());
  EXPECT_EQ(trickledLine.ReadReply(), kTooSlowReply);
  EXPECT_TRUE(trickledLine.Closed());
  EXPECT_EQ(pacedMessage.ReadReply(100), "");
  EXPECT_EQ(pacedMessage.Ask("\r\n.").rfind("250 Message received: ", 0), 0u);

  smtpClockShift = 120;
  EXPECT_EQ(pacedMessage.Ask("NOOP"), "250 Ok\r\n");
  smtpClockShift = 151;
  EXPECT_EQ(pacedMessage.ReadReply(), kTimeLimitReply);
  EXPECT_TRUE(pacedMessage.Closed());
  Stop();
  EXPECT_NE(LogText().find("Connection from client '127.0.0.1' closed: it sent too slowly"), std::string::npos)
      << LogText();
}

// Every connection holds a message under way and a newcomer of another address comes:
// whether it gets in depends on who holds the pool. An address holds at most a quarter of
// the eight connections (its third session waits, never refused, until one of its own
// ends: the one silent longest makes room for it; another address's is let in); two messages of one address hold more than its share beside six of six
// other addresses, and its newest makes room whatever its pace, a normal one (16 KB at
// once) included; eight of eight addresses at a normal pace keep their connections and
// the newcomer is answered "421" at once; the same half a minute on, far behind their
// pace, make room, and so do eight that sent a little above the time-out's pace (64 KB a
// minute) but far below a normal one (8 KB a second) over their time in the slot.
TEST_F(SMTPSlowClientTest, AFullPoolMakesRoomForAnotherAddressByShareAndPace) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nconnections=8\n"));
  {
    SMTPClient first, second, third, other;
    ASSERT_EQ(first.Connect(port, "127.0.0.2").rfind("220 ", 0), 0u);
    ASSERT_EQ(second.Connect(port, "127.0.0.2").rfind("220 ", 0), 0u);
    EXPECT_EQ(third.Connect(port, "127.0.0.2").rfind("220 ", 0), 0u);
    EXPECT_EQ(first.ReadReply().rfind("421 ", 0), 0u);
    EXPECT_TRUE(first.Closed());
    EXPECT_EQ(second.ReadReply(100), "");
    EXPECT_EQ(other.Connect(port, "127.0.0.3").rfind("220 ", 0), 0u);
  }
  const struct {
    const char* name;
    bool twoOfOneAddress;  // the first two sessions of one address
    size_t bytes;
    TimeValue shift;
    int makesRoom;  // the session that makes room, or -1
  } rows[] = {{"an address over its share sends slowly", true, 8192, 0, 1},
              {"an address over its share uploads at a normal pace", true, 65536, 5, 1},
              {"eight addresses at a normal pace", false, 8192, 0, -1},
              {"eight addresses behind their pace", false, 8192, 30, 0},
              {"eight addresses at 1,200 B/s", false, 12000, 10, 0}};
  for (const auto& row : rows) {
    smtpClockShift = 0;
    WaitUntilNoSession();
    SMTPClient senders[8];
    std::string text = "Subject: s\r\n\r\n";
    while (text.size() < row.bytes) text += std::string(78, 'x') + "\r\n";
    for (int index = 0; index < 8; ++index) {
      // Addresses of each row's own: a cut session's address has its next ones wait.
      const std::string from = "127.0." + std::to_string(1 + (&row - rows)) + "." +
                               std::to_string(row.twoOfOneAddress ? 2 + std::max(0, index - 1) : 2 + index);
      ASSERT_EQ(UpToData(senders[index], from.c_str()), kDataReply) << row.name;
      senders[index].Send(text);
    }
    WaitUntilReceived(std::vector<int64_t>(8, static_cast<int64_t>(text.size())));
    smtpClockShift = row.shift;
    SMTPClient newcomer;
    const std::string greeting = newcomer.Connect(port, "127.0.0.1");
    // A session that made room was answered before the newcomer was let in.
    int madeRoom = 0;
    for (int index = 0; index < 8; ++index) {
      const std::string reply = senders[index].ReadReply(100);
      if (!reply.empty()) {
        EXPECT_EQ(reply, kTooManyReply) << row.name;
        EXPECT_TRUE(senders[index].Closed()) << row.name;
        if (row.twoOfOneAddress) {
          EXPECT_EQ(index, row.makesRoom) << row.name;
        }
        ++madeRoom;
      }
    }
    if (row.makesRoom >= 0) {
      EXPECT_EQ(greeting.rfind("220 ", 0), 0u) << row.name << ": " << greeting;
      EXPECT_EQ(madeRoom, 1) << row.name;
    } else {
      EXPECT_EQ(greeting, kTooManyReply) << row.name;
      EXPECT_EQ(madeRoom, 0) << row.name;
    }
  }
}

// Four messages below the normal pace, each of an address of its own, accepted one
// after the other, and a newcomer: the session that makes room is the one that has moved
// least of its message (of two alike, the newer), whatever their speeds, and never the
// one that came first.
TEST_F(SMTPSlowClientTest, AmongSlowMessagesTheLeastMovedMakesRoomAndTheFirstStays) {
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nconnections=4\n"));
  const struct {
    const char* name;
    int kilobytes[4];  // of each message, in the order the sessions were accepted
    int makesRoom;
  } rows[] = {{"slower sessions came first", {10, 9, 30, 40}, 1},
              {"quicker sessions came after the first", {20, 40, 30, 35}, 2},
              {"two moved alike", {20, 30, 30, 40}, 2}};
  for (const auto& row : rows) {
    smtpClockShift = 0;
    WaitUntilNoSession();
    SMTPClient senders[4];
    std::vector<int64_t> sent;
    for (int index = 0; index < 4; ++index) {
      // Addresses of each row's own: a cut session's address has its next ones wait.
      const std::string from = "127.0." + std::to_string(1 + (&row - rows)) + "." + std::to_string(2 + index);
      ASSERT_EQ(UpToData(senders[index], from.c_str()), kDataReply) << row.name;
      std::string text = "Subject: s\r\n\r\n";
      while (text.size() < static_cast<size_t>(row.kilobytes[index]) * 1024) text += std::string(78, 'x') + "\r\n";
      senders[index].Send(text);
      sent.push_back(static_cast<int64_t>(sizeof(kEnvelope) - 1 + text.size()));
    }
    WaitUntilReceived(sent);
    // Eight seconds on, every one is below 8 KB a second, yet keeps the time-out's pace
    // and has just sent more: each is a steady transfer.
    smtpClockShift = 8;
    for (int index = 0; index < 4; ++index) {
      senders[index].Send("x");
      ++sent[static_cast<size_t>(index)];
    }
    WaitUntilReceived(sent);
    SMTPClient newcomer;
    EXPECT_EQ(newcomer.Connect(port, "127.0.0.1").rfind("220 ", 0), 0u) << row.name;
    for (int index = 0; index < 4; ++index) {
      EXPECT_EQ(senders[index].ReadReply(index == row.makesRoom ? 5000 : 100),
                index == row.makesRoom ? kTooManyReply : "")
          << row.name << ": session " << index;
    }
  }
}

// Four idle sessions of four addresses hold the pool (each said EHLO at the start and a
// NOOP at the second given) when a newcomer comes. A pause no longer than a person's or a
// phone's between two steps never makes room, so the newcomer is answered "421"; of
// sessions that paused longer, the one idle longest makes room, not the one that spoke
// last. (The idle give-way time is set out of the way: these are judged by their pace.)
TEST_F(SMTPSlowClientTest, AnIdleSessionMakesRoomOnlyAfterALongerPauseTheLongestFirst) {
  server.SetIdleGiveWay(60);
  ASSERT_NO_FATAL_FAILURE(Start("sslportenable=no\nconnections=4\n"));
  const struct {
    const char* name;
    TimeValue spokeAt[4];  // 0: not since its EHLO
    TimeValue newcomerAt;
    int makesRoom;  // -1: none
  } rows[] = {{"every one paused briefly", {3, 3, 3, 3}, 6, -1},
              {"paused longer, but for the last to speak", {0, 4, 4, 9}, 10, 0}};
  for (const auto& row : rows) {
    smtpClockShift = 0;
    WaitUntilNoSession();
    SMTPClient sessions[4];
    for (int index = 0; index < 4; ++index) {
      const std::string from = "127.0.0." + std::to_string(2 + index);
      ASSERT_EQ(sessions[index].Connect(port, from.c_str()).rfind("220 ", 0), 0u) << row.name;
      ASSERT_EQ(sessions[index].Ask("EHLO client.example").rfind("250", 0), 0u) << row.name;
    }
    for (TimeValue at = 1; at < row.newcomerAt; ++at) {
      smtpClockShift = at;
      for (int index = 0; index < 4; ++index) {
        if (row.spokeAt[index] == at) {
          ASSERT_EQ(sessions[index].Ask("NOOP"), "250 Ok\r\n") << row.name;
        }
      }
    }
    smtpClockShift = row.newcomerAt;
    SMTPClient newcomer;
    const std::string greeting = newcomer.Connect(port, "127.0.0.1");
    EXPECT_EQ(greeting.rfind(row.makesRoom < 0 ? "421 " : "220 ", 0), 0u) << row.name << ": " << greeting;
    for (int index = 0; index < 4; ++index) {
      EXPECT_EQ(sessions[index].ReadReply(index == row.makesRoom ? 5000 : 100),
                index == row.makesRoom ? kTooManyReply : "")
          << row.name << ": session " << index;
    }
  }
}

}  // namespace
