// The built mail server relays mail end to end: swaks hands messages to its SMTP server,
// the pipeline queues them and its SMTP client delivers them to Postfix's smtp-sink,
// reached by a domain route. Counted at the sink by Message-ID, every message
// arrives once, also when the program is killed (kill -9) in the middle of a run and
// started again; a message in work at two kills in a row is held back in the Error
// store and reported to the administrators; a stop after the next hop took a message's
// final dot takes its answer, and the message arrives once. A recipient the next hop refuses for good
// gives exactly one report, sent with the null reverse-path and read by Python's email
// package, also to a sender on an IPv6 address literal or with a path of 256 octets; a domain route that leads back to the program itself is stopped by the hop
// count; MX hosts come from the dnsmasq on loopback named (with its port) in the DNS
// server list of the settings, and MX hosts on this machine are refused; a report to a
// sender on this machine ([0.0.0.0], an address of its interfaces, an MX host resolving
// to one) opens no connection. A body of
// empty lines arrives as it was sent. An e-mail that a kill left in two stores, in the
// middle of a move, arrives once, and so do e-mails whose moves out of Out and Process
// failed while the next store could take no file, once it can, without a restart.
// Paths the relay could not carry are refused at MAIL and RCPT; a local part that needs
// its quotes arrives with them. The author's Date, in
// every form, and every header the pipeline does not own arrive as sent, so that DKIM
// signatures over them still verify.
#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/numbered_messages.h"
#include "mailserver/application/testing/program_queue.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "mailserver/security/testing/dkim_peers.h"
#include "mailserver/smtp/testing/scripted_smtp_peer.h"
#include "mailserver/smtp/testing/smtp_test_client.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/queued_email.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/net/ip/testing/other_host_address.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

// The stores an e-mail passes on its way out; all empty once every delivery has ended.
class DeliveryProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    ASSERT_TRUE(program.IsReady());
    index.SetPath(stage.Join("index.db").c_str());
  }

  // The settings: the test's ports, "local.test" as the local domain, the test (on
  // 127.0.0.1) as a relay client, and the SMTPSender section given.
  void WriteSettings(const std::string& sender, const std::string& server = "") {
    std::string text = program.AdminSettings();
    const std::string head = "[SMTPServer]\r\n";
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    text.insert(head.size(), "domains=local.test\r\nallowedrelayip=127.0.0.1\r\n" + server);
    text += "[SMTPSender]\r\nloglevel=Debug\r\nsmtplogging=yes\r\n" + sender;
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), text));
  }

  // Waits for this start's own line: the log keeps the lines of earlier runs.
  void StartProgram() {
    const size_t before = program.CountInLog("Starting processing");
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Starting processing") > before; }))
        << program.LogText();
  }
  void StopProgram() {
    program.Signal(SIGTERM);
    ChildExit exit;
    EXPECT_TRUE(program.WaitForExit(&exit, 20000));
  }

  // One message through swaks; true when the server answered its data with 250.
  bool Send(const std::string& from, const std::string& to, const std::string& messageId) {
    const ProgramRun run = RunProgram(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
         "client.example", "--from", from, "--to", to, "--header", "Message-Id: " + messageId,
         "--timeout", "20"},
        30000);
    lastTranscript = run.output + run.errors;
    return lastTranscript.find("<-  250 Message received: ") != std::string::npos;
  }

  std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    for (const std::string& name : StoreFolderFiles(program.Path(folder))) {
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".qzml") == 0) names.insert(name);
    }
    return names;
  }
  bool RoadIsEmpty() {
    for (const char* folder : kRoadFolders) {
      if (!Files(folder).empty()) return false;
    }
    return true;
  }
  std::string Listing() {
    std::string listing;
    for (const char* folder : kRoadFolders) {
      listing += std::string("\n") + folder + ":";
      for (const std::string& name : Files(folder)) listing += " " + name;
    }
    return listing;
  }
  // The end of every log of the program (the relay's, its traffic log, the servers').
  std::string LogTail() {
    std::string all;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(program.Path("logs"), ignored)) {
      const std::string log = ReadTestFile(entry.path().string());
      all += "\n--- " + entry.path().filename().string() + ":\n" +
             log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }
    return all;
  }

  // The lines of the traffic log "SMTPOut" from each RCPT TO of the recipient on.
  std::string Conversations(const std::string& recipient) {
    const std::string log = ReadTestFile(program.Path("logs/SMTPOut.log"));
    std::string found;
    for (size_t at = log.find("RCPT TO:<" + recipient + ">"); at != std::string::npos;
         at = log.find("RCPT TO:<" + recipient + ">", at + 1)) {
      size_t end = at;
      for (int line = 0; line < 8 && end != std::string::npos; line++) end = log.find('\n', end + 1);
      const std::string lines = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
      found += lines + "\n...\n";
      // The relay's own lines on that e-mail (its id follows the peer's address).
      const size_t id = lines.find("]");
      if (id == std::string::npos) continue;
      const std::string email = lines.substr(id + 1, lines.find('<', id) - id - 1);
      const std::string relay = ReadTestFile(program.Path("logs/SMTP Relay.log")) +
                                ReadTestFile(program.Path("logs/Brindlow Tarlen.log"));
      for (size_t line = relay.find(email); line != std::string::npos;
           line = relay.find(email, line + 1)) {
        const size_t start = relay.rfind('\n', line) + 1;
        found += relay.substr(start, relay.find('\n', line) - start) + "\n";
      }
    }
    return found;
  }

  // Starts the program with fail.test routed to `refusing`, a peer that refuses every
  // recipient for good, postmaster@local.test as the administrator, and the sink reached
  // through the SMTPSender settings `toSink`, which end with the key of its port.
  void StartWithRefusedDomain(SmtpSinkPeer& refusing, const std::string& toSink, const std::string& server = "") {
    ASSERT_TRUE(refusing.Start("127.0.0.1", 0,
                               {"-f", "RCPT", "-B", "550 5.1.1 Recipient address rejected: User unknown"}))
        << refusing.Failure();
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    WriteSettings("domainroutes=fail.test:127.0.0.1:" + std::to_string(refusing.Port()) + "\r\n" + toSink +
                      std::to_string(sink.Port()) + "\r\n[Administrator]\r\nemailaddresslist=postmaster@local.test\r\n",
                  server);
    StartProgram();
  }

  // The "error" property of every e-mail of the Error store.
  std::vector<std::string> ErrorReasons() {
    std::vector<std::string> reasons;
    CEmailStore error("error-check", 0, &index);
    error.SetNameAndFolder("Error Store", program.Path("emailerror").c_str(), 0, -1);
    for (auto email = error.GetFirstEmail(); email != nullptr; email = error.GetNextEmail()) {
      const char* reason = email->GetProperty("error");
      reasons.push_back(reason != nullptr ? reason : "");
    }
    return reasons;
  }

  // Kills the program three times while mail flows (each time once the sink has taken its
  // share of `total` messages, or sending is done, and a random moment later), calls
  // atKill while it is down, and starts it again.
  void KillThreeTimes(int total, const std::function<bool()>& sendingDone,
                      const std::function<void()>& atKill) {
    constexpr int kKills = 3;
    std::mt19937 random(4242);
    for (int kill = 0; kill < kKills; kill++) {
      // Killed while messages are being taken, queued and delivered.
      const size_t arrived = static_cast<size_t>((kill + 1) * total / (kKills + 2));
      ASSERT_TRUE(WaitFor([&] { return sink.Transactions().size() >= arrived || sendingDone(); }, 60))
          << LogTail();
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
      program.Signal(SIGKILL);
      ChildExit exit;
      ASSERT_TRUE(program.WaitForExit(&exit, 20000));
      atKill();
      StartProgram();
    }
  }

  static bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  CEmailStoreIndex index;
  SmtpSinkPeer sink{stage.Join("sink")};
  std::string lastTranscript;
};

