// The running program with its shipped settings against clients that send slowly (test
// sockets that send a byte now and then, far below 64 KB a minute), its pools set small
// as an administrator may: messages trickled into all four of the SMTP server's
// connections, from one address or from four, keep another address's sender out for
// seconds at most, and so do messages trickled from
// four addresses a little above 64 KB a minute; a steady sender at 5 KB a second is never
// cut for busy clients, for slower tricklers, nor for quicker ones that came after it; an
// upload at 1 MB a second is never cut for slow sessions of other addresses; request
// bodies trickled from sixteen addresses into the web UI's eight connections keep another
// client's page from it for seconds at most, and so do bodies posted from eight addresses
// a little above 64 KB a minute, beside which a logged-in user's form posted at 16 KB a
// second is never cut, nor her upload at 6 KB a second beside quicker bodies that
// reconnect after each cut; the login page is answered beside bodies at 7,000 bytes a
// second from more addresses than there are connections; while request bodies or heads
// trickle from many addresses, each reopened as soon as the server drops it, a user in
// headless chromium logs in to webmail and reads a message, each page within seconds.
// With the shipped pools, 64 connections each, both pools full and idle cost the
// program little memory; transfers holding either pool sent in a burst and then stalled
// keep another address out no longer than bursts of 50 KB do; one address's transfers
// at 9,216 bytes a second, above the normal pace, keep another address out no longer
// than at 7,000, and neither do 64 addresses of one /24 (in a network namespace of the
// test's own); 1,000 silent reconnecting connections of one address keep no login page
// from another, and silent crowds of 1 or 16 addresses keep no office behind one address
// out; an upload by HTTP Digest is a user's, and one user's cookie on every body of the
// pool keeps no other user's upload out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_mailboxes.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/net/multiplexer/server_connection.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/socket_poll.h"
#include "shared/platform/testing/descriptor_limit.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/http/testing/http_server_fixture.h"
#include "shared/web/interface/testing/selenium_chromium.h"

