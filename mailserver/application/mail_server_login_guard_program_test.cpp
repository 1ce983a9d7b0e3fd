// The running program's defence against password guessing over SMTP, as a guesser meets
// it from any address (loopback ones here, 127.0.0.2 and on, treated as every other):
// failed logins count per address across connections, and a success between them does
// not reset the count; the limit closes the connection and blocks the address, which
// then gets neither EHLO nor AUTH. Once an address has failed, the right password's
// answer waits as long as a wrong one's, and a client that hangs up before it comes
// counts as failed. No number of other addresses failing makes the server forget a
// guesser's count, over SMTP or at the webmail login, and a table full of other
// addresses' failures costs no right password anything and holds no connection: over
// SMTP, at the webmail login and at the admin endpoint. At a full pool, sessions that
// never answer an AUTH challenge keep no other client out, a right password whose
// answer waits out its pause is answered, never cut meanwhile, and a client that pauses
// a few seconds between its steps, as a person or a phone does, keeps its session.
// Shipped settings, plus PLAIN in the clear, one login to guess, a webmail user, an
// administrator password and a pool of four SMTP connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_users.h"
#include "mailserver/application/testing/wait_seconds.h"
#include "mailserver/smtp/smtp_server.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"

namespace {

constexpr char kRightPassword[] = "Right-Secret-1";
constexpr char kRejected[] = "501 Authentication rejected\r\n";
constexpr char kAccepted[] = "235 Authentication successful\r\n";
constexpr char kAdminPassword[] = "Correct-Horse";
// As many addresses as the tables of failures hold (CLoginFailureHistory::kMaxAddresses,
// CAdminLoginGuard::kMaxTrackedPeers): the shipped size, filled as a guesser would.
constexpr int kTableAddresses = 16384;

class MailServerLoginGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    std::string settings = program.AdminSettings();
    // The pool an administrator may set small: four connections.
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, std::string("secureauth=no\r\ndomains=example.test\r\n"
                                                                          "connections=4\r\nauthenticationusers=guard:") +
                                                                  kRightPassword + "\r\n");
    settings += std::string("[Administrator]\npassword=") + kAdminPassword + "\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    ASSERT_TRUE(AddProgramUser(program, "alice", "alice-Pw1"));
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  }

  static std::string PlainLine(const std::string& password) {
    return "AUTH PLAIN " + Base64(std::string("\0guard\0", 7) + password);
  }

  struct Login {
    std::string reply;
    std::chrono::milliseconds took{0};
  };
  // One login on a connection of its own from `source`, after EHLO; with `closed`, also
  // whether the server closed the connection after its answer.
  Login LogIn(const char* source, const std::string& password, bool* closed = nullptr) {
    SMTPClient client;
    Login login;
    if (client.Connect(program.SMTPPort(), source).rfind("220 ", 0) != 0) return login;
    if (client.Ask("EHLO guesser.example").rfind("250", 0) != 0) return login;
    const auto began = std::chrono::steady_clock::now();
    login.reply = client.Ask(PlainLine(password));
    while (login.reply.empty() && std::chrono::steady_clock::now() - began < std::chrono::seconds(15)) {
      login.reply = client.ReadReply();
    }
    login.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    if (closed != nullptr) *closed = client.Closed();
    return login;
  }
  // The status of a webmail login from `source` (0: no answer); with `session`, also
  // whether it logged in (a session cookie came).
  int WebLoginStatus(const char* source, const std::string& password, const std::string& user = "guard",
                     bool* session = nullptr) {
    const std::string form = "QZV_USER=" + user + "&QZV_PASS=" + password + "&QZV_LOGIN=Log+in";
    RawClient client(program.WebUIPort(), source);
    client.Send("POST /webmail/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form);
    std::string answer;
    for (std::string more = client.Read(15000); answer.find("\r\n\r\n") == std::string::npos && !more.empty();
         more = client.Read(15000)) {
      answer += more;
    }
    if (session != nullptr) *session = answer.substr(0, answer.find("\r\n\r\n")).find("Set-Cookie:") != std::string::npos;
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
  }
  // The status of an admin request from `source` whose password cannot be right (0: no
  // answer): a failed login of the endpoint.
  int AdminGuessStatus(const char* source) {
    RawClient client(program.AdminPort(), source);
    client.Send("GET /service?action=GETSTATUS&password=guess HTTP/1.0\r\n\r\n");
    std::string answer;
    for (std::string more = client.Read(15000); answer.size() < 12 && !more.empty(); more = client.Read(15000)) {
      answer += more;
    }
    return answer.rfind("HTTP/1.", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
  }
  // The administrator's request from this machine (curl with Digest): its status.
  int AdminStatus(const std::string& password) {
    return std::atoi(RunCommand("curl -s -m 20 -o /dev/null -w '%{http_code}' --digest -u Administrator:" + password +
                                " 'http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                                "/service?action=GETSTATUS'")
                         .c_str());
  }
  // kTableAddresses addresses (127.20.0.1 on) each fail once as `fail` does, on
  // `threads` threads at a time (no more than the server's connections, or the surplus is
  // turned away); answers how many failed as expected. A try that got no answer (a
  // connection the server had not yet seen go) is made again.
  static int FillTable(int threads, const std::function<bool(const char* source)>& fail) {
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
      workers.emplace_back([&, thread] {
        for (int index = thread; index < kTableAddresses; index += threads) {
          const std::string source = TableAddress(index);
          const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          bool done = false;
          while (!done && std::chrono::steady_clock::now() < giveUp) done = fail(source.c_str());
          failed += done ? 1 : 0;
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    return failed.load();
  }
  static std::string TableAddress(int index) {
    return "127.20." + std::to_string(index / 250) + "." + std::to_string(1 + index % 250);
  }
  // One wrong SMTP login on a connection of its own, its commands in one write; QUIT
  // lets the server end the session at once, for the next one.
  bool FailOnce(const char* source) {
    SMTPClient client;
    if (client.Connect(program.SMTPPort(), source).rfind("220 ", 0) != 0) return false;
    client.Send("EHLO filler.example\r\n" + PlainLine("Filler-1") + "\r\nQUIT\r\n");
    const bool failed = client.ReadReplies(3).find(kRejected) != std::string::npos;
    return client.Closed() && failed;
  }
  // The replies that have come on the connection by now.
  static std::string RepliesSoFar(SMTPClient& client) {
    std::string replies;
    for (std::string reply = client.ReadReply(20); !reply.empty(); reply = client.ReadReply(20)) replies += reply;
    return replies;
  }
  // Returns once the clock's second has changed: failures after it are younger than
  // those before, so the guesser's are the oldest that a table letting the oldest go
  // would drop.
  static void WaitForTheNextSecond() {
    const TimeValue now = ReadSystemClock();
    while (ReadSystemClock() == now) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A session from `source`, tried a few times a second while the pool is full (a client
  // turned away, or a connection the server has not yet seen go): its last greeting.
  std::string ConnectUntilGreeted(SMTPClient& client, const char* source) {
    std::string greeting;
    for (int tries = 0; tries < 200 && greeting.rfind("220 ", 0) != 0; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      greeting = client.Connect(program.SMTPPort(), source);
    }
    return greeting;
  }
  // Whether a new connection from `source` is dropped at its first command: EHLO, or
  // AUTH without EHLO.
  bool DroppedAt(const char* source, const std::string& line) {
    SMTPClient client;
    if (client.Connect(program.SMTPPort(), source).rfind("220 ", 0) != 0) return false;
    return client.Ask(line).empty() && client.Closed();
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

// One wrong password per connection, a right one between them: the third failure of
// the address closes and blocks it all the same, and the blocked address gets no
// further command, while another address logs in at once.
TEST_F(MailServerLoginGuardTest, FailuresCountPerAddressAcrossConnectionsAndBlockIt) {
  const char* guesser = "127.0.0.2";
  EXPECT_EQ(LogIn(guesser, "Guess-1").reply, kRejected);
  EXPECT_EQ(LogIn(guesser, kRightPassword).reply, kAccepted);
  EXPECT_EQ(LogIn(guesser, "Guess-2").reply, kRejected);
  bool closed = false;
  EXPECT_EQ(LogIn(guesser, "Guess-3", &closed).reply, kRejected);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(DroppedAt(guesser, "EHLO guesser.example"));
  EXPECT_TRUE(DroppedAt(guesser, PlainLine(kRightPassword)));

  const Login other = LogIn("127.0.0.3", kRightPassword);
  EXPECT_EQ(other.reply, kAccepted);
  EXPECT_LT(other.took, std::chrono::seconds(1));
}

// Two addresses with two failures each: a right password from one and a wrong one from
// the other are answered after the same pause. A third address that sends the right
// password and hangs up before the answer has failed for the third time: blocked.
TEST_F(MailServerLoginGuardTest, RightAndWrongPasswordsWaitAlikeAndAHangUpCountsAsFailed) {
  for (const char* source : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    for (const char* guess : {"Guess-1", "Guess-2"}) ASSERT_EQ(LogIn(source, guess).reply, kRejected) << source;
  }
  Login right;
  Login wrong;
  std::thread rightThread([&] { right = LogIn("127.0.0.4", kRightPassword); });
  std::thread wrongThread([&] { wrong = LogIn("127.0.0.5", "Guess-3"); });
  rightThread.join();
  wrongThread.join();
  EXPECT_EQ(right.reply, kAccepted);
  EXPECT_EQ(wrong.reply, kRejected);
  // The third failure's pause is 2 s.
  EXPECT_GE(right.took, std::chrono::milliseconds(1900));
  EXPECT_GE(wrong.took, std::chrono::milliseconds(1900));
  EXPECT_LT(std::chrono::abs(right.took - wrong.took), std::chrono::seconds(1));

  {
    SMTPClient quitter;
    ASSERT_EQ(quitter.Connect(program.SMTPPort(), "127.0.0.6").rfind("220 ", 0), 0u);
    ASSERT_EQ(quitter.Ask("EHLO guesser.example").rfind("250", 0), 0u);
    quitter.Send(PlainLine(kRightPassword) + "\r\n");
    EXPECT_EQ(quitter.ReadReply(400), "");  // no answer yet: it hangs up
  }
  // Blocked as soon as the server has seen it go.
  EXPECT_TRUE(WaitSeconds([&] { return DroppedAt("127.0.0.6", "EHLO guesser.example"); }, 5));
}

// A guesser's count is its own whatever other addresses do: two failures, then 4,300
// other addresses fail once each (more than the table of failures once held, which then
// let the oldest go), and the guesser's third failure still closes and blocks it.
TEST_F(MailServerLoginGuardTest, AGuessersCountOutlastsThousandsOfOtherAddressesFailing) {
  const char* guesser = "127.0.0.7";
  ASSERT_EQ(LogIn(guesser, "Guess-1").reply, kRejected);
  ASSERT_EQ(LogIn(guesser, "Guess-2").reply, kRejected);
  WaitForTheNextSecond();
  constexpr int kOthers = 4300;
  int rejected = 0;
  for (int other = 0; other < kOthers; other++) {
    const std::string source = "127.1." + std::to_string(other / 250) + "." + std::to_string(1 + other % 250);
    // A connection the server has not yet seen go may still fill the pool: tried again.
    Login login;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (login.reply.empty() && std::chrono::steady_clock::now() < giveUp) login = LogIn(source.c_str(), "Other-1");
    rejected += login.reply == kRejected ? 1 : 0;
  }
  EXPECT_EQ(rejected, kOthers);
  bool closed = false;
  EXPECT_EQ(LogIn(guesser, "Guess-3", &closed).reply, kRejected);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(DroppedAt(guesser, "EHLO guesser.example"));
}

// The webmail login's block, kept by the guard the admin endpoint has too, outlasts
// thousands of other peers failing alike: nine failures, 4,100 other peers fail once
// each, and the guesser's tenth failure still blocks it.
TEST_F(MailServerLoginGuardTest, AWebmailGuessersCountOutlastsThousandsOfOtherPeersFailing) {
  const char* guesser = "127.0.0.8";
  // A wrong password gets the login page again.
  for (int guess = 1; guess < 10; guess++) ASSERT_EQ(WebLoginStatus(guesser, "Guess-" + std::to_string(guess)), 200);
  WaitForTheNextSecond();
  constexpr int kOthers = 4100;
  int refused = 0;
  for (int other = 0; other < kOthers; other++) {
    const std::string source = "127.3." + std::to_string(other / 250) + "." + std::to_string(1 + other % 250);
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status == 0 && std::chrono::steady_clock::now() < giveUp) status = WebLoginStatus(source.c_str(), "Other-1");
    refused += status == 200 ? 1 : 0;
  }
  EXPECT_EQ(refused, kOthers);
  EXPECT_EQ(WebLoginStatus(guesser, "Guess-10"), 200);
  EXPECT_EQ(WebLoginStatus(guesser, kRightPassword), 429);
}

// The table full of 16,384 other addresses' failures (as many as it holds, each within
// its hour). A right password from an address the table cannot take in is answered at
// once, while a wrong one from another such address still waits the longest pause; that
// one closes the connection and blocks its address, so a guesser beyond the table has no
// more guesses than within it. Then six such addresses send wrong passwords, whose
// answers wait, and a mail client that tries a few times a second has its message taken
// while they still wait: a paused session makes room as an idle one does.
TEST_F(MailServerLoginGuardTest, AFullTableCostsNoRightPasswordAndPausedLoginsHoldNoConnection) {
  ASSERT_EQ(FillTable(4, [&](const char* source) { return FailOnce(source); }), kTableAddresses);

  SMTPClient wrong;
  ASSERT_EQ(wrong.Connect(program.SMTPPort(), "127.30.0.2").rfind("220 ", 0), 0u);
  ASSERT_EQ(wrong.Ask("EHLO guesser.example").rfind("250", 0), 0u);
  wrong.Send(PlainLine("Guess-1") + "\r\n");
  EXPECT_EQ(LogIn("127.30.0.1", kRightPassword).reply, kAccepted);
  EXPECT_EQ(wrong.ReadReply(10), "") << "a wrong password was answered before a right one";
  EXPECT_EQ(wrong.ReadReply(15000), kRejected);
  EXPECT_TRUE(wrong.Closed());
  EXPECT_TRUE(DroppedAt("127.30.0.2", "EHLO guesser.example"));

  std::vector<std::unique_ptr<SMTPClient>> paused;
  for (int index = 0; index < 6; ++index) {
    paused.push_back(std::make_unique<SMTPClient>());
    const std::string source = "127.30.1." + std::to_string(1 + index);
    if (paused.back()->Connect(program.SMTPPort(), source.c_str()).rfind("220 ", 0) == 0) {
      paused.back()->Send("EHLO guesser.example\r\n" + PlainLine("Guess-1") + "\r\n");
    }
  }
  std::string answers;  // what the paused sessions had been told when the message was taken
  bool taken = false;
  for (int tries = 0; tries < 100 && !taken; ++tries) {
    SMTPClient sender;
    taken = sender.Connect(program.SMTPPort(), "127.0.0.1").rfind("220 ", 0) == 0 &&
            sender.Ask("EHLO sender.example").rfind("250", 0) == 0 &&
            sender.Ask("MAIL FROM:<ann@example.org>").rfind("250", 0) == 0 &&
            sender.Ask("RCPT TO:<bob@example.test>").rfind("250", 0) == 0 &&
            sender.Ask("DATA").rfind("354 ", 0) == 0 &&
            sender.Ask("Subject: beside paused logins\r\n\r\nhello\r\n.").rfind("250 ", 0) == 0;
    if (taken) {
      for (auto& guesser : paused) answers += RepliesSoFar(*guesser);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_TRUE(taken);
  EXPECT_EQ(answers.find(kRejected), std::string::npos) << "the message waited for the paused answers:\n" << answers;
}

// The webmail login with the web interface's table full: alice's right password logs
// her in from an address the table cannot take in and from one she had logged in from
// before the table filled. A wrong password of a loopback address (this machine, or a
// proxy on it) beyond the table does not block it for the table being full.
TEST_F(MailServerLoginGuardTest, AFullTableCostsNoWebmailUserHerRightPassword) {
  bool session = false;
  ASSERT_EQ(WebLoginStatus("127.31.0.1", "alice-Pw1", "alice", &session), 200);
  ASSERT_TRUE(session);
  ASSERT_EQ(FillTable(8, [&](const char* source) { return WebLoginStatus(source, "Other-1", "nobody") == 200; }),
            kTableAddresses);
  for (const char* source : {"127.31.0.1", "127.31.0.2"}) {
    session = false;
    EXPECT_EQ(WebLoginStatus(source, "alice-Pw1", "alice", &session), 200) << source;
    EXPECT_TRUE(session) << source;
  }
  EXPECT_EQ(WebLoginStatus("127.31.0.3", "Guess-1", "alice"), 200);
  session = false;
  EXPECT_EQ(WebLoginStatus("127.31.0.3", "alice-Pw1", "alice", &session), 200);
  EXPECT_TRUE(session);
}

// The admin endpoint with its table full: the administrator on this machine is let in
// by the right password, also after a wrong one.
TEST_F(MailServerLoginGuardTest, AFullTableNeverRefusesTheAdministratorOnThisMachine) {
  ASSERT_EQ(AdminStatus(kAdminPassword), 200);
  ASSERT_EQ(FillTable(4, [&](const char* source) { return AdminGuessStatus(source) == 401; }), kTableAddresses);
  EXPECT_EQ(AdminStatus(kAdminPassword), 200);
  EXPECT_EQ(AdminStatus("Guess-1"), 401);
  EXPECT_EQ(AdminStatus(kAdminPassword), 200);
}

// Clients each on a thread of its own: each opens a session from its address, sends its
// opening (whole lines, in one write) and then says nothing (or only its `every` line,
// each `everyMs`) until the server closes the session, and opens the next at once (a
// moment later when it was turned away).
class CKnockingClients {
 public:
  struct Knocker {
    std::string from;
    std::string opening;
    std::string every = "";
    int everyMs = 0;
  };
  CKnockingClients(int port, const std::vector<Knocker>& knockers) {
    for (const Knocker& knocker : knockers) threads.emplace_back([this, port, knocker] { Run(port, knocker); });
  }
  ~CKnockingClients() {
    stop = true;
    for (std::thread& thread : threads) thread.join();
  }
  int Opened() const { return opened.load(); }

 private:
  void Run(int port, const Knocker& knocker) {
    while (!stop.load()) {
      RawClient client(port, knocker.from.c_str());
      if (client.Read(5000).rfind("220 ", 0) != 0 || !client.Send(knocker.opening)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      ++opened;
      auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(knocker.everyMs);
      while (!stop.load() && !client.closed) {
        client.Read(50);
        if (knocker.every.empty() || std::chrono::steady_clock::now() < next) continue;
        client.Send(knocker.every);
        next += std::chrono::milliseconds(knocker.everyMs);
      }
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
};

// How a session of a client at a full pool ended: turned away at its greeting, cut
// (answered "421" after its greeting) or done.
enum class SessionEnd { kTurnedAway, kCut, kDone };

// Four sessions, each of an address of its own (one address holds a quarter of the pool
// at most), each send AUTH (LOGIN, PLAIN without its response, CRAM-MD5) and never answer
// its challenge, and open the next at once when the server closes one: they hold every
// connection of the pool of four. A mail client that tries twice a second has its message
// taken, and so does a user who logs in with AUTH LOGIN, answering each challenge at
// once; neither is ever cut once greeted: a session that waits for its client's response
// to a challenge is idle, as one that waits for a command is, and gives way once idle
// for its give-way time.
TEST_F(MailServerLoginGuardTest, UnansweredAuthsHoldNoConnectionAnotherClientWaitsFor) {
  const int port = program.SMTPPort();
  CKnockingClients unanswered(port, {{"127.0.0.9", "EHLO a.example\r\nAUTH LOGIN\r\n"},
                                     {"127.0.0.10", "EHLO b.example\r\nAUTH PLAIN\r\n"},
                                     {"127.0.0.11", "EHLO c.example\r\nAUTH CRAM-MD5\r\n"},
                                     {"127.0.0.14", "EHLO d.example\r\nAUTH LOGIN\r\n"}});
  ASSERT_TRUE(WaitSeconds([&] { return unanswered.Opened() >= 4; }, 10));
  const auto send = [&](bool logsIn) {
    SMTPClient client;
    if (client.Connect(port, "127.0.0.1").rfind("220 ", 0) != 0) return SessionEnd::kTurnedAway;
    const bool done =
        client.Ask("EHLO sender.example").rfind("250", 0) == 0 &&
        (!logsIn || (client.Ask("AUTH LOGIN").rfind("334 ", 0) == 0 && client.Ask(Base64("guard")).rfind("334 ", 0) == 0 &&
                     client.Ask(Base64(kRightPassword)) == kAccepted)) &&
        client.Ask("MAIL FROM:<ann@example.org>").rfind("250", 0) == 0 &&
        client.Ask("RCPT TO:<bob@example.test>").rfind("250", 0) == 0 && client.Ask("DATA").rfind("354 ", 0) == 0 &&
        client.Ask("Subject: beside unanswered logins\r\n\r\nhello\r\n.").rfind("250 ", 0) == 0;
    return done ? SessionEnd::kDone : SessionEnd::kCut;
  };
  for (const bool logsIn : {false, true}) {
    const char* name = logsIn ? "a user who logs in" : "a mail client";
    int tries = 0;
    int cut = 0;
    bool taken = false;
    // Each a second or less apart, over twice the idle give-way time: the unanswered
    // AUTHs' silence time-out (a minute) frees no connection meanwhile.
    for (; tries < 4 * CSMTPServer::kIdleGiveWaySeconds && !taken; ++tries) {
      const SessionEnd end = send(logsIn);
      taken = end == SessionEnd::kDone;
      cut += end == SessionEnd::kCut ? 1 : 0;
      if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::printf("%s beside four unanswered AUTHs: %s after %d tries, cut %d times\n", name,
                taken ? "taken" : "not taken", tries, cut);
    EXPECT_TRUE(taken) << name;
    EXPECT_EQ(cut, 0) << name;
  }
}

// Clients of four addresses each open a session, say EHLO and then nothing, and open the
// next at once when closed or turned away: the pool of four is full, and one of them
// always waits for a connection. Users log in beside them with the right password, each
// from an address of her own, five times: one who mistyped once before has each answer
// paused a second, and gets it at its end, never cut meanwhile, as a user who never
// failed (the control) gets hers at once.
TEST_F(MailServerLoginGuardTest, ARightPasswordIsAnsweredAfterItsPauseBesideKnockersAtAFullPool) {
  const int port = program.SMTPPort();
  ASSERT_EQ(LogIn("127.0.0.12", "Guess-1").reply, kRejected);
  std::vector<CKnockingClients::Knocker> knockers;
  for (int index = 0; index < 4; ++index) knockers.push_back({"127.0.0." + std::to_string(20 + index), "EHLO k.example\r\n"});
  CKnockingClients knocking(port, knockers);
  ASSERT_TRUE(WaitSeconds([&] { return knocking.Opened() >= 4; }, 10));
  constexpr int kLogins = 5;
  for (const char* user : {"127.0.0.12", "127.0.0.13"}) {
    int accepted = 0;
    std::string replies;
    for (int login = 0; login < kLogins; ++login) {
      SMTPClient client;
      const std::string greeting = ConnectUntilGreeted(client, user);
      ASSERT_EQ(greeting.rfind("220 ", 0), 0u) << user;
      ASSERT_EQ(client.Ask("EHLO user.example").rfind("250", 0), 0u) << user;
      const std::string reply = client.Ask(PlainLine(kRightPassword));
      accepted += reply == kAccepted ? 1 : 0;
      replies += reply;
    }
    std::printf("Right passwords from %s beside knockers at a full pool: %d of %d answered 235\n", user, accepted,
                kLogins);
    EXPECT_EQ(accepted, kLogins) << user << ":\n" << replies;
  }
}

// Three addresses hold a session each with a NOOP every second, and a user of a fourth
// takes the last connection of the pool of four; then a knocker of a fifth opens a
// session whenever it can and says nothing, so a client always waits. The user answers
// each prompt after a pause, as a person or a phone on a poor link does: she logs in with
// AUTH LOGIN, pausing before her name and before her password, or sends a message,
// pausing before every command and before the message itself. Pauses of two seconds
// cost her nothing, as pauses of one second (the control) do not: her session, which
// has just spoken, is not the one that makes room, and she is answered "235" and has her
// message taken on every try.
TEST_F(MailServerLoginGuardTest, APauseBetweenStepsKeepsTheSessionAtAFullPool) {
  const int port = program.SMTPPort();
  std::vector<CKnockingClients::Knocker> holders;
  for (int index = 0; index < 3; ++index) {
    holders.push_back({"127.0.0." + std::to_string(40 + index), "EHLO holder.example\r\n", "NOOP\r\n", 1000});
  }
  CKnockingClients holding(port, holders);
  ASSERT_TRUE(WaitSeconds([&] { return holding.Opened() >= 3; }, 10));
  const struct {
    const char* name;
    bool delivers;
    int pauseMs;
  } kCases[] = {{"AUTH LOGIN with 2 s pauses", false, 2000},
                {"AUTH LOGIN with 1 s pauses (control)", false, 1000},
                {"a delivery with 2 s pauses", true, 2000}};
  constexpr int kTries = 3;
  for (const auto& c : kCases) {
    int done = 0;
    std::string ends;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      SMTPClient user;
      // The last connection frees once the server has seen the knocker of the last try go.
      const std::string greeting = ConnectUntilGreeted(user, "127.0.0.50");
      ASSERT_EQ(greeting.rfind("220 ", 0), 0u) << c.name << ": " << greeting;
      CKnockingClients knocking(port, {{"127.0.0.51", "EHLO knocker.example\r\n"}});
      std::string last;
      const auto after = [&](const std::string& line, const char* expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        last = user.Ask(line);
        return last.rfind(expected, 0) == 0;
      };
      bool ok = false;
      if (c.delivers) {
        ok = user.Ask("EHLO phone.example").rfind("250", 0) == 0 && after("MAIL FROM:<ann@example.org>", "250") &&
             after("RCPT TO:<bob@example.test>", "250") && after("DATA", "354 ") &&
             after("Subject: paused\r\n\r\nhello\r\n.", "250 ");
      } else {
        ok = user.Ask("EHLO phone.example").rfind("250", 0) == 0 && user.Ask("AUTH LOGIN").rfind("334 ", 0) == 0 &&
             after(Base64("guard"), "334 ") && after(Base64(kRightPassword), kAccepted);
      }
      done += ok ? 1 : 0;
      if (!ok) ends += last.empty() ? "(no answer)\n" : last;
      user.Ask("QUIT");
    }
    std::printf("%s beside three NOOP holders and a knocker: %d of %d done\n", c.name, done, kTries);
    EXPECT_EQ(done, kTries) << c.name << ":\n" << ends;
  }
}

}  // namespace