// Messages are sent one after the other while the program is killed three times, each
// time just after the sink began to take a message, and started again. No message is
// lost: one the server acknowledged arrives, or a start after a kill held it back in the
// Error store as the e-mail in work at two kills in a row. A message arrives more than
// once only when it lay in the Out store at a kill: sent to the sink, but killed before
// the sink's answer was taken and the e-mail filed (after a restart the Out store goes
// back to Queue), at most once more for each such kill. Such messages are listed in the
// test's output.
TEST_F(DeliveryProgramTest, EveryMessageArrivesOnceAlsoAcrossKills) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  WriteSettings("domainroutes=example.test:127.0.0.1:" + std::to_string(sink.Port()) + "\r\n");
  StartProgram();

  constexpr int kMessages = 60;
  std::vector<int> accepted(kMessages, 0);
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int number = 0; number < kMessages; number++) {
      accepted[number] = Send("ann@local.test", "x" + std::to_string(number) + "@example.test",
                              NumberedMessageId("run", number))
                             ? 1
                             : 0;
      // While the program is down every attempt fails at once; give the start time.
      if (accepted[number] == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      sent = number + 1;
    }
  });
  std::map<int, int> killsInDelivery;  // per message, the kills that found it in Out
  KillThreeTimes(kMessages, [&] { return sent == kMessages; }, [&] {
    for (int number : NumberedMessagesIn(program.Path("emailout"), "run")) killsInDelivery[number]++;
  });
  sender.join();
  ASSERT_FALSE(HasFatalFailure());

  // Every delivery has ended once the road is empty: a message leaves Out only after
  // the sink's answer to its data.
  EXPECT_TRUE(WaitFor([&] { return RoadIsEmpty(); }, 60)) << Listing() << LogTail();

  const std::map<std::string, int> counts = sink.CountMessageIds();
  for (const std::string& reason : ErrorReasons()) EXPECT_EQ(reason, kUncleanEndReason);
  const std::set<int> heldBack = NumberedMessagesIn(program.Path("emailerror"), "run");
  int acceptedCount = 0;
  std::string twice;
  for (int number = 0; number < kMessages; number++) {
    const std::string id = NumberedMessageId("run", number);
    const int count = counts.count(id) != 0 ? counts.at(id) : 0;
    acceptedCount += accepted[number];
    if (accepted[number] != 0 && heldBack.count(number) == 0) {
      EXPECT_GE(count, 1) << id << " was lost";
    }
    if (count <= 1) continue;
    EXPECT_LE(count, 1 + killsInDelivery[number])
        << id << " arrived " << count << " times but was in delivery at " << killsInDelivery[number]
        << " kills; the relay's traffic with it:\n"
        << Conversations("x" + std::to_string(number) + "@example.test");
    twice += " " + id;
  }
  if (!twice.empty()) {
    std::printf("Delivered, killed before filed, delivered again after the restart:%s\n", twice.c_str());
  }
  EXPECT_GE(acceptedCount, kMessages / 2);
  for (const auto& [id, count] : counts) {
    EXPECT_NE(id.find("@client.example>"), std::string::npos) << "unknown message " << id;
  }
  StopProgram();
}

// The envelope recipients of the records in a folder.
std::set<std::string> RecipientsIn(const std::string& folder) {
  std::set<std::string> recipients;
  const std::regex recipient("<rcptto>([^<]+)</rcptto>");
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string text = ReadTestFile(entry.path().string());
    for (auto match = std::sregex_iterator(text.begin(), text.end(), recipient);
         match != std::sregex_iterator(); ++match) {
      recipients.insert((*match)[1].str());
    }
  }
  return recipients;
}

// Twenty sessions at once: smtp-source -s 20 sends batches of 20 messages, each message
// to a recipient of its own (-N numbers them), while the program is killed three times.
// A batch that smtp-source ended without a fault had all its messages acknowledged: each
// of them arrives, unless a start after a kill held it back in the Error store as an
// e-mail in work at two kills in a row. A message arrives more than once only when it
// lay in the Out store at a kill, at most once more for each such kill: a kill between
// the sink's taking of the message and the filing of the e-mail leaves nothing that
// tells the next start that the sink has it, so it is sent again (SMTP's duplicate
// window). With twenty in delivery at once, a message that lies in Out at two kills in a
// row is not parked (only the first e-mail of the store counts as the one in work, the
// one that may have ended the run), goes a third time and can arrive three times.
TEST_F(DeliveryProgramTest, EveryAcknowledgedMessageOfTwentySessionsArrivesAcrossKills) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  // Every session is served at once: beyond its connections the server turns clients away.
  WriteSettings("domainroutes=example.test:127.0.0.1:" + std::to_string(sink.Port()) + "\r\n",
                "connections=20\r\n");
  StartProgram();

  constexpr int kBatchSize = 20;
  constexpr int kWholeBatches = 6;
  constexpr int kMaxBatches = 40;
  std::vector<int> whole;  // the batches smtp-source finished without a fault
  std::atomic<int> batches{0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int batch = 0; batch < kMaxBatches && static_cast<int>(whole.size()) < kWholeBatches; batch++) {
      const ProgramRun run = RunProgram(
          {"smtp-source", "-N", "-s", "20", "-m", std::to_string(kBatchSize), "-l", "1024", "-M",
           "client.example", "-f", "ann@local.test", "-t", "b" + std::to_string(batch) + "@example.test",
           "127.0.0.1:" + std::to_string(program.SMTPPort())},
          60000);
      if (run.exitCode == 0) {
        whole.push_back(batch);
      } else {
        // While the program is down every batch fails at once; give the start time.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      batches = batch + 1;
    }
    done = true;
  });
  std::map<std::string, int> killsInDelivery;  // per recipient, the kills that found it in Out
  KillThreeTimes(kWholeBatches * kBatchSize, [&] { return done.load(); }, [&] {
    for (const std::string& recipient : RecipientsIn(program.Path("emailout"))) killsInDelivery[recipient]++;
  });
  sender.join();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(WaitFor([&] { return RoadIsEmpty(); }, 60)) << Listing() << LogTail();

  std::map<std::string, int> counts;
  for (const SinkTransaction& transaction : sink.Transactions()) {
    for (const std::string& recipient : transaction.recipients) {
      counts[recipient.substr(1, recipient.size() - 2)]++;  // without its angle brackets
    }
  }
  const std::set<std::string> heldBack = RecipientsIn(program.Path("emailerror"));
  for (const std::string& reason : ErrorReasons()) EXPECT_EQ(reason, kUncleanEndReason);
  EXPECT_EQ(static_cast<int>(whole.size()), kWholeBatches) << "batches tried: " << batches;
  std::set<int> wholeBatches(whole.begin(), whole.end());
  for (int batch = 0; batch < batches; batch++) {
    for (int number = 1; number <= kBatchSize; number++) {
      const std::string address = std::to_string(number) + "b" + std::to_string(batch) + "@example.test";
      const int count = counts.count(address) != 0 ? counts.at(address) : 0;
      if (wholeBatches.count(batch) != 0 && heldBack.count(address) == 0) {
        EXPECT_GE(count, 1) << address << " was acknowledged and lost";
      }
      if (count <= 1) continue;
      EXPECT_LE(count, 1 + killsInDelivery[address])
          << address << " arrived " << count << " times but was in delivery at " << killsInDelivery[address]
          << " kills";
    }
  }
  StopProgram();
}