namespace {

// What a sender waits at most while slow clients hold every connection: slow ones are
// judged by their pace after two seconds, and the web UI's clients that queued behind the
// first eight slow ones are judged in a second round (about six seconds in all).
constexpr auto kSenderGetsInWithin = std::chrono::seconds(12);

// A client of the address `from` up to the "354" of its DATA; it tries again while the
// server still holds an earlier test's sessions.
void BeginSMTPMessage(ProgramUnderTest& program, SMTPClient& client, const std::string& from) {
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
}

class MailServerSlowClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    // The shipped settings but for the ports, the local domain and the pools, which an
    // administrator may set small: four SMTP connections and eight of the web UI. The
    // relay stays off.
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\nconnections=4\r\n");
    // The web UI's log tells why a connection made room.
    settings.insert(settings.find("[WebUI]\r\n") + 9, "loglevel=Debug\r\nconnections=8\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings + "[SMTPSender]\r\nmainswitch=no\r\n"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  // The same and one byte of its message.
  void BeginMessage(SMTPClient& client, const std::string& from) {
    ASSERT_NO_FATAL_FAILURE(BeginSMTPMessage(program, client, from));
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

// Four messages trickled from one address, of which it holds one of the four connections
// (a quarter) and the rest wait; four from four addresses fall behind their pace within
// seconds. Either
// way a sender of another address that tries again a few times a second has its message
// taken within seconds, while the slow ones go on trickling.
TEST_F(MailServerSlowClientsTest, TrickledMessagesNeverShutOutAnotherSender) {
  for (const bool oneAddress : {true, false}) {
    SMTPClient slow[4];
    for (int index = 0; index < 4; ++index) {
      const std::string from = "127.0.0." + std::to_string(oneAddress ? 2 : 2 + index);
      // One address holds a quarter of the pool at most: its next sessions wait, never
      // greeted while its message holds its place.
      if (oneAddress && index > 0) {
        EXPECT_EQ(slow[index].Connect(program.SMTPPort(), from.c_str(), 300), "") << index;
        continue;
      }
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

// SMTP senders, each on a thread of its own from an address of its own: each opens a
// session, begins a message and sends `bytesPerTick` bytes of it (whole lines) about every
// 100 ms, and ends it once it has sent `messageBytes`. A sender that the server cut (any
// reply before the end of its message) or turned away tries again a second later, as
// the once-a-second sender of the tests does; one whose message was taken stops.
class CPacedSMTPSenders {
 public:
  struct Sender {
    std::string from;
    int bytesPerTick;
    int64_t messageBytes;
  };
  CPacedSMTPSenders(int port, const std::vector<Sender>& senders) {
    for (const Sender& sender : senders) {
      threads.emplace_back([this, port, sender] { Run(port, sender); });
    }
  }
  ~CPacedSMTPSenders() { Stop(); }
  void Stop() {
    stop = true;
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
  int InMessage() const { return inMessage.load(); }
  int Cut() const { return cut.load(); }
  int Taken() const { return taken.load(); }
  // Sessions the server did not greet within seconds (turned away, or left waiting at
  // their address's cap).
  int Refused() const { return refused.load(); }
  int64_t SentBytes() const { return sentBytes.load(); }

 private:
  void Run(int port, const Sender& sender) {
    std::string chunk;
    while (static_cast<int>(chunk.size()) + 100 < sender.bytesPerTick) chunk += std::string(98, 'x') + "\r\n";
    chunk += std::string(static_cast<size_t>(sender.bytesPerTick) - chunk.size() - 2, 'y') + "\r\n";
    while (!stop.load()) {
      SMTPClient client;
      const bool greeted = client.Connect(port, sender.from.c_str()).rfind("220 ", 0) == 0;
      if (!greeted) ++refused;
      if (!greeted || client.Ask("EHLO paced.example").rfind("250", 0) != 0 ||
          client.Ask("MAIL FROM:<paced@example.org>").rfind("250", 0) != 0 ||
          client.Ask("RCPT TO:<bob@example.test>").rfind("250", 0) != 0 ||
          client.Ask("DATA").rfind("354 ", 0) != 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        continue;
      }
      ++inMessage;
      client.Send("Subject: paced from " + sender.from + "\r\n\r\n");
      int64_t sent = 0;
      bool wasCut = false;
      while (!stop.load() && sent < sender.messageBytes && !wasCut) {
        // The tick: a reply now can only be the server cutting the message.
        wasCut = !client.Send(chunk) || !client.ReadReply(100).empty();
        sentBytes += static_cast<int64_t>(chunk.size());
        sent += static_cast<int64_t>(chunk.size());
      }
      --inMessage;
      if (wasCut) ++cut;
      if (wasCut) std::this_thread::sleep_for(std::chrono::seconds(1));
      if (wasCut || stop.load()) continue;
      if (client.Ask(".").rfind("250 ", 0) == 0) {
        ++taken;
        return;
      }
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<int> inMessage{0};
  std::atomic<int> cut{0};
  std::atomic<int> taken{0};
  std::atomic<int> refused{0};
  std::atomic<int64_t> sentBytes{0};
  std::vector<std::thread> threads;
};

// A whole short message from 127.0.0.1: whether the server took it.
bool SendOneMessage(int port, const char* from = "127.0.0.1") {
  SMTPClient client;
  return client.Connect(port, from).rfind("220 ", 0) == 0 &&
         client.Ask("EHLO sender.example").rfind("250", 0) == 0 &&
         client.Ask("MAIL FROM:<ann@example.org>").rfind("250", 0) == 0 &&
         client.Ask("RCPT TO:<bob@example.test>").rfind("250", 0) == 0 &&
         client.Ask("DATA").rfind("354 ", 0) == 0 &&
         client.Ask("Subject: once a second\r\n\r\nhello\r\n.").rfind("250 ", 0) == 0;
}

// Four addresses trickle messages at 1,200 bytes a second, a little above 64 KB a
// minute, into the four connections, and each opens a new session at once when
// one is cut. A sender of another address that tries once a second has most of its
// messages taken: a session far below the pace a sending client keeps on any link makes
// room for it.
TEST_F(MailServerSlowClientsTest, MessagesTrickledAboveTheTimeOutPaceNeverShutOutAnotherSender) {
  constexpr int kTries = 20;
  std::vector<CPacedSMTPSenders::Sender> tricklers;
  for (int index = 0; index < 4; ++index) {
    tricklers.push_back({"127.0.0." + std::to_string(2 + index), 120, int64_t{1} << 40});
  }
  CPacedSMTPSenders slow(program.SMTPPort(), tricklers);
  ASSERT_TRUE(WaitFor([&] { return slow.InMessage() == 4; }, 20000));
  int accepted = 0;
  for (int tries = 0; tries < kTries; ++tries) {
    const auto began = std::chrono::steady_clock::now();
    if (SendOneMessage(program.SMTPPort())) accepted++;
    // Once a second: the pace of the sender, not a wait for the server.
    std::this_thread::sleep_until(began + std::chrono::seconds(1));
  }
  slow.Stop();
  std::printf("Once-a-second sender beside four clients at 1,200 B/s: %d of %d tries taken; trickled "
              "sessions cut %d times\n", accepted, kTries, slow.Cut());
  EXPECT_GE(accepted, kTries / 2);
}

// Busy SMTP clients, each on a thread of its own from an address of its own, sending 5 KB
// messages back to back: each opens its next session before it ends the last (QUIT), so
// that one of them waits for a connection while the pool is full.
class CBusySMTPClients {
 public:
  CBusySMTPClients(int port, const std::vector<std::string>& addresses) {
    for (const std::string& from : addresses) {
      threads.emplace_back([this, port, from] { Run(port, from); });
    }
  }
  ~CBusySMTPClients() {
    stop = true;
    for (std::thread& thread : threads) thread.join();
  }
  int Taken() const { return taken.load(); }

 private:
  void Run(int port, const std::string& from) {
    std::string body = "Subject: busy\r\n\r\n";
    for (int line = 0; line < 50; ++line) body += std::string(98, 'b') + "\r\n";
    body += ".";
    auto current = std::make_unique<SMTPClient>();
    bool open = current->Connect(port, from.c_str()).rfind("220 ", 0) == 0;
    while (!stop.load()) {
      if (open && current->Ask("EHLO busy.example").rfind("250", 0) == 0 &&
          current->Ask("MAIL FROM:<busy@example.org>").rfind("250", 0) == 0 &&
          current->Ask("RCPT TO:<bob@example.test>").rfind("250", 0) == 0 &&
          current->Ask("DATA").rfind("354 ", 0) == 0 && current->Ask(body).rfind("250 ", 0) == 0) {
        ++taken;
      }
      auto next = std::make_unique<SMTPClient>();
      open = next->Connect(port, from.c_str()).rfind("220 ", 0) == 0;
      current->Ask("QUIT");
      current = std::move(next);
      if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!open) open = (current = std::make_unique<SMTPClient>())->Connect(port, from.c_str()).rfind("220 ", 0) == 0;
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
};

// Waits until the steady sender's message ends, taken or cut (the bound is only for a
// server that hangs), stops both and expects the message taken on its first try while
// tricklers were cut; prints what happened beside them.
void ExpectTakenWhileTricklersAreCut(CPacedSMTPSenders& steady, CPacedSMTPSenders& tricklers, const char* what) {
  const bool ended = WaitFor([&] { return steady.Taken() + steady.Cut() >= 1; }, 120000);
  steady.Stop();
  tricklers.Stop();
  std::printf("%s: %s; trickled sessions cut %d times\n", what, steady.Taken() == 1 ? "taken" : "cut", tricklers.Cut());
  EXPECT_TRUE(ended);
  EXPECT_EQ(steady.Cut(), 0);
  EXPECT_EQ(steady.Taken(), 1);
  EXPECT_GT(tricklers.Cut(), 0);
}

// A sender on a poor link sends a 60 KB message at 5 KB a second, steadily, beside three
// busy clients that fill the rest of the four connections and always have one more
// waiting: its message is taken on its first try, never cut for them, although it stays
// below 8 KB a second for twelve seconds.
TEST_F(MailServerSlowClientsTest, ASteadySlowSenderIsNeverCutForBusyClients) {
  CPacedSMTPSenders steady(program.SMTPPort(), {{"127.0.0.9", 512, 60 * 1024}});
  ASSERT_TRUE(WaitFor([&] { return steady.InMessage() == 1; }, 20000));
  CBusySMTPClients busy(program.SMTPPort(), {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
  // The message ends by itself, taken or cut; the bound is only for a server that hangs.
  const bool ended = WaitFor([&] { return steady.Taken() + steady.Cut() >= 1; }, 120000);
  steady.Stop();
  std::printf("A 60 KB message at 5 KB/s beside three busy clients: %s; the busy clients' messages taken "
              "meanwhile: %d\n", steady.Taken() == 1 ? "taken" : "cut", busy.Taken());
  EXPECT_TRUE(ended);
  EXPECT_EQ(steady.Cut(), 0);
  EXPECT_EQ(steady.Taken(), 1);
  EXPECT_GT(busy.Taken(), 0);
}

// The same sender beside four addresses that trickle messages at 1,200 bytes a second,
// a little above the time-out pace, and come back when cut: they fill the connections
// before it and wait for one all the while. Every one of them is below 8 KB a second, the
// sender too; the slower tricklers make room, never the steady sender, whose message is
// taken on its first try.
TEST_F(MailServerSlowClientsTest, ASteadySlowSenderIsNeverCutForSlowerTricklers) {
  std::vector<CPacedSMTPSenders::Sender> tricklers;
  for (int index = 0; index < 4; ++index) {
    tricklers.push_back({"127.0.0." + std::to_string(2 + index), 120, int64_t{1} << 40});
  }
  CPacedSMTPSenders slow(program.SMTPPort(), tricklers);
  ASSERT_TRUE(WaitFor([&] { return slow.InMessage() == 4; }, 20000));
  CPacedSMTPSenders steady(program.SMTPPort(), {{"127.0.0.9", 512, 60 * 1024}});
  ExpectTakenWhileTricklersAreCut(steady, slow, "A 60 KB message at 5 KB/s beside four clients at 1,200 B/s");
}

// The sender of 100 KB at 5 KB a second begins first, and then twelve addresses trickle
// messages at 6.5 to 7 KB a second, quicker than it yet below 8 KB a second too, each
// beginning again a second after it was cut or turned away. Once most of the pool is
// below the normal pace, sessions make room for them: the tricklers that came after the
// sender, never the sender that stayed, whose message is taken on its first try.
TEST_F(MailServerSlowClientsTest, ASteadySlowSenderIsNeverCutForQuickerTricklersThatCameAfterIt) {
  CPacedSMTPSenders steady(program.SMTPPort(), {{"127.0.0.9", 512, 100 * 1024}});
  ASSERT_TRUE(WaitFor([&] { return steady.InMessage() == 1; }, 20000));
  std::vector<CPacedSMTPSenders::Sender> tricklers;
  for (int index = 0; index < 12; ++index) {
    tricklers.push_back({"127.0.0." + std::to_string(20 + index), 650 + index * 5, int64_t{1} << 40});
  }
  CPacedSMTPSenders quicker(program.SMTPPort(), tricklers);
  ExpectTakenWhileTricklersAreCut(steady, quicker,
                                  "A 100 KB message at 5 KB/s beside twelve clients at 6.5-7 KB/s that came after it");
}

// Two sessions of two addresses each upload a 10 MB message at about 1 MB a second, while
// six other addresses trickle messages at 2,000 bytes a second into the four
// connections and try again at once when cut or turned away. Neither upload is cut:
// the trickled sessions make room.
TEST_F(MailServerSlowClientsTest, AnUploadAtANormalPaceIsNeverCutForSlowSessionsOfOtherAddresses) {
  constexpr int64_t kMessageBytes = 10 * 1024 * 1024;
  CPacedSMTPSenders fast(program.SMTPPort(), {{"127.0.0.1", 100000, kMessageBytes},
                                              {"127.0.0.8", 100000, kMessageBytes}});
  // Both under way at their pace before the slow ones come.
  ASSERT_TRUE(WaitFor([&] { return fast.SentBytes() >= 4 * 100000; }, 20000));
  std::vector<CPacedSMTPSenders::Sender> tricklers;
  for (int index = 0; index < 6; ++index) {
    tricklers.push_back({"127.0.0." + std::to_string(2 + index), 200, int64_t{1} << 40});
  }
  CPacedSMTPSenders slow(program.SMTPPort(), tricklers);
  // Each upload ends by itself, taken or cut; the bound is only for a server that hangs.
  const bool ended = WaitFor([&] { return fast.Taken() + fast.Cut() >= 2; }, 120000);
  fast.Stop();
  slow.Stop();
  std::printf("Two 10 MB uploads at 1 MB/s beside six addresses at 2,000 B/s: %d taken, %d cut; "
              "trickled sessions cut %d times\n", fast.Taken(), fast.Cut(), slow.Cut());
  EXPECT_TRUE(ended);
  EXPECT_EQ(fast.Cut(), 0);
  EXPECT_EQ(fast.Taken(), 2);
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

// Eight downloads of a 32 MB file, each read for its first bytes and then no more (a
// client on a slow link, or one that stopped reading), hold every one of the web UI's
// connections, two from each of four addresses (an address holds a quarter at most) or
// from eight. A GET of another address is answered all the same, one of the eight making
// room for it (of an address holding more than its share, or a download its client reads
// below the pace asked of requests), not when the server's time-out ends them.
TEST_F(MailServerSlowClientsTest, DownloadsThatAreNotReadKeepNoOtherAddressOut) {
  const int port = program.WebUIPort();
  ASSERT_TRUE(WriteTestFile(program.Path("webui/wwwroot/css/big.css"), std::string(32 * 1024 * 1024, 'x')));
  for (const bool twoPerAddress : {true, false}) {
    SCOPED_TRACE(twoPerAddress ? "two per address" : "eight addresses");
    const size_t logged = ReadTestFile(program.Path("logs/Web UI.log")).size();
    std::vector<std::unique_ptr<RawClient>> downloads;
    for (int index = 0; index < 8; ++index) {
      const std::string from = "127.0.1." + std::to_string(twoPerAddress ? 1 + index / 2 : 10 + index);
      downloads.push_back(std::make_unique<RawClient>(port, from.c_str()));
      ASSERT_TRUE(downloads.back()->Send("GET /css/big.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
      const std::string head = downloads.back()->Read(10000, 4096);
      ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head.substr(0, 200);
    }
    CRawClient other;
    ASSERT_TRUE(other.Connect(port, "127.0.0.3"));
    ASSERT_TRUE(other.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    // Far beyond the server's time-out (60 s), which would free a connection at last.
    const std::string answer = other.ReadResponses(1, 90000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    // Made room for, not freed by the time-out.
    EXPECT_TRUE(WaitFor([&] { return ReadTestFile(program.Path("logs/Web UI.log")).find(
                                         "is closed for a waiting client", logged) != std::string::npos; },
                        10000))
        << ReadTestFile(program.Path("logs/Web UI.log"));
  }
}

// The turned-around case: seven downloads of the 32 MB file that are not read hold the
// web UI's connections, two from each of four addresses (one from the last) or from
// seven, and the eighth is a user's on a link of 2 MB a second, reading steadily, its
// socket full whenever the server is ahead of it. Other addresses' GETs come meanwhile, each after the pool is full again; the
// unread downloads make room for them, never the user's, which arrives whole.
TEST_F(MailServerSlowClientsTest, ADownloadReadSteadilyIsNeverCutForOtherAddresses) {
  const int port = program.WebUIPort();
  constexpr size_t kFileBytes = 32 * 1024 * 1024;
  ASSERT_TRUE(WriteTestFile(program.Path("webui/wwwroot/css/big.css"), std::string(kFileBytes, 'x')));
  for (const bool twoPerAddress : {true, false}) {
    SCOPED_TRACE(twoPerAddress ? "unread, two per address" : "unread from seven addresses");
    std::vector<std::unique_ptr<RawClient>> unread;
    const auto startUnread = [&] {
      const size_t index = unread.size();
      const std::string from = "127.0.1." + std::to_string(twoPerAddress ? 1 + index / 2 : 10 + index);
      unread.push_back(std::make_unique<RawClient>(port, from.c_str()));
      return unread.back()->Send("GET /css/big.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
             unread.back()->Read(10000, 4096).rfind("HTTP/1.1 200", 0) == 0;
    };
    for (int index = 0; index < 7; ++index) ASSERT_TRUE(startUnread());
    std::atomic<bool> reading{true};
    size_t received = 0;
    std::thread user([&] {
      RawClient steady(port, "127.0.2.1");
      if (!steady.Send("GET /css/big.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) return;
      std::string head;
      const auto began = std::chrono::steady_clock::now();
      while (!steady.closed) {
        const std::string bytes = steady.Read(10000, 65536);
        if (bytes.empty()) break;
        if (head.find("\r\n\r\n") == std::string::npos) {
          head += bytes;
          const size_t end = head.find("\r\n\r\n");
          if (end != std::string::npos) received = head.size() - end - 4;
        } else {
          received += bytes.size();
        }
        if (received >= kFileBytes) break;
        // The link's pace: 2 MB a second, the client's own, not a wait for the server.
        std::this_thread::sleep_until(began + std::chrono::milliseconds(received / 2048));
      }
      reading = false;
    });
    int asked = 0;
    int answered = 0;
    for (; asked < 3 && reading.load(); ++asked) {
      // The connection the last GET made room for is taken again by an unread download.
      if (asked > 0) {
        EXPECT_TRUE(startUnread());
      }
      CRawClient other;
      const bool sent = other.Connect(port, ("127.0.3." + std::to_string(1 + asked)).c_str()) &&
                        other.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      answered += sent && other.ReadResponses(1, 90000).rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
    }
    user.join();
    EXPECT_EQ(received, kFileBytes);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(answered, asked);
  }
}

// Web clients that post a request body at a pace, each on a thread of its own from an
// address of its own: each opens a connection, sends the head of a POST to webmail with
// `head` (headers of its own, may be empty) and a body of `bodyBytes` (beginning with
// `prefix`, the rest "x"), `bytesPerSecond` of it by the clock of its connect (a late
// tick catches up) in ticks of about 100 ms. Any answer or close before the whole body is
// sent is the server cutting it: it opens a new connection at once. A body sent whole
// counts as done when its answer is a 200.
class CPacedWebPosters {
 public:
  struct Poster {
    std::string from;
    int64_t bytesPerSecond;
    int64_t bodyBytes;
    std::string head;
    std::string prefix;
    // Asks for "100 Continue" and paces its body from that answer on, as a client that
    // waits for the server to take its request does (a browser's upload once the server
    // reads it); the others pace it from their connect.
    bool waitsForContinue = false;
  };
  CPacedWebPosters(int port, const std::vector<Poster>& posters) {
    for (const Poster& poster : posters) {
      threads.emplace_back([this, port, poster] { Run(port, poster); });
    }
  }
  ~CPacedWebPosters() { Stop(); }
  void Stop() {
    stop = true;
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
  int InBody() const { return inBody.load(); }
  int Cut() const { return cut.load(); }
  int Done() const { return done.load(); }
  int64_t SentBytes() const { return sentBytes.load(); }

 private:
  void Run(int port, const Poster& poster) {
    const std::string head = "POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                             "application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(poster.bodyBytes) + "\r\n" +
                             (poster.waitsForContinue ? "Expect: 100-continue\r\n" : "") + poster.head + "\r\n";
    while (!stop.load()) {
      CRawClient client;
      if (!client.Connect(port, poster.from.c_str()) || !client.Send(head)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      ++inBody;
      if (poster.waitsForContinue) {
        // As long as the server keeps it waiting for a connection.
        while (!stop.load() && !client.closed && client.ReadResponses(1, 100).empty()) {
        }
        const bool taken = client.received.rfind("HTTP/1.1 100 ", 0) == 0;
        client.received.clear();
        if (!taken) {
          --inBody;
          cut += stop.load() ? 0 : 1;
          continue;
        }
      }
      const auto began = std::chrono::steady_clock::now();
      int64_t sent = 0;
      bool wasCut = false;
      while (!stop.load() && sent < poster.bodyBytes && !wasCut) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        const int64_t due = std::min(poster.bodyBytes, poster.bytesPerSecond * (elapsed.count() + 100) / 1000);
        if (due > sent) {
          std::string bytes(static_cast<size_t>(due - sent), 'x');
          if (sent < static_cast<int64_t>(poster.prefix.size())) {
            const size_t count = std::min(bytes.size(), poster.prefix.size() - static_cast<size_t>(sent));
            bytes.replace(0, count, poster.prefix, static_cast<size_t>(sent), count);
          }
          wasCut = !client.Send(bytes);
          sentBytes += due - sent;
          sent = due;
        }
        // The tick: an answer now can only be the server cutting the body.
        if (sent < poster.bodyBytes) wasCut = wasCut || !client.ReadResponses(1, 100).empty() || client.closed;
      }
      --inBody;
      if (wasCut) ++cut;
      if (wasCut || stop.load()) continue;
      if (client.ReadResponses(1, 30000).rfind("HTTP/1.1 200", 0) == 0) ++done;
      return;
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<int> inBody{0};
  std::atomic<int> cut{0};
  std::atomic<int> done{0};
  std::atomic<int64_t> sentBytes{0};
  std::vector<std::thread> threads;
};

// `count` posters from as many addresses, 127.0.0.2 on, whose bodies of 30 MB go at
// `bytesPerSecond`.
std::vector<CPacedWebPosters::Poster> WebPosters(int count, int64_t bytesPerSecond) {
  std::vector<CPacedWebPosters::Poster> posters;
  for (int index = 0; index < count; ++index) {
    posters.push_back({"127.0.0." + std::to_string(2 + index), bytesPerSecond, 30000000, "", ""});
  }
  return posters;
}

// Eight posters from eight addresses whose bodies of 30 MB go at 1,200 bytes a second.
std::vector<CPacedWebPosters::Poster> WebTricklers() { return WebPosters(8, 1200); }

// Eight request bodies at 1,200 bytes a second, a little above 64 KB a minute, from eight
// addresses hold the web UI's eight connections, and each opens a new connection at once
// when cut. The login page asked for from a ninth address is answered, a body far below
// the pace of any link making room for it, not the server's time-out.
TEST_F(MailServerSlowClientsTest, RequestBodiesPostedAboveTheTimeOutPaceNeverKeepTheLoginPageFromAnotherAddress) {
  const int port = program.WebUIPort();
  const size_t logged = ReadTestFile(program.Path("logs/Web UI.log")).size();
  CPacedWebPosters slow(port, WebTricklers());
  ASSERT_TRUE(WaitFor([&] { return slow.InBody() == 8; }, 20000));
  CRawClient other;
  ASSERT_TRUE(other.Connect(port, "127.0.0.20"));
  ASSERT_TRUE(other.Send("GET /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  // The time-out (60 s) would free nothing: the bodies keep its pace for hours.
  const std::string answer = other.ReadResponses(1, 60000);
  // The body that made room learns of it at its next tick.
  EXPECT_TRUE(WaitFor([&] { return slow.Cut() >= 1; }, 10000));
  const int cut = slow.Cut();
  slow.Stop();
  std::printf("The login page beside eight bodies at 1,200 B/s: %s; bodies cut %d times\n",
              answer.rfind("HTTP/1.1 200", 0) == 0 ? "answered" : "not answered", cut);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(ReadTestFile(program.Path("logs/Web UI.log")).find("sends its request too slowly: it is closed for a "
                                                                "waiting client", logged),
            std::string::npos);
}

// Waits until the user's upload ends, answered or cut (the bound is only for a server
// that hangs), stops both and expects it answered on its first try while slow bodies
// were cut; prints what happened beside them.
void ExpectAnsweredWhileBodiesAreCut(CPacedWebPosters& user, CPacedWebPosters& slow, const std::string& what) {
  const bool ended = WaitFor([&] { return user.Done() + user.Cut() >= 1; }, 300000);
  user.Stop();
  slow.Stop();
  std::printf("%s: %s; bodies cut %d times\n", what.c_str(),
              user.Done() == 1 ? "answered" : user.Cut() > 0 ? "cut" : "not answered", slow.Cut());
  EXPECT_TRUE(ended);
  EXPECT_EQ(user.Cut(), 0);
  EXPECT_EQ(user.Done(), 1);
  EXPECT_GT(slow.Cut(), 0);
}

// The user logs in to webmail: the header line that carries the session and the start
// of a form body that names it.
void LogInToWebmail(const ProgramUnderTest& program, const std::string& user, const std::string& password,
                    std::string& cookie, std::string& formStart) {
  const std::string jar = program.Path(user + ".jar");
  const std::string page = RunProgram({"curl", "-s", "-c", jar, "-b", jar, "--data-urlencode", "QZV_USER=" + user,
                                       "--data-urlencode", "QZV_PASS=" + password, "-d", "QZV_LOGIN=Log+in",
                                       "http://127.0.0.1:" + std::to_string(program.WebUIPort()) + "/webmail/"},
                                      30000)
                               .output;
  std::smatch token;
  std::smatch id;
  const std::string cookies = ReadTestFile(jar);
  ASSERT_TRUE(std::regex_search(page, token, std::regex("NAME=\"secureid\" VALUE=\"([^\"]+)\""))) << page;
  ASSERT_TRUE(std::regex_search(cookies, id, std::regex("\tsecureid\t([^\r\n]+)"))) << cookies;
  cookie = "Cookie: secureid=" + id[1].str() + "\r\n";
  formStart = "secureid=" + token[1].str() + "&note=";
}

// The slow-client settings with alice, a webmail user.
class MailServerSlowUploadsTest : public MailServerSlowClientsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AddUserWithMailbox(program, "alice", "alice-Pw1"));
    MailServerSlowClientsTest::SetUp();
  }
  // alice logs in to webmail: the header line that carries her session and the start of
  // a form body that names it.
  void LogInAlice(std::string& cookie, std::string& formStart) {
    ASSERT_NO_FATAL_FAILURE(LogInToWebmail(program, "alice", "alice-Pw1", cookie, formStart));
  }
};

// The turned-around case: alice, logged in to webmail, posts a form of 96 KB at 16 KB a
// second, steadily, beside the same eight bodies, which hold the connections before her
// and come back when cut. The slow bodies make room, for her and while she sends, never
// her request, which is answered.
TEST_F(MailServerSlowUploadsTest, ALoggedInUsersUploadAtANormalPaceIsNeverCutForSlowBodies) {
  const int port = program.WebUIPort();
  std::string cookie;
  std::string formStart;
  ASSERT_NO_FATAL_FAILURE(LogInAlice(cookie, formStart));
  CPacedWebPosters slow(port, WebTricklers());
  ASSERT_TRUE(WaitFor([&] { return slow.InBody() == 8; }, 20000));
  CPacedWebPosters user(port, {{"127.0.0.20", 16 * 1024, 96 * 1024, cookie, formStart}});
  ExpectAnsweredWhileBodiesAreCut(user, slow, "A 96 KB form at 16 KB/s beside eight bodies at 1,200 B/s");
}

// alice, logged in to webmail, uploads a form of 300 KB at 6 KB a second, below 8 KB a
// second as a poor link's upload is, once the server takes her request; eight addresses
// post bodies at 7,000 bytes a second, quicker than she is, hold the connections before
// her and come back at once whenever cut. The bodies that reconnect after each cut make
// room, never her upload, which is answered on its first try; beside bodies at 1,200
// bytes a second (the control) it is too.
TEST_F(MailServerSlowUploadsTest, ALoggedInUsersSlowUploadIsNeverCutForBodiesThatReconnect) {
  const int port = program.WebUIPort();
  std::string cookie;
  std::string formStart;
  ASSERT_NO_FATAL_FAILURE(LogInAlice(cookie, formStart));
  for (const int64_t pace : {1200, 7000}) {
    SCOPED_TRACE("bodies at " + std::to_string(pace) + " B/s");
    CPacedWebPosters slow(port, WebPosters(8, pace));
    ASSERT_TRUE(WaitFor([&] { return slow.InBody() == 8; }, 20000));
    CPacedWebPosters::Poster upload{"127.0.0.20", 6 * 1024, 300 * 1024, cookie, formStart};
    upload.waitsForContinue = true;
    CPacedWebPosters user(port, {upload});
    ExpectAnsweredWhileBodiesAreCut(user, slow,
                                    "A 300 KB upload at 6 KB/s beside eight bodies at " + std::to_string(pace) + " B/s");
  }
}

// Twelve addresses post bodies at 7,000 bytes a second into the web UI's eight
// connections and come back at once whenever cut, so that four of them wait for a
// connection all the while. The login page asked for from a thirteenth address is
// answered each time: a connection that a body makes room with serves the client that
// waited for it, not the next connection of the address just cut. The control: eight
// such addresses, none of which waits.
TEST_F(MailServerSlowClientsTest, TheLoginPageIsAnsweredBesideMoreBodiesThanConnections) {
  const int port = program.WebUIPort();
  constexpr int kAsks = 3;
  for (const int addresses : {8, 12}) {
    SCOPED_TRACE(std::to_string(addresses) + " addresses");
    CPacedWebPosters slow(port, WebPosters(addresses, 7000));
    ASSERT_TRUE(WaitFor([&] { return slow.InBody() == addresses; }, 20000));
    int answered = 0;
    std::string waits;
    for (int ask = 0; ask < kAsks; ++ask) {
      // Twelve seconds apart: the bodies cut for the last page are back and waiting too.
      if (ask > 0) std::this_thread::sleep_for(std::chrono::seconds(12));
      CRawClient other;
      ASSERT_TRUE(other.Connect(port, "127.0.0.60"));
      const auto asked = std::chrono::steady_clock::now();
      ASSERT_TRUE(other.Send("GET /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
      // The bodies keep the time-out's pace for hours: only making room answers the page.
      const bool ok = other.ReadResponses(1, 60000).rfind("HTTP/1.1 200", 0) == 0;
      answered += ok ? 1 : 0;
      char waited[32] = " none";
      if (ok) {
        std::snprintf(waited, sizeof waited, " %.1f s",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
      }
      waits += waited;
    }
    const int cut = slow.Cut();
    slow.Stop();
    std::printf("The login page beside %d bodies at 7,000 B/s: %d of %d answered (after%s); bodies cut %d times\n",
                addresses, answered, kAsks, waits.c_str(), cut);
    EXPECT_EQ(answered, kAsks);
  }
}

// The size of the pool of the multiplexer named `name` in the running program's status
// (the admin endpoint's GETMUXSTATUS, asked from this machine), -1 when not found.
int PoolSize(const ProgramUnderTest& program, const std::string& name) {
  const std::string status = RunCommand("curl -s -m 20 'http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                                        "/service?action=GETMUXSTATUS'");
  std::smatch found;
  if (!std::regex_search(status, found, std::regex("name=\"" + name + "\"[^>]*><connections sockets=\"([0-9]+)\""))) {
    return -1;
  }
  return std::atoi(found[1].str().c_str());
}

// The shipped pools, as the running program reports them: the SMTP server and the web UI
// serve at least 64 clients each, so that holding either takes dozens of addresses. Both
// pools full, every connection from an address of its own and idle (an SMTP session
// after its EHLO, a web connection kept for the next request after the login page), the
// program's resident memory has grown by no more than 64 MB.
TEST(MailServerShippedPoolsTest, TheShippedPoolsServeDozensOfAddressesForLittleMemory) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), program.AdminSettings()));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  const int smtpPool = PoolSize(program, "SMTPServer");
  const int webPool = PoolSize(program, "HTTPInterface");
  EXPECT_GE(smtpPool, 64);
  EXPECT_GE(webPool, 64);
  ASSERT_GT(smtpPool, 0);
  ASSERT_GT(webPool, 0);

  const auto openSession = [&](SMTPClient& client, const std::string& from) {
    return client.Connect(program.SMTPPort(), from.c_str()).rfind("220 ", 0) == 0 &&
           client.Ask("EHLO pool.example").rfind("250", 0) == 0;
  };
  const auto openPage = [&](CRawClient& client, const std::string& from) {
    return client.Connect(program.WebUIPort(), from.c_str()) &&
           client.Send("GET /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
           client.ReadResponses(1, 20000).rfind("HTTP/1.1 200", 0) == 0 && !client.closed;
  };
  // What one session and one page take once (templates, the login page) is no pool's.
  {
    SMTPClient session;
    CRawClient page;
    ASSERT_TRUE(openSession(session, "127.0.4.1"));
    ASSERT_TRUE(openPage(page, "127.0.4.2"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long before = program.StatusKB("VmRSS");
  std::vector<std::unique_ptr<SMTPClient>> sessions;
  std::vector<std::unique_ptr<CRawClient>> pages;
  for (int index = 0; index < smtpPool; ++index) {
    sessions.push_back(std::make_unique<SMTPClient>());
    ASSERT_TRUE(openSession(*sessions.back(), "127.5." + std::to_string(index / 250) + "." + std::to_string(1 + index % 250))) << index;
  }
  for (int index = 0; index < webPool; ++index) {
    pages.push_back(std::make_unique<CRawClient>());
    ASSERT_TRUE(openPage(*pages.back(), "127.6." + std::to_string(index / 250) + "." + std::to_string(1 + index % 250))) << index;
  }
  const long after = program.StatusKB("VmRSS");
  std::printf("Resident memory with %d SMTP sessions and %d web connections open and idle: %ld KB, %ld KB before\n",
              smtpPool, webPool, after, before);
  ASSERT_GT(before, 0);
  EXPECT_LE(after - before, 64 * 1024);
  // Every one of them is still served: the sessions are idle, not gone.
  EXPECT_EQ(sessions.front()->Ask("NOOP"), "250 Ok\r\n");
  EXPECT_EQ(sessions.back()->Ask("NOOP"), "250 Ok\r\n");
}

// Slow clients of the web UI, one per address from 127.0.0.2 on, each on a thread of its
// own: it sends `opening`, then one byte ("x") every half second until the server drops
// it (closes or answers), and then opens a new connection and begins again at once.
class CTricklingWebClients {
 public:
  CTricklingWebClients(int port, int addresses, const std::string& opening) {
    for (int index = 0; index < addresses; ++index) {
      threads.emplace_back([this, port, opening, from = "127.0.0." + std::to_string(2 + index)] {
        while (!stop.load()) {
          CRawClient client;
          if (!client.Connect(port, from.c_str()) || !client.Send(opening)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
          }
          ++opened;
          while (!stop.load() && client.ReadResponses(1, 500).empty() && !client.closed) client.Send("x");
        }
      });
    }
  }
  ~CTricklingWebClients() {
    stop = true;
    for (std::thread& thread : threads) thread.join();
  }
  int Opened() const { return opened.load(); }

 private:
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
};

// alice logs in to webmail and opens her one message. The browser gives each page
// args[1] seconds to load, all of it; each page that loads prints its seconds, and the
// first that does not ends the visit.
constexpr char kReadMessageSteps[] = R"PY(
import time
base, limit = args[0], int(args[1])
driver.set_page_load_timeout(limit)

def timed(label, step):
    began = time.monotonic()
    step()
    WebDriverWait(driver, limit).until(lambda d: d.execute_script("return document.readyState") == "complete")
    print("%s seconds=%.1f" % (label, time.monotonic() - began))

timed("login page", lambda: driver.get(base + "/webmail/"))
timed("inbox", lambda: login("alice", "alice-Pw1"))
print("listed=%d" % len(driver.find_elements(By.CSS_SELECTOR, "#webmaillist .elr")))
timed("message", lambda: submit(driver.find_element(By.CSS_SELECTOR, "#webmaillist .elr .elsu a")))
print("subject=" + driver.find_element(By.ID, "emlsubject").text)
)PY";

// Request bodies trickled from sixteen addresses, twice the web UI's eight connections
// (a whole head announcing 100,000 bytes, then a byte now and then), and heads trickled
// from twelve, each reopened as soon as the server drops it: either way alice logs in
// and reads her message. The slow clients keep at it for as long as they are let, so
// only the room the server makes for her loads a page; the seconds each took are printed.
TEST(MailServerSlowClientsBrowserTest, AUserReadsWebmailWhileSlowClientsFromManyAddressesHoldTheWebUI) {
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ASSERT_TRUE(program.IsReady());
  const std::vector<std::string> messages = PythonMessages(1, "report", "alice@example.test");
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_TRUE(AddUserWithMailbox(program, "alice", "alice-Pw1", messages));
  ASSERT_TRUE(StartServingDomain(program, "example.test", "connections=8\r\n")) << program.LogText();
  const int port = program.WebUIPort();
  const struct {
    const char* name;
    int addresses;
    const char* opening;
    // How long the browser waits for a page, all of it loaded, before it gives up: far
    // past what making room takes (each of the page's connections waits in the queue
    // until a slow one has fallen behind its pace and given way, a few seconds a round,
    // longer on a busy machine), so that only a page the server never serves misses it.
    int pageWithinSeconds;
  } kAttacks[] = {
      {"request bodies", 16,
       "POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 100000\r\n\r\nx",
       90},
      {"request heads", 12, "POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: x", 90},
  };
  for (const auto& attack : kAttacks) {
    std::string output;
    bool ran = false;
    {
      CTricklingWebClients slow(port, attack.addresses, attack.opening);
      ASSERT_TRUE(WaitFor([&] { return slow.Opened() >= attack.addresses; }, 10000)) << attack.name;
      ran = RunSeleniumSteps(kReadMessageSteps,
                             {"http://127.0.0.1:" + std::to_string(port), std::to_string(attack.pageWithinSeconds)},
                             &output);
    }
    int loaded = 0;
    std::string times;
    for (const char* page : {"login page", "inbox", "message"}) {
      const std::string seconds = SeleniumOutputLine(output, std::string(page) + " seconds");
      const bool inTime = seconds[0] != '<';  // not "<missing ...>"
      loaded += inTime ? 1 : 0;
      times += std::string(" ") + page + " " + (inTime ? seconds + " s" : "not loaded") + ";";
    }
    std::printf("Trickled %s from %d addresses: %d of 3 pages loaded within %d s:%s\n", attack.name,
                attack.addresses, loaded, attack.pageWithinSeconds, times.c_str());
    EXPECT_TRUE(ran && loaded == 3) << attack.name << ":\n" << output;
    if (!ran) continue;
    EXPECT_EQ(SeleniumOutputLine(output, "listed"), "1") << attack.name << "\n" << output;
    EXPECT_EQ(SeleniumOutputLine(output, "subject"), "report 0") << attack.name << "\n" << output;
  }
}

// --- One address's share of the shipped pools ------------------------------------------

// The shipped settings, pools and all, but for the ports, the local domain and the relay,
// which stays off.
class MailServerPoolSharesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start("")); }
  // With sections of its own after the shipped ones.
  void Start(const std::string& extra) {
    ASSERT_TRUE(program.IsReady());
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                              settings + "[SMTPSender]\r\nmainswitch=no\r\n" + extra));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

// The login page asked for from the address `from`: whether it was answered within
// boundMs, and *waited the seconds that took.
bool AskLoginPage(int port, const char* from, int boundMs, double* waited) {
  CRawClient client;
  const auto asked = std::chrono::steady_clock::now();
  const bool answered =
      client.Connect(port, from) &&
      client.Send("GET /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") &&
      client.ReadResponses(1, boundMs).rfind("HTTP/1.1 200", 0) == 0;
  *waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  return answered;
}

// Transfers of one address, `count` of them, each begun and `burstBytes` of it sent at
// full speed, then one line (a byte, for a request body) every kStallLineSeconds, the
// transfers taken in turns on one thread: a burst and a stall after it.
constexpr int kStallLineSeconds = 20;

class CBurstThenStall {
 public:
  // Each sends its line when its turn comes; false ends the transfers' thread.
  using Line = std::function<void(int index)>;
  CBurstThenStall(int count, Line line) : thread([this, count, line] { Run(count, line); }) {}
  ~CBurstThenStall() {
    stop = true;
    thread.join();
  }

 private:
  void Run(int count, const Line& line) {
    const auto began = std::chrono::steady_clock::now();
    for (int64_t turn = 0; !stop.load(); ++turn) {
      std::this_thread::sleep_until(began + std::chrono::milliseconds(turn * kStallLineSeconds * 1000 / count));
      line(static_cast<int>(turn % count));
    }
  }

  std::atomic<bool> stop{false};
  std::thread thread;
};

// What a sender of another address (from) waits until its message is taken, trying once
// a second, at most `bound`.
std::chrono::duration<double> WaitForAMessageTaken(int port, std::chrono::seconds bound,
                                                   const char* from = "127.0.0.1") {
  const auto began = std::chrono::steady_clock::now();
  while (!SendOneMessage(port, from) && std::chrono::steady_clock::now() - began < bound) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return std::chrono::steady_clock::now() - began;
}

// Every SMTP connection of the shipped pool is held, one session per address, each in a
// message of which it sent a burst at full speed and then one line every 20 s. A sender
// of another address has its message taken within seconds, as beside bursts of 50 KB
// (the control): a transfer is judged by the time since it last moved, so a burst of
// 4 MB, which would hold the pool for 512 s at 8 KB a second, buys no more than 50 KB.
TEST_F(MailServerPoolSharesTest, ABurstBuysNoStallInTheSMTPPool) {
  const int pool = PoolSize(program, "SMTPServer");
  ASSERT_GE(pool, 64);
  constexpr auto kBound = std::chrono::seconds(150);
  std::chrono::duration<double> waited[2];
  const size_t bursts[2] = {50 * 1024, 4 * 1024 * 1024};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("bursts of " + std::to_string(bursts[round]) + " bytes");
    std::string burst;
    while (burst.size() < bursts[round]) burst += std::string(98, 'b') + "\r\n";
    std::vector<std::unique_ptr<SMTPClient>> sessions;
    for (int index = 0; index < pool; ++index) {
      sessions.push_back(std::make_unique<SMTPClient>());
      // Each of an address of its own: one address holds a quarter of the pool at most.
      ASSERT_NO_FATAL_FAILURE(BeginSMTPMessage(program, *sessions.back(), "127.0.1." + std::to_string(2 + index)));
      ASSERT_TRUE(sessions.back()->Send(burst)) << index;
    }
    CBurstThenStall stall(pool, [&](int index) { sessions[static_cast<size_t>(index)]->Send("line\r\n"); });
    waited[round] = WaitForAMessageTaken(program.SMTPPort(), kBound);
  }
  std::printf("A sender beside %d SMTP sessions of one address, a burst then a line every %d s: taken after "
              "%.1f s beside bursts of 50 KB, %.1f s beside bursts of 4 MB\n",
              pool, kStallLineSeconds, waited[0].count(), waited[1].count());
  EXPECT_LT(waited[0], kBound);
  EXPECT_LT(waited[1], kBound);
  EXPECT_LT(waited[1], waited[0] + std::chrono::seconds(30));
}

// The login page asked for from another address while every connection of the web UI's
// shipped pool holds a request body, one per address: a steady start, then a burst at full
// speed and a byte every 20 s. Answered within seconds, as beside bursts of 50 KB
// (the control): what a body sends at once when it is let in counts as sent at the
// normal pace, and the steady start puts the burst past that moment, where 4 MB would
// earn 512 s at 8 KB a second if a transfer were judged by its average.
TEST_F(MailServerPoolSharesTest, ABurstBuysNoStallInTheWebPool) {
  const int pool = PoolSize(program, "HTTPInterface");
  ASSERT_GE(pool, 64);
  const int port = program.WebUIPort();
  constexpr int kBoundMs = 150000;
  double waited[2] = {0, 0};
  bool answered[2] = {false, false};
  const size_t bursts[2] = {50 * 1024, 4 * 1024 * 1024};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("bursts of " + std::to_string(bursts[round]) + " bytes");
    const std::string head = "POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                             "application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(bursts[round] + 1000000) + "\r\n\r\n";
    std::vector<std::unique_ptr<CRawClient>> bodies;
    for (int index = 0; index < pool; ++index) {
      bodies.push_back(std::make_unique<CRawClient>());
      // Addresses of each round's own (one of the last round's was cut, and its next
      // connections wait behind others for a while), one each: one address holds a
      // quarter of the pool at most.
      const std::string from = "127.0." + std::to_string(1 + round) + "." + std::to_string(2 + index);
      ASSERT_TRUE(bodies.back()->Connect(port, from.c_str())) << index;
      ASSERT_TRUE(bodies.back()->Send(head)) << index;
    }
    // The bodies' steady start, 16 KB a second each for a few seconds: the sender's own
    // pace, not a wait for the server.
    const auto started = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 4 * (CServerConnection::kBurstSeconds + 2); ++tick) {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(250 * tick));
      for (auto& body : bodies) ASSERT_TRUE(body->Send(std::string(4096, 'x'))) << tick;
    }
    const std::string burst(bursts[round], 'x');
    for (int index = 0; index < pool; ++index) {
      ASSERT_TRUE(bodies[static_cast<size_t>(index)]->Send(burst)) << index;
    }
    {
      CBurstThenStall stall(pool, [&](int index) { bodies[static_cast<size_t>(index)]->Send("x"); });
      answered[round] = AskLoginPage(port, "127.0.0.20", kBoundMs, &waited[round]);
    }
    // The next round begins once the server has let go of this one's bodies, so that
    // none of them still holds a connection.
    for (auto& body : bodies) body->ShutdownSend();
    for (auto& body : bodies) EXPECT_TRUE(body->WaitClosed(30000));
  }
  std::printf("The login page beside %d request bodies of one address, a burst then a byte every %d s: answered "
              "%s after %.1f s beside bursts of 50 KB, %s after %.1f s beside bursts of 4 MB\n",
              pool, kStallLineSeconds, answered[0] ? "yes" : "no", waited[0], answered[1] ? "yes" : "no", waited[1]);
  EXPECT_TRUE(answered[0]);
  EXPECT_TRUE(answered[1]);
  EXPECT_LT(waited[1], waited[0] + 30);
}

// Connections of one address that send nothing, `count` of them on a few threads, each
// opened again as soon as the server closes it.
class CSilentCrowd {
 public:
  static constexpr int kThreads = 8;
  CSilentCrowd(int port, const std::string& from, int count) {
    for (int thread = 0; thread < kThreads; ++thread) {
      const int share = count / kThreads + (thread < count % kThreads ? 1 : 0);
      threads.emplace_back([this, port, from, share] { Run(port, from, share); });
    }
  }
  ~CSilentCrowd() {
    stop = true;
    for (std::thread& thread : threads) thread.join();
  }
  int Opened() const { return opened.load(); }

 private:
  void Run(int port, const std::string& from, int count) {
    std::vector<std::unique_ptr<CSocket>> sockets(static_cast<size_t>(count));
    while (!stop.load()) {
      std::vector<PollHandle> entries;
      std::vector<size_t> which;
      for (size_t index = 0; index < sockets.size() && !stop.load(); ++index) {
        if (sockets[index] == nullptr) {
          auto socket = std::make_unique<CSocket>();
          if (socket->Create(kSocketKeepAlive, kSocketStream) != kNetOk || socket->Bind(from.c_str(), 0) != 0 ||
              socket->Connect("127.0.0.1", port, 1) != kNetOk) {
            continue;
          }
          sockets[index] = std::move(socket);
          ++opened;
        }
        PollHandle entry;
        entry.handle = sockets[index]->GetHandle();
        entry.wanted = kPollReadable;
        entries.push_back(entry);
        which.push_back(index);
      }
      if (entries.empty() || PollHandles(entries.data(), static_cast<int32_t>(entries.size()), 100) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      for (size_t entry = 0; entry < entries.size(); ++entry) {
        if (entries[entry].happened == 0) continue;
        CStr chunk;
        const int result = sockets[which[entry]]->Receive(chunk);
        if (result != kNetWouldBlock && chunk.GetLength() == 0) sockets[which[entry]].reset();
      }
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
};

// 1,000 connections of one address send nothing and come back as soon as they are
// closed. The login page asked for from another address is answered within seconds, as
// beside one such connection (the control): the waiting room holds no more than that
// address's share, takes the newcomer beside them and serves it first.
TEST_F(MailServerPoolSharesTest, SilentReconnectingConnectionsOfOneAddressKeepNoLoginPageFromAnother) {
  uint64_t hardLimit = 0;
  ASSERT_TRUE(RaiseDescriptorLimit(4096, &hardLimit)) << hardLimit;
  const int port = program.WebUIPort();
  constexpr int kBoundMs = 120000;
  const int crowds[2] = {1, 1000};
  double waited[2] = {0, 0};
  bool answered[2] = {false, false};
  int opened[2] = {0, 0};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(std::to_string(crowds[round]) + " silent connections");
    CSilentCrowd crowd(port, "127.0.0.5", crowds[round]);
    ASSERT_TRUE(WaitFor([&] { return crowd.Opened() >= crowds[round]; }, 60000)) << crowd.Opened();
    // From its first try to connect, as a browser that tries again until the server
    // takes it.
    const auto asked = std::chrono::steady_clock::now();
    CRawClient other;
    while (!other.Connect(port, "127.0.0.6") &&
           std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(kBoundMs)) {
    }
    ASSERT_TRUE(other.Send("GET /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    answered[round] = other.ReadResponses(1, kBoundMs).rfind("HTTP/1.1 200", 0) == 0;
    waited[round] = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    opened[round] = crowd.Opened();
  }
  std::printf("The login page beside silent reconnecting connections of one address: %s after %.1f s beside one, "
              "%s after %.1f s beside 1,000 (opened %d times)\n",
              answered[0] ? "answered" : "not answered", waited[0], answered[1] ? "answered" : "not answered",
              waited[1], opened[1]);
  EXPECT_TRUE(answered[0]);
  EXPECT_TRUE(answered[1]);
  EXPECT_LT(waited[1], waited[0] + 15);
}

// The pace a stranger's transfers keep in the share tests: above the normal pace of
// 8 KB a second, which bought a place no share could take back, and the control below it.
constexpr int64_t kSharePaces[2] = {7000, 9216};
// What a transfer sends in about four seconds at those paces: past the two that show a
// transfer's pace.
constexpr int64_t kShownPaceBytes = 32 * 1024;

// The address of a crowd's `index`-th transfer in the round (0: at 7,000 B/s, 1: at
// 9,216): each round's crowd of its own, as one of the last round's was cut and its next
// connections wait behind others for a while.
using CrowdAddress = std::function<std::string(int round, int index)>;

// As many SMTP sessions as the shipped pool holds, of the crowd, each sending a 25 MB
// message at 7,000 bytes a second (the control), then at 9,216. A sender of the address
// `other` has its message taken within seconds either way.
void ExpectASenderTakenBesidePacedMessages(ProgramUnderTest& program, const CrowdAddress& crowd, const char* other,
                                           const char* what) {
  const int pool = PoolSize(program, "SMTPServer");
  ASSERT_GE(pool, 64);
  constexpr auto kBound = std::chrono::seconds(90);
  std::chrono::duration<double> waited[2];
  int inMessage[2] = {0, 0};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(std::to_string(kSharePaces[round]) + " bytes a second");
    std::vector<CPacedSMTPSenders::Sender> crowdSenders;
    for (int index = 0; index < pool; ++index) {
      crowdSenders.push_back({crowd(round, index), static_cast<int>(kSharePaces[round] / 10), 24 << 20});
    }
    CPacedSMTPSenders senders(program.SMTPPort(), crowdSenders);
    // As many as the server lets in are under way (the pool, or until one is left
    // ungreeted), each past the first seconds that show its pace, before the sender comes.
    ASSERT_TRUE(WaitFor(
        [&] {
          return (senders.InMessage() >= pool || senders.Refused() > 0) &&
                 senders.SentBytes() >= int64_t{senders.InMessage()} * kShownPaceBytes;
        },
        60000))
        << senders.InMessage();
    waited[round] = WaitForAMessageTaken(program.SMTPPort(), kBound, other);
    inMessage[round] = senders.InMessage();
  }
  std::printf("A sender beside %d messages of %s: taken after %.1f s beside 7,000 B/s (%d in a message), "
              "%.1f s beside 9,216 B/s (%d in a message)\n",
              pool, what, waited[0].count(), inMessage[0], waited[1].count(), inMessage[1]);
  EXPECT_LT(waited[0], kBound);
  EXPECT_LT(waited[1], kBound);
  EXPECT_LT(waited[1], waited[0] + std::chrono::seconds(15));
}

// As many request bodies as the web UI's shipped pool holds, of the crowd, each posted
// at 7,000 bytes a second (the control), then at 9,216. The login page asked for from
// the address `other` is answered within seconds either way.
void ExpectTheLoginPageBesidePacedBodies(ProgramUnderTest& program, const CrowdAddress& crowd, const char* other,
                                         const char* what) {
  const int pool = PoolSize(program, "HTTPInterface");
  ASSERT_GE(pool, 64);
  const int port = program.WebUIPort();
  constexpr int kBoundMs = 90000;
  double waited[2] = {0, 0};
  bool answered[2] = {false, false};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(std::to_string(kSharePaces[round]) + " bytes a second");
    std::vector<CPacedWebPosters::Poster> posters;
    for (int index = 0; index < pool; ++index) posters.push_back({crowd(round, index), kSharePaces[round], 30000000, "", ""});
    CPacedWebPosters bodies(port, posters);
    // Each past the first seconds that show its pace before the page is asked for.
    ASSERT_TRUE(WaitFor([&] { return bodies.InBody() >= pool && bodies.SentBytes() >= pool * kShownPaceBytes; }, 60000))
        << bodies.InBody();
    answered[round] = AskLoginPage(port, other, kBoundMs, &waited[round]);
  }
  std::printf("The login page beside %d request bodies of %s: %s after %.1f s beside 7,000 B/s, "
              "%s after %.1f s beside 9,216 B/s\n",
              pool, what, answered[0] ? "answered" : "not answered", waited[0], answered[1] ? "answered" : "not answered",
              waited[1]);
  EXPECT_TRUE(answered[0]);
  EXPECT_TRUE(answered[1]);
  EXPECT_LT(waited[1], waited[0] + 15);
}

std::string OneAddressEachRound(int round, int index) {
  (void)index;
  return round == 0 ? "127.0.0.2" : "127.0.0.3";
}

// Every SMTP session a stranger's address can open, 64 of them (as many as the shipped
// pool holds), at 9,216 bytes a second and at 7,000: an address outside the program's own
// holds a part of the pool at most, whatever its pace.
TEST_F(MailServerPoolSharesTest, OneAddressAboveTheNormalPaceHoldsNoSMTPPool) {
  ExpectASenderTakenBesidePacedMessages(program, OneAddressEachRound, "127.0.0.1", "one address");
}

TEST_F(MailServerPoolSharesTest, OneAddressAboveTheNormalPaceHoldsNoWebPool) {
  ExpectTheLoginPageBesidePacedBodies(program, OneAddressEachRound, "127.0.0.20", "one address");
}

// The crowds of one /24 each: 10.9.1.1-64 in the first round, 10.9.3.1-64 in the second.
std::string OneNetworkEachRound(int round, int index) {
  return "10.9." + std::to_string(1 + 2 * round) + "." + std::to_string(1 + index);
}

// Run only inside the network namespace that AnyNetworkAboveTheNormalPaceHoldsNeitherPool
// makes, where those addresses and 10.9.2.1 are on the loopback interface: 64 addresses
// of one /24, each holding one connection, hold more than their network's share, and a
// client of another /24 gets in whatever their pace.
TEST_F(MailServerPoolSharesTest, DISABLED_InTheNamespaceOneNetworkAboveTheNormalPaceHoldsNeitherPool) {
  ExpectASenderTakenBesidePacedMessages(program, OneNetworkEachRound, "10.9.2.1", "64 addresses of one /24");
  ExpectTheLoginPageBesidePacedBodies(program, OneNetworkEachRound, "10.9.2.1", "64 addresses of one /24");
}

// The test above, run in a user and network namespace of its own (unshare -rn) whose
// loopback interface also carries 10.9.1.1-64, 10.9.3.1-64 and 10.9.2.1: a share by
// network needs peers of more than the loopback range, which is one network.
TEST(MailServerNetworkSharesTest, OneNetworkAboveTheNormalPaceHoldsNeitherPool) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script =
      "set -e\n"
      "ip link set lo up\n"
      "for n in $(seq 1 64); do ip addr add 10.9.1.$n/24 dev lo; ip addr add 10.9.3.$n/24 dev lo; done\n"
      "ip addr add 10.9.2.1/24 dev lo\n"
      // The one test runs whole in there, not the shard of it this run's index names.
      "unset GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX\n"
      "exec \"$0\" --gtest_also_run_disabled_tests "
      "--gtest_filter=MailServerPoolSharesTest.DISABLED_InTheNamespaceOneNetworkAboveTheNormalPaceHoldsNeitherPool\n";
  const ProgramRun run = RunProgram({"/usr/bin/unshare", "-rn", "/bin/sh", "-c", script, self}, 900000);
  std::printf("%s", run.output.c_str());
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos);
}

// Silent connections, reopened as soon as the server closes them, fill the web UI's pool
// and its waiting room from one address, then from sixteen. Six connections of one
// further address (an office behind one address, or a browser loading a page) each get
// the login page, as six people at six addresses do (the control): a full room makes
// place by the longest-waiting peer of the address holding the most of it, not by the
// newcomer of an address under its share.
TEST_F(MailServerPoolSharesTest, AnOfficeBehindOneAddressGetsInWhileSilentCrowdsFillTheRoom) {
  uint64_t hardLimit = 0;
  ASSERT_TRUE(RaiseDescriptorLimit(4096, &hardLimit)) << hardLimit;
  const int port = program.WebUIPort();
  constexpr int kBoundMs = 60000;
  const int crowdAddresses[2] = {1, 16};
  int answered[2][2] = {{0, 0}, {0, 0}};  // [crowd][office, six addresses]
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(std::to_string(crowdAddresses[round]) + " crowd addresses");
    std::vector<std::unique_ptr<CSilentCrowd>> crowds;
    for (int index = 0; index < crowdAddresses[round]; ++index) {
      crowds.push_back(std::make_unique<CSilentCrowd>(port, "127.0.5." + std::to_string(1 + index + 20 * round),
                                                      1024 / crowdAddresses[round]));
    }
    ASSERT_TRUE(WaitFor(
        [&] {
          int opened = 0;
          for (const auto& crowd : crowds) opened += crowd->Opened();
          return opened >= 1024;
        },
        60000));
    for (int office = 0; office < 2; ++office) {
      std::vector<std::unique_ptr<CRawClient>> people;
      for (int index = 0; index < 6; ++index) {
        const std::string from = office == 0 ? "127.0.6." + std::to_string(1 + round)
                                             : "127.0.7." + std::to_string(1 + index + 10 * round);
        people.push_back(std::make_unique<CRawClient>());
        if (!people.back()->Connect(port, from.c_str())) continue;
        people.back()->Send("GET /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      }
      for (auto& person : people) {
        answered[round][office] += person->ReadResponses(1, kBoundMs).rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
      }
    }
  }
  std::printf("The login page beside silent crowds: one address's 6 connections %d and %d answered, six addresses' "
              "%d and %d (crowds of 1 and 16 addresses)\n",
              answered[0][0], answered[1][0], answered[0][1], answered[1][1]);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(answered[round][1], 6) << crowdAddresses[round] << " crowd addresses";
    EXPECT_EQ(answered[round][0], answered[round][1]) << crowdAddresses[round] << " crowd addresses";
  }
}

// The shipped pools with web folders of users on, and two users: alice and mallory.
class MailServerPoolSharesUsersTest : public MailServerPoolSharesTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AddUserWithMailbox(program, "alice", "alice-Pw1"));
    ASSERT_TRUE(AddUserWithMailbox(program, "mallory", "mallory-Pw1"));
    ASSERT_NO_FATAL_FAILURE(Start("[WebFolders]\r\nuserfolders=on\r\n"));
  }
};

// alice stores 200 KB in her web folder at 6 KB a second with curl, logged in by HTTP
// Digest, beside request bodies of strangers at 7,000 bytes a second from as many
// addresses as the web UI has connections, each back at once when cut: her upload is a
// user's, stored on its first try, while the strangers' bodies make room.
TEST_F(MailServerPoolSharesUsersTest, ADigestAuthenticatedUploadIsAUsersUpload) {
  const int pool = PoolSize(program, "HTTPInterface");
  ASSERT_GE(pool, 64);
  const int port = program.WebUIPort();
  const std::string file = program.Path("upload.bin");
  ASSERT_TRUE(WriteTestFile(file, std::string(200 * 1024, 'u')));
  std::vector<CPacedWebPosters::Poster> strangers;
  for (int index = 0; index < pool; ++index) {
    strangers.push_back({"127.0." + std::to_string(7 + index / 200) + "." + std::to_string(2 + index % 200), 7000,
                         30000000, "", ""});
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/userfolders/alice/";
  // Her folder is made on her first look.
  ASSERT_EQ(RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "alice:alice-Pw1",
                        "-X", "PROPFIND", "-H", "Depth: 0", url},
                       60000)
                .output,
            "207");
  CPacedWebPosters slow(port, strangers);
  ASSERT_TRUE(WaitFor([&] { return slow.InBody() == pool; }, 60000)) << slow.InBody();
  const ProgramRun put = RunProgram({"curl", "-s", "-m", "240", "-o", "/dev/null", "-w", "%{http_code}", "--interface",
                                     "127.0.0.20", "--digest", "-u", "alice:alice-Pw1", "--limit-rate", "6K", "-T",
                                     file, url + "up.bin"},
                                    300000);
  const int cut = slow.Cut();
  slow.Stop();
  const std::string stored = ReadTestFile(program.Path("data/webfolders/user/alice/up.bin"));
  std::printf("A 200 KB PUT at 6 KB/s by Digest beside %d strangers' bodies at 7,000 B/s: status %s, %zu bytes "
              "stored; bodies cut %d times\n", pool, put.output.c_str(), stored.size(), cut);
  EXPECT_EQ(put.output, "201");
  EXPECT_EQ(stored.size(), 200u * 1024);
  EXPECT_GT(cut, 0);
}

// mallory, a user, puts her live webmail cookie on request bodies at 7,000 bytes a second
// from as many addresses as the web UI has connections, each back at once when cut.
// alice, logged in to webmail too, uploads a form of 200 KB at 6 KB a second: answered
// on its first try, one account's priority covering its share of the pool, not every
// body that carries its cookie.
TEST_F(MailServerPoolSharesUsersTest, OneAccountsCookieOnManyBodiesKeepsNoOtherUsersUploadOut) {
  const int pool = PoolSize(program, "HTTPInterface");
  ASSERT_GE(pool, 64);
  const int port = program.WebUIPort();
  std::string malloryCookie;
  std::string malloryForm;
  ASSERT_NO_FATAL_FAILURE(LogInToWebmail(program, "mallory", "mallory-Pw1", malloryCookie, malloryForm));
  std::string cookie;
  std::string formStart;
  ASSERT_NO_FATAL_FAILURE(LogInToWebmail(program, "alice", "alice-Pw1", cookie, formStart));
  std::vector<CPacedWebPosters::Poster> bodies;
  for (int index = 0; index < pool; ++index) {
    bodies.push_back({"127.0." + std::to_string(7 + index / 200) + "." + std::to_string(2 + index % 200), 7000,
                      30000000, malloryCookie, malloryForm});
  }
  CPacedWebPosters slow(port, bodies);
  ASSERT_TRUE(WaitFor([&] { return slow.InBody() == pool; }, 60000)) << slow.InBody();
  CPacedWebPosters::Poster upload{"127.0.0.20", 6 * 1024, 200 * 1024, cookie, formStart};
  upload.waitsForContinue = true;
  CPacedWebPosters user(port, {upload});
  ExpectAnsweredWhileBodiesAreCut(user, slow,
                                  "A 200 KB upload at 6 KB/s beside " + std::to_string(pool) +
                                      " bodies at 7,000 B/s carrying another user's cookie");
}

}  // namespace