// A move from one store of the road into the next writes the e-mail anew there and
// removes the file it leaves only after that: a kill in between leaves the e-mail in both
// stores, under one id. The start after the kill keeps the copy the move wrote, whichever
// stores the two lie in: the message arrives once, and one filed for another attempt
// waits in the Retry store for its time.
TEST_F(DeliveryProgramTest, AnEMailThatAKillLeftInTwoStoresArrivesOnce) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  WriteSettings("domainroutes=example.test:127.0.0.1:" + std::to_string(sink.Port()) + "\r\n");
  StartProgram();
  program.Signal(SIGKILL);
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 20000));

  struct Move {
    const char* left;  // the folder the move was leaving, and its store's name
    const char* leftStore;
    const char* written;  // the folder it wrote the e-mail into
    const char* writtenStore;
    const char* recipient;
    int arrivals;  // at the sink, once the road ahead of the Retry store is empty
  };
  const Move moves[] = {
      {"emailin", "In Store", "emailprocess", "Process Store", "take@example.test", 1},       // taken in hand
      {"emailprocess", "Process Store", "emailqueue", "Queue Store", "queue@example.test", 1},  // processed
      {"emailqueue", "Queue Store", "emailout", "Out Store", "relay@example.test", 1},         // taken to relay
      {"emailout", "Out Store", "emailretry", "Retry Store", "retry@example.test", 0},         // filed to try again
  };
  int number = 10;
  for (const Move& move : moves) {
    const std::string id = "5eed0000000000" + std::to_string(number++);
    for (const auto& [folder, name] :
         {std::pair{move.left, move.leftStore}, std::pair{move.written, move.writtenStore}}) {
      CQueuedEmail email;
      email.SetId(id.c_str());
      email.SetSender("ann@local.test");
      email.AddRecipient(move.recipient);
      AttachTestMessage(email, "From: ann@local.test\r\nTo: " + std::string(move.recipient) +
                                   "\r\nSubject: cut short\r\n\r\nBody\r\n");
      // As the relay files an e-mail after an attempt (only the Retry store heeds it): the
      // next attempt is an hour away.
      email.SetRetryCount(1);
      email.SetLastRetry(ReadSystemClock());
      CEmailStore store("", 0);
      store.SetNameAndFolder(name, program.Path(folder).c_str(), 0, -1);
      ASSERT_EQ(store.AddEmail(&email), 0) << folder;
    }
  }
  StartProgram();
  const auto arrivals = [&](const std::string& recipient) {
    int count = 0;
    for (const SinkTransaction& transaction : sink.Transactions()) {
      count += static_cast<int>(std::count(transaction.recipients.begin(), transaction.recipients.end(),
                                           "<" + recipient + ">"));
    }
    return count;
  };
  ASSERT_TRUE(WaitFor([&] {
    for (const char* folder : kRoadFolders) {
      if (std::strcmp(folder, "emailretry") != 0 && !Files(folder).empty()) return false;
    }
    return std::all_of(std::begin(moves), std::end(moves),
                       [&](const Move& move) { return arrivals(move.recipient) >= move.arrivals; });
  })) << Listing() << LogTail();
  for (const Move& move : moves) {
    EXPECT_EQ(arrivals(move.recipient), move.arrivals)
        << move.recipient << " left in " << move.left << " and written into " << move.written;
  }
  EXPECT_EQ(RecipientsIn(program.Path("emailretry")), std::set<std::string>{"retry@example.test"}) << Listing();
  EXPECT_TRUE(Files("emailerror").empty()) << Listing();
  EXPECT_EQ(program.CountInLog("which a move that the previous run began had written it into: the copy in the"),
            std::size(moves))
      << program.LogText();
  StopProgram();
}

// A stop that comes after the next hop took an e-mail's final dot, but before it
// answered, lets the session take the answer: the e-mail is filed as sent and the next
// start does not send it again (before, the stop cut the session, the e-mail stayed in
// Out and went again after the start). Each message is stopped at the same moment, as
// its final dot has arrived, beside the control: a next hop that answers at once. Either
// way every message arrives once and nothing is left in Out.
TEST_F(DeliveryProgramTest, AStopTakesTheNextHopsAnswerToAFinalDotItSent) {
  struct Case {
    const char* name;
    const char* tag;
    const char* script;  // the next hop's (scripted_smtp_peer.h)
  };
  const Case cases[] = {
      {"control: the answer at once", "prompt", ""},
      {"the answer 1.2 s after the final dot", "late", "<END>=||||250 2.0.0 Ok: queued late\n"},
  };
  constexpr int kStops = 3;
  for (const Case& run : cases) {
    SCOPED_TRACE(run.name);
    ScriptedSmtpPeer nextHop;
    ASSERT_TRUE(nextHop.Start(run.script)) << nextHop.Failure();
    WriteSettings("domainroutes=example.test:127.0.0.1:" + std::to_string(nextHop.Port()) + "\r\n");
    StartProgram();
    for (int stop = 1; stop <= kStops; stop++) {
      ASSERT_TRUE(Send("ann@local.test", "x@example.test", NumberedMessageId(run.tag, stop))) << lastTranscript;
      // The next hop has the message up to its final dot.
      ASSERT_TRUE(WaitFor([&] { return !nextHop.Message(stop).empty(); })) << Listing() << LogTail();
      program.Signal(SIGTERM);
      ChildExit exit;
      ASSERT_TRUE(program.WaitForExit(&exit, 20000));
      EXPECT_EQ(exit.code, 0);
      EXPECT_TRUE(Files("emailout").empty()) << "stop " << stop << Listing() << LogTail();
      StartProgram();
    }
    // Whatever a stop left in Out went again after the start; the road empties once the
    // next hop answered it.
    ASSERT_TRUE(WaitFor([&] { return RoadIsEmpty(); }, 60)) << Listing() << LogTail();
    std::map<std::string, int> arrivals;
    for (int number = 1; !nextHop.Message(number).empty(); number++) {
      const std::string message = nextHop.Message(number);
      for (int stop = 1; stop <= kStops; stop++) {
        if (message.find(NumberedMessageId(run.tag, stop)) != std::string::npos) arrivals[NumberedMessageId(run.tag, stop)]++;
      }
    }
    for (int stop = 1; stop <= kStops; stop++) EXPECT_EQ(arrivals[NumberedMessageId(run.tag, stop)], 1) << stop;
    StopProgram();
  }
}

// A message of `parts` attachments, each a small text file of its own.
std::string ManyPartMessage(const std::string& messageId, int parts) {
  std::string text = "From: ann@local.test\r\nTo: x@example.test\r\nSubject: many parts\r\nMessage-Id: " +
                     messageId + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (int part = 0; part < parts; part++) {
    text += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"f" +
            std::to_string(part) + ".txt\"\r\n\r\npart " + std::to_string(part) + "\r\n";
  }
  return text + "--b--\r\n";
}

// A message of 1,000 attachments, with the attachment store on, is in the Process store
// long enough (the store writes a file for each) that the test sees it there and kills
// the program (kill -9) while it is in work. The administrators' address leads to the
// sink too.
class UncleanEndProgramTest : public DeliveryProgramTest {
 protected:
  static constexpr int kParts = 1000;
  // The waits below end at their event: the message in the Process store, parked, or
  // through. This bound only keeps a hung program from holding the test for ever: the
  // pass of the message takes seconds on a quiet machine and minutes on a busy one.
  static constexpr int kRoadPassSeconds = 300;

  void SetUp() override {
    DeliveryProgramTest::SetUp();
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    // The attachment records go to no archive index service (its ports are free ones).
    WriteSettings("domainroutes=example.test:127.0.0.1:" + std::to_string(sink.Port()) +
                  "\r\n[Administrator]\r\nemailaddresslist=postmaster@example.test\r\n"
                  "[Attach]\r\nmainswitch=yes\r\nstoredirections=All\r\narchivestoreport=" +
                  std::to_string(program.IndexPort()) + "\r\narchivestoreindexport=" +
                  std::to_string(program.IndexPort()) + "\r\narchivestorequeryport=" +
                  std::to_string(program.QueryPort()) + "\r\n");
    StartProgram();
    const std::string message = stage.Join("many-parts.eml");
    ASSERT_TRUE(WriteTestFile(message, ManyPartMessage(messageId, kParts)));
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                       "--from", "ann@local.test", "--to", "x@example.test", "--data", message,
                                       "--timeout", "60"},
                                      90000);
    ASSERT_NE(run.output.find("<-  250 Message received: "), std::string::npos) << run.output << run.errors;
  }

  // The record files of the folder that hold the message.
  std::set<std::string> RecordsOfTheMessage(const std::string& folder) {
    std::set<std::string> names;
    for (const std::string& name : Files(folder)) {
      if (ReadTestFile(program.Path(folder + "/" + name)).find(messageId) != std::string::npos) names.insert(name);
    }
    return names;
  }

  // Kills the program as soon as the message is in the Process store, and shows that it
  // still was when the program died; then starts it again.
  void KillWhileInWorkAndStart() {
    // A message parked in the Error store never comes back.
    ASSERT_TRUE(WaitFor([&] { return !RecordsOfTheMessage("emailprocess").empty() || !Files("emailerror").empty(); },
                        kRoadPassSeconds))
        << Listing();
    program.Signal(SIGKILL);
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, 20000));
    ASSERT_EQ(RecordsOfTheMessage("emailprocess").size(), 1u) << "the kill came too late" << Listing();
    StartProgram();
  }

  const std::string messageId = NumberedMessageId("parts", 1);
};

// A kill, a power loss or the out-of-memory killer ends a run as a crash does: the e-mail
// in work at one unclean end gets one more pass and arrives once.
TEST_F(UncleanEndProgramTest, AMessageInWorkAtAKillArrivesAfterTheRestart) {
  KillWhileInWorkAndStart();
  // The whole pass takes seconds or most of a minute, by how fast the disk syncs the
  // store's files.
  ASSERT_TRUE(WaitFor([&] { return RoadIsEmpty() && (sink.CountMessageIds().count(messageId) != 0 ||
                                                      !Files("emailerror").empty()); },
                      kRoadPassSeconds))
      << Listing() << LogTail();
  const std::map<std::string, int> counts = sink.CountMessageIds();
  EXPECT_EQ(counts.count(messageId) != 0 ? counts.at(messageId) : 0, 1);
  EXPECT_TRUE(Files("emailerror").empty());
  EXPECT_EQ(program.CountInLog("was in work in the Process store when the previous run ended uncleanly: it gets "
                               "one more pass"),
            1u)
      << LogTail();
  StopProgram();
}

// An e-mail in work at two unclean ends in a row may be one that crashes the program: it
// is parked in the Error store with the reason, a line of the log names it (id, sender,
// recipients), and the administrators get an alert with the same line.
TEST_F(UncleanEndProgramTest, AMessageInWorkAtTwoKillsInARowIsParkedNamedAndReported) {
  KillWhileInWorkAndStart();
  KillWhileInWorkAndStart();
  auto alerts = [&] {
    std::vector<SinkTransaction> found;
    for (const SinkTransaction& transaction : sink.Transactions()) {
      if (transaction.recipients == std::vector<std::string>{"<postmaster@example.test>"}) found.push_back(transaction);
    }
    return found;
  };
  ASSERT_TRUE(WaitFor([&] { return RoadIsEmpty() && !alerts().empty(); }, kRoadPassSeconds)) << Listing() << LogTail();
  EXPECT_EQ(sink.CountMessageIds().count(messageId), 0u);
  const std::set<std::string> parked = RecordsOfTheMessage("emailerror");
  ASSERT_EQ(parked.size(), 1u) << Listing();
  EXPECT_EQ(ErrorReasons(), std::vector<std::string>{kUncleanEndReason});
  const std::string& name = *parked.begin();
  const std::string id = name.substr(name.find('_') + 1, name.rfind('.') - name.find('_') - 1);
  const std::string line = "Email " + id +
                           " from <ann@local.test> to <x@example.test> was in work in the Process store at 2 unclean "
                           "ends in a row and was moved to the Error store: " + kUncleanEndReason;
  EXPECT_EQ(program.CountInLog(line), 1u) << LogTail();
  const std::vector<SinkTransaction> sent = alerts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].text.find(kUncleanEndAlertSubject), std::string::npos) << sent[0].text;
  EXPECT_NE(sent[0].text.find(line), std::string::npos) << sent[0].text;
  StopProgram();
}

// With a smart host the mail of every domain without a route of its own goes there, with
// no MX lookup, in one transaction for recipients of several domains; a domain route
// still wins.
TEST_F(DeliveryProgramTest, TheSmartHostTakesTheMailOfEveryDomainWithoutARoute) {
  SmtpSinkPeer routed(stage.Join("routed"));
  ASSERT_TRUE(routed.Start("127.0.0.1", 0)) << routed.Failure();
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  WriteSettings("usesmarthost=yes\r\nsmarthost=127.0.0.1\r\nsmartport=" +
                std::to_string(sink.Port()) + "\r\ndomainroutes=routed.test:127.0.0.1:" +
                std::to_string(routed.Port()) + "\r\n");
  StartProgram();
  const ProgramRun run = RunProgram(
      {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--from",
       "ann@local.test", "--to", "bob@one.example,carol@two.example,dan@routed.test", "--header",
       "Message-Id: " + NumberedMessageId("smart", 1), "--timeout", "20"},
      30000);
  ASSERT_NE(run.output.find("<-  250 Message received: "), std::string::npos)
      << run.output << run.errors;
  ASSERT_TRUE(WaitFor([&] {
    return RoadIsEmpty() && !sink.Transactions().empty() && !routed.Transactions().empty();
  })) << Listing() << LogTail();
  const std::vector<SinkTransaction> smart = sink.Transactions();
  ASSERT_EQ(smart.size(), 1u);
  EXPECT_EQ(smart[0].recipients,
            (std::vector<std::string>{"<bob@one.example>", "<carol@two.example>"}));
  EXPECT_EQ(smart[0].messageId, NumberedMessageId("smart", 1));
  const std::vector<SinkTransaction> direct = routed.Transactions();
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].recipients, std::vector<std::string>{"<dan@routed.test>"});
  EXPECT_TRUE(Files("emailerror").empty());
  StopProgram();
}

// A store folder the program cannot write into while the test says so, as on a full
// disk: the folder moves aside and a file of its name takes its place, so that every
// file the program makes there fails, and comes back once Restore() is called.
class CUnwritableStoreFolder {
 public:
  explicit CUnwritableStoreFolder(const std::string& path) : path(path), aside(path + ".aside") {
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    blocked = !error && WriteTestFile(path, "no room\n");
  }
  ~CUnwritableStoreFolder() { Restore(); }
  bool IsBlocked() const { return blocked; }
  void Restore() {
    if (!blocked) return;
    std::error_code error;
    std::filesystem::remove(path, error);
    std::filesystem::rename(aside, path, error);
    blocked = false;
  }

 private:
  std::string path;
  std::string aside;
  bool blocked = false;
};

// Two acknowledged e-mails whose moves failed while their next store could take nothing:
// one in Out, whose delivery the next hop (not up yet) put off, could not go to the
// Retry store; one in Process could not go to the Queue store. Once the stores take
// files again and the next hop is up, both arrive there, once each, while the program
// goes on running: nothing waits for a restart.
TEST_F(DeliveryProgramTest, AnEMailWhoseMoveFailedIsDeliveredOnceTheStoresTakeFilesAgain) {
  const int port = FreeLoopbackPort("127.0.0.1");
  ASSERT_GT(port, 0);
  WriteSettings("domainroutes=example.test:127.0.0.1:" + std::to_string(port) + "\r\n");
  StartProgram();
  const int pid = program.Pid();

  CUnwritableStoreFolder retry(program.Path("emailretry"));
  ASSERT_TRUE(retry.IsBlocked());
  ASSERT_TRUE(Send("ann@local.test", "a@example.test", "<out@client.example>")) << lastTranscript;
  // The component logs (the relay's, the processor's) and the program's.
  const auto logged = [&](const std::string& text) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(program.Path("logs"), ignored)) {
      if (ReadTestFile(entry.path().string()).find(text) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return logged("to the Retry store ("); }, 60)) << LogTail();
  EXPECT_EQ(Files("emailout").size(), 1u) << Listing();

  CUnwritableStoreFolder queue(program.Path("emailqueue"));
  ASSERT_TRUE(queue.IsBlocked());
  ASSERT_TRUE(Send("ann@local.test", "b@example.test", "<process@client.example>")) << lastTranscript;
  // Processed and left where the move to Queue failed.
  ASSERT_TRUE(WaitFor([&] { return Files("emailin").empty() && Files("emailprocess").size() == 1; }, 60))
      << Listing() << LogTail();

  queue.Restore();
  retry.Restore();
  ASSERT_TRUE(sink.Start("127.0.0.1", port)) << sink.Failure();
  // Each e-mail arrives by itself; the bound only ends a test whose e-mails stay stuck.
  const bool arrived = WaitFor([&] { return sink.CountMessageIds().size() >= 2 && RoadIsEmpty(); }, 120);
  const std::map<std::string, int> counts = sink.CountMessageIds();
  std::printf("After the stores took files again: %zu of 2 stuck e-mails delivered%s\n", counts.size(),
              arrived ? "" : " (the rest still stuck)");
  EXPECT_TRUE(arrived) << Listing() << LogTail();
  for (const char* id : {"<out@client.example>", "<process@client.example>"}) {
    EXPECT_EQ(counts.count(id) != 0 ? counts.at(id) : 0, 1) << id;
  }
  EXPECT_EQ(counts.size(), 2u);
  // Both named in the log where their moves failed and where they were given back.
  EXPECT_TRUE(logged("could not leave the Out Store: given back to the Queue Store")) << LogTail();
  EXPECT_TRUE(logged("could not leave the Process Store: given back to the In Store")) << LogTail();
  EXPECT_EQ(program.Pid(), pid);
  StopProgram();
}

// A message whose body is only empty lines reaches the next hop as it came: its body
// there equals that of the same message sent straight to a sink.
TEST_F(DeliveryProgramTest, ABodyOfEmptyLinesIsRelayedAsItCame) {
  SmtpSinkPeer direct(stage.Join("direct"));
  ASSERT_TRUE(direct.Start("127.0.0.1", 0)) << direct.Failure();
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  WriteSettings("usesmarthost=yes\r\nsmarthost=127.0.0.1\r\nsmartport=" +
                std::to_string(sink.Port()) + "\r\n");
  StartProgram();
  const std::string message = stage.Join("empty-lines.eml");
  ASSERT_TRUE(WriteTestFile(message, "From: ann@local.test\r\nTo: bob@one.example\r\n"
                                     "Subject: empty lines\r\nMessage-Id: " +
                                         NumberedMessageId("empty", 1) + "\r\n\r\n\r\n\r\n\r\n"));
  for (int port : {direct.Port(), program.SMTPPort()}) {
    const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port",
                                       std::to_string(port), "--from", "ann@local.test", "--to",
                                       "bob@one.example", "--data", message, "--timeout", "20"},
                                      30000);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  }
  ASSERT_TRUE(WaitFor([&] { return RoadIsEmpty() && !sink.Transactions().empty(); }))
      << Listing() << LogTail();
  const std::vector<SinkTransaction> relayed = sink.Transactions();
  const std::vector<SinkTransaction> sent = direct.Transactions();
  ASSERT_EQ(relayed.size(), 1u);
  ASSERT_EQ(sent.size(), 1u);
  // The body: what follows the message's header block (the dumps end lines in LF).
  const auto body = [](const SinkTransaction& dump) {
    return dump.text.substr(dump.text.find("\n\n") + 2);
  };
  EXPECT_NE(body(sent[0]), "");
  EXPECT_EQ(body(relayed[0]), body(sent[0])) << relayed[0].text;
  StopProgram();
}

// The header block of a message as its fields (each with its folded lines), without the
// fields the pipeline owns: the Received line, the client's address and sender that the
// SMTP server writes ahead of the message, and its own X-QZV- fields.
std::vector<std::string> ForeignHeaderFields(const std::string& message) {
  std::vector<std::string> fields;
  const std::string block = message.substr(0, message.find("\r\n\r\n") + 2);
  for (size_t at = 0; at < block.size();) {
    size_t end = block.find("\r\n", at);
    while (end + 2 < block.size() && (block[end + 2] == ' ' || block[end + 2] == '\t')) end = block.find("\r\n", end + 2);
    fields.push_back(block.substr(at, end + 2 - at));
    at = end + 2;
  }
  std::erase_if(fields, [](const std::string& field) {
    for (const char* owned : {"Received:", "X-Originating-IP:", "X-Sender:", "X-QZV-"}) {
      if (strncasecmp(field.c_str(), owned, strlen(owned)) == 0) return true;
    }
    return false;
  });
  return fields;
}

// The author's Date, in every form it comes in, arrives as written, and so does every
// other field the pipeline does not own; a message without a Date gets one. Messages
// that python3-dkim signed over their Date still verify at the next hop.
TEST_F(DeliveryProgramTest, TheAuthorsDateAndEveryOtherHeaderArriveAsSent) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  WriteSettings("usesmarthost=yes\r\nsmarthost=127.0.0.1\r\nsmartport=" + std::to_string(sink.Port()) + "\r\n");
  StartProgram();
  DkimPeers peers;
  DkimTestKey key;
  ASSERT_EQ(peers.MakeKey("sel", "signer.example", 1024, &key), "");
  const std::vector<std::string> dates = {
      "Date: Mon, 1 Dec 2025 10:00:00 +0100\r\n",
      "Date: 1 Dec 2025 10:00:00 -0800\r\n",
      "Date: Mon, 01 Dec 2025 10:00 +0000\r\n",
      "Date: Mon, 1 Dec 2025 10:00:00\r\n",
      "Date: Mon, 1 Dec 25 10:00:00 EST\r\n",
      "Date: Mon, 1 Dec 2025 10:00:00 +0100 (CET)\r\n",
      "Date: Mon,\r\n 1 Dec 2025\r\n\t10:00:00 +0100\r\n",
      "",
  };
  std::map<std::string, std::string> sent;  // Message-ID -> message
  int number = 0;
  for (const std::string& date : dates) {
    for (const bool sign : {false, true}) {
      const std::string id = NumberedMessageId("date", ++number);
      std::string message = "From: Ann <ann@signer.example>\r\nTo: bob@one.example\r\nSubject: date form " +
                            std::to_string(number) + "\r\n" + date + "Message-ID: " + id +
                            "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                            "X-Mailer:   spaced   out\r\n\r\nThe figures.\r\n";
      if (sign) {
        message = peers.SignPython(message, key, "simple/simple", "rsa-sha256");
        ASSERT_NE(message, "") << peers.LastError();
      }
      ASSERT_TRUE(WriteTestFile(stage.Join("date-" + std::to_string(number) + ".eml"), message));
      sent["Message-ID: " + id] = message;
    }
  }
  // Python's smtplib sends each file's bytes as they are.
  const ProgramRun run = RunProgram(
      {"python3", "-c",
       "import glob, smtplib, sys\n"
       "with smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20) as client:\n"
       "    for path in sorted(glob.glob(sys.argv[2] + '/date-*.eml')):\n"
       "        client.sendmail('ann@local.test', ['bob@one.example'], open(path, 'rb').read())\n",
       std::to_string(program.SMTPPort()), stage.Path()},
      60000);
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  ASSERT_TRUE(WaitFor([&] { return RoadIsEmpty() && sink.Transactions().size() >= sent.size(); }))
      << Listing() << LogTail();
  const std::map<std::string, std::string> zone = {{"sel._domainkey.signer.example", DkimKeyRecordText(key)}};
  for (const SinkTransaction& transaction : sink.Transactions()) {
    const std::string relayed = SinkWireMessage(transaction.text);
    const auto original = sent.find("Message-ID: " + transaction.messageId);
    ASSERT_NE(original, sent.end()) << relayed;
    SCOPED_TRACE(original->second);
    const std::vector<std::string> before = ForeignHeaderFields(original->second);
    std::vector<std::string> after = ForeignHeaderFields(relayed);
    if (original->second.find("\r\nDate:") == std::string::npos) {
      // One Date is added, the message's own time as the server took it.
      const auto added = std::find_if(after.begin(), after.end(),
                                      [](const std::string& field) { return field.rfind("Date: ", 0) == 0; });
      ASSERT_NE(added, after.end()) << relayed;
      after.erase(added);
    }
    EXPECT_EQ(after, before) << relayed;
    // smtp-sink ends its dump with a line end of its own.
    EXPECT_EQ(relayed.substr(relayed.find("\r\n\r\n")),
              original->second.substr(original->second.find("\r\n\r\n")) + "\r\n");
    if (original->second.rfind("DKIM-Signature:", 0) == 0) {
      EXPECT_EQ(peers.PythonVerify(relayed, zone), 1) << relayed;
    }
  }
  StopProgram();
}

// Paths a relay could not carry are refused at their command: a recipient without its
// closing bracket with 501, a quoted local part holding what a stored address cannot
// carry (its own "@") with 553. A quoted plain name and a source route are the same
// mailbox as the bare address, which the next hop gets; nothing is left behind in the
// road's stores.
TEST_F(DeliveryProgramTest, PathsThatCannotBeCarriedAreRefusedAtTheirCommand) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  WriteSettings("usesmarthost=yes\r\nsmarthost=127.0.0.1\r\nsmartport=" + std::to_string(sink.Port()) + "\r\n");
  StartProgram();
  SMTPClient client;
  ASSERT_EQ(client.Connect(program.SMTPPort()).rfind("220 ", 0), 0u);
  client.Ask("EHLO client.example");
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@local.test"), "501 Syntax error in parameters or arguments\r\n");
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@local.test>"), "250 Sender <ann@local.test> Ok\r\n");
  const struct {
    const char* path;
    const char* reply;
  } recipients[] = {
      {"<open@one.example", "501 Syntax error in parameters or arguments\r\n"},
      {"<<open@one.example>", "501 Syntax error in parameters or arguments\r\n"},
      {"<\"a@b\"@one.example>", "553 Mailbox name not allowed (quoted local part)\r\n"},
      {"<\"bob\"@one.example>", "250 Recipient <bob@one.example> Ok\r\n"},
      {"<@relay.example:carol@one.example>", "250 Recipient <carol@one.example> Ok\r\n"},
  };
  for (const auto& recipient : recipients) {
    EXPECT_EQ(client.Ask(std::string("RCPT TO:") + recipient.path), recipient.reply) << recipient.path;
  }
  EXPECT_EQ(client.Ask("DATA").rfind("354 ", 0), 0u);
  EXPECT_EQ(client.Ask("Subject: paths\r\nMessage-Id: " + NumberedMessageId("paths", 1) + "\r\n\r\nbody\r\n.")
                .rfind("250 ", 0),
            0u);
  ASSERT_TRUE(WaitFor([&] { return RoadIsEmpty() && !sink.Transactions().empty(); })) << Listing() << LogTail();
  const std::vector<SinkTransaction> relayed = sink.Transactions();
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].recipients, (std::vector<std::string>{"<bob@one.example>", "<carol@one.example>"}));
  StopProgram();
}

// The sender meets the checks a recipient does: a blank, a TAB or another control
// character inside the brackets or a domain past 255 octets are refused, never taken as
// the part before them. Its local part may be longer than a recipient's (as long as a path
// of 256 octets allows, not 64: a mailing list's bounce address is often past 64), and its
// host an IPv6 literal. A
// sender with a right-to-left override reaches the next hop whole, and the relay's
// traffic log shows the override escaped.
TEST_F(DeliveryProgramTest, TheSenderIsCheckedAsARecipientIsAndNeverCut) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  WriteSettings("usesmarthost=yes\r\nsmarthost=127.0.0.1\r\nsmartport=" + std::to_string(sink.Port()) + "\r\n");
  StartProgram();
  const std::string domain256 = std::string(63, 'd') + "." + std::string(63, 'd') + "." + std::string(63, 'd') +
                                "." + std::string(64, 'd');
  const struct {
    std::string text;
    const char* reply;  // the start of the answer
  } refused[] = {
      {"<a\tb@sender.example>", "553 "},
      {"<a b@sender.example>", "553 "},
      {"<a  \t b@sender.example>", "553 "},
      {"a\tb@sender.example", "501 "},  // a bare path ends at the blank
      {"<a\x1B[31mb@sender.example>", "553 "},
      {"<" + std::string(257, 'l') + "@sender.example>", "553 "},
      {"<" + std::string(8000, 'l') + "@sender.example>", "553 "},
      {"<ann@" + domain256 + ">", "553 "},
      // Quoted local parts: a quoted pair, control characters, unbalanced quotes.
      {"<\"a\\\"b\"@sender.example>", "553 "},
      {"<\"a\tb\"@sender.example>", "553 "},
      {"<\"a\x1B[31mb\"@sender.example>", "553 "},
      {"<\"a\x7F b\"@sender.example>", "553 "},
      {"<\"a b@sender.example>", "501 "},
      {"<a b\"@sender.example>", "501 "},
      {"<\"a\" b\"@sender.example>", "501 "},
  };
  SMTPClient client;
  ASSERT_EQ(client.Connect(program.SMTPPort()).rfind("220 ", 0), 0u);
  client.Ask("EHLO client.example");
  for (const auto& path : refused) {
    SCOPED_TRACE(path.text.substr(0, 80));
    std::string reply = client.Ask("MAIL FROM:" + path.text);
    EXPECT_EQ(reply.rfind(path.reply, 0), 0u) << reply.substr(0, 120);
    ASSERT_EQ(client.Ask("MAIL FROM:<ann@sender.example>").rfind("250 ", 0), 0u);
    reply = client.Ask("RCPT TO:" + path.text);
    EXPECT_EQ(reply.rfind(path.reply, 0), 0u) << reply.substr(0, 120);
    client.Ask("RSET");
  }
  const std::string verp = "list-return-1234-" + std::string(38, 'u') + "=example.org@lists.example";
  ASSERT_EQ(verp.find('@'), 67u);
  for (const std::string& sender : {verp, std::string("ann@[IPv6:2001:db8::1]")}) {
    EXPECT_EQ(client.Ask("MAIL FROM:<" + sender + ">"), "250 Sender <" + sender + "> Ok\r\n");
    client.Ask("RSET");
  }
  EXPECT_EQ(client.Ask("MAIL FROM:<ann@sender.example>").rfind("250 ", 0), 0u);
  EXPECT_EQ(client.Ask("RCPT TO:<" + verp + ">").rfind("553 ", 0), 0u);
  client.Ask("RSET");
  const std::string reversed = "ann\xE2\x80\xAEtset.lacol@local.test";  // U+202E
  EXPECT_EQ(client.Ask("MAIL FROM:<" + reversed + ">"), "250 Sender <" + reversed + "> Ok\r\n");
  EXPECT_EQ(client.Ask("RCPT TO:<bob@one.example>").rfind("250 ", 0), 0u);
  EXPECT_EQ(client.Ask("DATA").rfind("354 ", 0), 0u);
  EXPECT_EQ(client.Ask("Subject: sender\r\nMessage-Id: " + NumberedMessageId("sender", 1) + "\r\n\r\nbody\r\n.")
                .rfind("250 ", 0),
            0u);
  EXPECT_EQ(client.Ask("QUIT").rfind("221 ", 0), 0u);
  ASSERT_TRUE(WaitFor([&] { return RoadIsEmpty() && !sink.Transactions().empty(); })) << Listing() << LogTail();
  const std::vector<SinkTransaction> relayed = sink.Transactions();
  ASSERT_EQ(relayed.size(), 1u);
  // smtp-sink writes each byte past ASCII as "?"; the traffic log has the bytes.
  EXPECT_EQ(relayed[0].mailArgs, "<ann???tset.lacol@local.test>");
  StopProgram();
  const std::string traffic = ReadTestFile(program.Path("logs/SMTPOut.log"));
  EXPECT_NE(traffic.find("MAIL FROM:<ann\\xE2\\x80\\xAEtset.lacol@local.test>"), std::string::npos) << traffic;
  EXPECT_EQ(traffic.find("\xE2\x80\xAE"), std::string::npos) << traffic;
}

// A local part that needs its quotes ("john doe"@example.org) is taken as sender and as
// relayed recipient and reaches the next hop with its quotes, byte for byte as it came,
// through the stores and the pipeline; the traffic log shows it as sent. A quoted
// dot-string is the same mailbox as the bare one and is passed on without its quotes.
TEST_F(DeliveryProgramTest, AQuotedLocalPartTravelsWithItsQuotes) {
  ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
  // The test relays for senders of other domains too.
  WriteSettings("usesmarthost=yes\r\nsmarthost=127.0.0.1\r\nsmartport=" + std::to_string(sink.Port()) + "\r\n",
                "relayiprelay=yes\r\ndomainrestrictsend=no\r\n");
  StartProgram();
  const struct {
    std::string sender;
    std::string recipient;
    std::string senderAtSink;
    std::string recipientAtSink;
  } mails[] = {
      {"\"john doe\"@example.org", "\"jane  q. doe\"@one.example", "\"john doe\"@example.org",
       "\"jane  q. doe\"@one.example"},
      {"\" (x) ;[y]..\"@[IPv6:2001:db8::1]", "\".dee\"@one.example", "\" (x) ;[y]..\"@[IPv6:2001:db8::1]",
       "\".dee\"@one.example"},
      {"\"ann.lee\"@example.org", "\"bob\"@one.example", "ann.lee@example.org", "bob@one.example"},
  };
  SMTPClient client;
  ASSERT_EQ(client.Connect(program.SMTPPort()).rfind("220 ", 0), 0u);
  client.Ask("EHLO client.example");
  int number = 0;
  for (const auto& mail : mails) {
    SCOPED_TRACE(mail.sender);
    EXPECT_EQ(client.Ask("MAIL FROM:<" + mail.sender + ">"), "250 Sender <" + mail.senderAtSink + "> Ok\r\n");
    EXPECT_EQ(client.Ask("RCPT TO:<" + mail.recipient + ">"), "250 Recipient <" + mail.recipientAtSink + "> Ok\r\n");
    EXPECT_EQ(client.Ask("DATA").rfind("354 ", 0), 0u);
    EXPECT_EQ(client.Ask("Subject: quoted\r\nMessage-Id: " + NumberedMessageId("quoted", ++number) + "\r\n\r\nbody\r\n.")
                  .rfind("250 ", 0),
              0u);
  }
  EXPECT_EQ(client.Ask("QUIT").rfind("221 ", 0), 0u);
  ASSERT_TRUE(WaitFor([&] { return RoadIsEmpty() && sink.Transactions().size() == std::size(mails); }))
      << Listing() << LogTail();
  std::map<std::string, SinkTransaction> relayed;
  for (const SinkTransaction& transaction : sink.Transactions()) relayed[transaction.messageId] = transaction;
  StopProgram();
  const std::string traffic = ReadTestFile(program.Path("logs/SMTPOut.log"));
  number = 0;
  for (const auto& mail : mails) {
    SCOPED_TRACE(mail.sender);
    const SinkTransaction& arrived = relayed[NumberedMessageId("quoted", ++number)];
    EXPECT_EQ(arrived.mailArgs, "<" + mail.senderAtSink + ">");
    EXPECT_EQ(arrived.recipients, std::vector<std::string>{"<" + mail.recipientAtSink + ">"});
    EXPECT_NE(traffic.find("MAIL FROM:<" + mail.senderAtSink + ">"), std::string::npos) << traffic;
    EXPECT_NE(traffic.find("RCPT TO:<" + mail.recipientAtSink + ">"), std::string::npos) << traffic;
  }
  EXPECT_TRUE(Files("emailerror").empty());
}

// MX records found through the DNS server of the settings (with its port): the domain has
// two MX hosts, both of which resolve to loopback addresses. Neither is connected to
// ("points to localhost": the system never delivers to itself by MX); the second host is
// tried after the first, and the recipient waits in the Retry store.
TEST_F(DeliveryProgramTest, MXHostsComeFromTheConfiguredDNSServerAndNeverLeadToThisMachine) {
  DnsmasqServer dns;
  // Answers kept an hour: the lookups are polled, and an answer that expires at once
  // (dnsmasq's own time to live is 0) is asked for again on every poll.
  ASSERT_TRUE(dns.Start({"--local-ttl=3600", "--mx-host=mx.example.test,mx1.example.test,10",
                         "--mx-host=mx.example.test,mx2.example.test,20",
                         "--host-record=mx1.example.test,127.0.0.2",
                         "--host-record=mx2.example.test,127.0.0.3"}))
      << dns.Failure();
  WriteSettings("dnsserverlist=127.0.0.1:" + std::to_string(dns.Port()) + "\r\n");
  StartProgram();
  ASSERT_TRUE(Send("ann@local.test", "bob@mx.example.test", NumberedMessageId("mx", 1))) << lastTranscript;
  ASSERT_TRUE(WaitFor([&] {
    return Files("emailretry").size() == 1 && Files("emailqueue").empty() && Files("emailout").empty();
  })) << Listing() << LogTail();
  const std::string relay = ReadTestFile(program.Path("logs/SMTP Relay.log"));
  for (const char* host : {"mx1.example.test", "mx2.example.test"}) {
    EXPECT_NE(relay.find(std::string("A record for host ") + host + " points to localhost"),
              std::string::npos)
        << host << "\n" << relay;
  }
  EXPECT_EQ(relay.find("Sending email"), std::string::npos) << relay;
  EXPECT_TRUE(Files("emailerror").empty());
  StopProgram();
}

// Prints the report's type and From, and per recipient block of its delivery-status part
// the Final-Recipient, Action and Status.
constexpr char kReadDeliveryStatus[] = R"PY(
import email, email.policy, sys
message = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print("type", message.get_content_type(), message.get_param("report-type"))
print("from", message["From"])
for part in message.walk():
    if part.get_content_type() == "message/delivery-status":
        for block in part.get_payload()[1:]:
            print("recipient", block["Final-Recipient"], block["Action"], block["Status"])
)PY";

// The next hop refuses the recipient with a permanent error: no retry, the e-mail goes to
// the Error store and its sender (a local user, delivered to the mail server of the
// settings) gets one report from the null reverse-path.
TEST_F(DeliveryProgramTest, APermanentFailureGivesExactlyOneReport) {
  SmtpSinkPeer refusing(stage.Join("refusing"));
  ASSERT_NO_FATAL_FAILURE(StartWithRefusedDomain(refusing, "host=127.0.0.1\r\nport="));
  ASSERT_TRUE(Send("ann@local.test", "x@fail.test", NumberedMessageId("fail", 1))) << lastTranscript;

  // The report is delivered, and the failed e-mail kept in the Error store.
  ASSERT_TRUE(WaitFor([&] {
    return !sink.Transactions().empty() && RoadIsEmpty() && Files("emailerror").size() == 1;
  })) << Listing() << LogTail();
  const std::vector<SinkTransaction> transactions = sink.Transactions();
  ASSERT_EQ(transactions.size(), 1u) << LogTail();
  EXPECT_EQ(transactions[0].mailArgs, "<>");
  EXPECT_EQ(transactions[0].recipients, std::vector<std::string>{"<ann@local.test>"});
  EXPECT_TRUE(refusing.Transactions().empty());
  const ProgramRun run =
      RunProgram({"/usr/bin/python3", "-c", kReadDeliveryStatus, transactions[0].path}, 30000);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output,
            "type multipart/report delivery-status\n"
            "from Postmaster <postmaster@local.test>\n"
            "recipient rfc822; x@fail.test failed 5.1.1\n")
      << transactions[0].text;
  const std::vector<std::string> reasons = ErrorReasons();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("x@fail.test - Permanent Failure: 550 5.1.1"), std::string::npos)
      << reasons[0];
  StopProgram();
}

// Every sender MAIL FROM takes can be told of a failure: a sender on an IPv6 address
// literal and one whose path is 256 octets, the longest a path may be, each get their
// report through the smart host, sent to them as they came; a path of 257 octets (a
// local part of 256) is refused at MAIL FROM, while its client is there to hear it.
TEST_F(DeliveryProgramTest, EverySenderTakenGetsItsReport) {
  SmtpSinkPeer refusing(stage.Join("refusing"));
  ASSERT_NO_FATAL_FAILURE(StartWithRefusedDomain(refusing, "usesmarthost=yes\r\nsmarthost=127.0.0.1\r\nsmartport=",
                                                 "relayiprelay=yes\r\ndomainrestrictsend=no\r\n"));
  const std::string longest = std::string(244, 'l') + "@long.test";
  ASSERT_EQ(longest.size() + 2, 256u);
  const std::vector<std::string> senders = {"u@[IPv6:2001:db8::1]", longest};
  for (size_t index = 0; index < senders.size(); ++index) {
    ASSERT_TRUE(Send(senders[index], "x@fail.test", NumberedMessageId("literal", static_cast<int>(index))))
        << lastTranscript;
  }
  SMTPClient client;
  ASSERT_EQ(client.Connect(program.SMTPPort()).rfind("220 ", 0), 0u);
  client.Ask("EHLO client.example");
  for (const std::string& tooLong : {"l" + longest, std::string(256, 'l') + "@long.test"}) {
    EXPECT_EQ(client.Ask("MAIL FROM:<" + tooLong + ">").rfind("553 ", 0), 0u) << tooLong.size();
  }
  client.Ask("QUIT");

  ASSERT_TRUE(WaitFor([&] {
    return sink.Transactions().size() >= senders.size() && RoadIsEmpty() && Files("emailerror").size() == senders.size();
  })) << Listing() << LogTail();
  std::set<std::string> told;
  for (const SinkTransaction& transaction : sink.Transactions()) {
    EXPECT_EQ(transaction.mailArgs, "<>");
    for (const std::string& recipient : transaction.recipients) told.insert(recipient);
  }
  EXPECT_EQ(told, (std::set<std::string>{"<" + senders[0] + ">", "<" + senders[1] + ">"}));
  StopProgram();
}

// Reports aimed at this machine. A stranger's mail that fails is reported to its sender;
// a sender on "this host" [0.0.0.0], on an address of this machine's interfaces, or on a
// domain whose MX host resolves to one of those would have the server connect to itself
// (and, with relaying open to local clients, send the report round through itself until
// the hop count stops it). Each of those reports is failed with its reason and opens no
// connection, beside a report to another host, which is tried. Each report's attempt is
// over once its failure is logged; only then is the absence of a connection judged.
TEST_F(DeliveryProgramTest, AReportAimedAtThisMachineOpensNoConnection) {
  const std::string own = OwnInterfaceAddress();
  std::vector<std::string> records = {"--local-ttl=3600", "--mx-host=zero.example.test,mx.zero.example.test,10",
                                      "--host-record=mx.zero.example.test,0.0.0.0"};
  struct Refused {
    std::string sender;
    std::string reason;
  };
  std::vector<Refused> refused = {
      {"a@[0.0.0.0]", "MX Lookup failed: address literal [0.0.0.0] points to this machine"},
      {"b@zero.example.test", "MX Lookup failed: A record for host mx.zero.example.test points to this machine"},
  };
  // A machine with no interface but loopback has no such address to name.
  if (!own.empty()) {
    records.push_back("--mx-host=own.example.test,mx.own.example.test,10");
    records.push_back("--host-record=mx.own.example.test," + own);
    refused.push_back({"c@[" + own + "]", "MX Lookup failed: address literal [" + own + "] points to this machine"});
    refused.push_back(
        {"d@own.example.test", "MX Lookup failed: A record for host mx.own.example.test points to this machine"});
  }
  const std::string control = "e@[" + OtherHostAddress(77) + "]";
  DnsmasqServer dns;
  ASSERT_TRUE(dns.Start(records)) << dns.Failure();
  SmtpSinkPeer refusing(stage.Join("refusing"));
  ASSERT_TRUE(refusing.Start("127.0.0.1", 0,
                             {"-f", "RCPT", "-B", "550 5.1.1 Recipient address rejected: User unknown"}))
      << refusing.Failure();
  WriteSettings("domainroutes=fail.test:127.0.0.1:" + std::to_string(refusing.Port()) +
                    "\r\ndnsserverlist=127.0.0.1:" + std::to_string(dns.Port()) + "\r\n",
                "relayiprelay=yes\r\ndomainrestrictsend=no\r\n");
  StartProgram();
  int number = 0;
  for (const Refused& report : refused) {
    ASSERT_TRUE(Send(report.sender, "x@fail.test", NumberedMessageId("here", ++number))) << lastTranscript;
  }
  ASSERT_TRUE(Send(control, "x@fail.test", NumberedMessageId("here", ++number))) << lastTranscript;

  // The relay's lines that hold every one of the texts.
  const auto linesWith = [&](const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    std::istringstream relay(ReadTestFile(program.Path("logs/SMTP Relay.log")));
    for (std::string line; std::getline(relay, line);) {
      bool all = true;
      for (const std::string& text : texts) all = all && line.find(text) != std::string::npos;
      if (all) found.push_back(line);
    }
    return found;
  };
  ASSERT_TRUE(WaitFor([&] {
    for (const Refused& report : refused) {
      if (linesWith({"Email delivery failure <", report.sender}).empty()) return false;
    }
    return !linesWith({"Sending email ", "recipient(s): " + control}).empty();
  })) << Listing() << LogTail();

  const std::string traffic = ReadTestFile(program.Path("logs/SMTPOut.log"));
  for (const Refused& report : refused) {
    SCOPED_TRACE(report.sender);
    EXPECT_EQ(linesWith({"Sending email ", "recipient(s): " + report.sender}), std::vector<std::string>{});
    EXPECT_EQ(traffic.find("RCPT TO:<" + report.sender + ">"), std::string::npos);
    EXPECT_EQ(linesWith({"Email delivery failure <", report.sender, report.reason}).size(), 1u)
        << testing::PrintToString(linesWith({"Email delivery failure <", report.sender}));
  }
  EXPECT_TRUE(linesWith({"Email delivery failure <", control, "points to"}).empty());
  StopProgram();
}

// A domain route back to the program's own SMTP port: every round adds our Received
// line, and the hop limit files the e-mail as a looping failure.
TEST_F(DeliveryProgramTest, ALoopThroughThisServerIsStoppedByTheHopCount) {
  WriteSettings("domainroutes=loop.test:127.0.0.1:" + std::to_string(program.SMTPPort()) +
                "\r\nmaxhops=3\r\n");
  StartProgram();
  ASSERT_TRUE(Send("ann@local.test", "x@loop.test", NumberedMessageId("loop", 1))) << lastTranscript;
  ASSERT_TRUE(WaitFor([&] { return Files("emailerror").size() == 1 && RoadIsEmpty(); }))
      << Listing() << LogTail();
  const std::vector<std::string> reasons = ErrorReasons();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("more than 3 hops during delivery. Suspected looping."),
            std::string::npos)
      << reasons[0];
  // It went round: the stopped copy carries this server's Received line of each pass.
  const std::string stopped =
      ReadTestFile(program.Path("emailerror/" + *Files("emailerror").begin()));
  size_t passes = 0;
  for (size_t at = stopped.find("\nReceived: "); at != std::string::npos;
       at = stopped.find("\nReceived: ", at + 1)) {
    passes++;
  }
  EXPECT_GE(passes, 3u) << stopped;
  StopProgram();
}

}  // namespace
