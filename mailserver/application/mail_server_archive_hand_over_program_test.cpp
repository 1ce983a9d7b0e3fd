// Archiving never holds the mail road: the running mail server archives into the real
// kovra beside it while kovra answers normally, answers late (a proxy between the
// archiver and kovra's index port holds its answers until every message was sent), is
// stopped (SIGSTOP) for 30 s, or is killed and started again. In each state every message
// swaks sends is answered 250 while kovra is in that state, neither the sessions nor the
// admin endpoint's GETSTATUS wait for kovra, the archiver's log
// says once that archiving waits and once that it resumes, and afterwards kovra holds
// every acknowledged message exactly once (counted by a search of its query port). The
// mail server itself killed ten times (kill -9) while it archives under load loses no
// acknowledged message either: each is in kovra once, unless the start after the kill
// held it back in the Error store as the e-mail in work. The archiver's settings that a
// kovra still opening its ports could not take at the configuration reach it with its
// first ready reply. Messages whose archive copy cannot be written wait for it, and
// those the archiver does not copy go on meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/kovra_program_test.h"
#include "mailserver/application/testing/numbered_messages.h"
#include "mailserver/application/testing/program_queue.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/text_scan.h"
#include "shared/users/testing/delaying_tcp_proxy.h"
#include "shared/web/admin/service_client.h"

namespace {

constexpr int kSessions = 3;
constexpr int kMailsPerState = 18;
constexpr int kHandOverIndexSeconds = 180;
constexpr int kKovraStoppedSeconds = 30;

std::string Subject(const std::string& tag, int number) { return tag + "-" + std::to_string(number); }

class ArchiveHandOverProgramTest : public KovraProgramTest {
 protected:
  // The settings: the archiver sends its files to indexPort (0: kovra's own index port),
  // tests kovra's query port at queryPort (0: kovra's own) and reads the extra lines.
  void WriteSettings(int indexPort = 0, int queryPort = 0, const std::string& extra = "") {
    std::string archiver = ArchiverSettings(program, kovraAdminPort, "nice=1\r\n" + extra, indexPort);
    if (queryPort != 0) {
      const std::string own = "archivestorequeryport=" + std::to_string(program.QueryPort());
      archiver.replace(archiver.find(own), own.size(), "archivestorequeryport=" + std::to_string(queryPort));
    }
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                              "[SMTPServer]\r\nport=" + std::to_string(program.SMTPPort()) +
                                  "\r\ndomains=site.example\r\n[SMTPSender]\r\nmainswitch=no\r\n" + archiver +
                                  "[Service]\r\nport=" + std::to_string(program.AdminPort()) + "\r\nhost=127.0.0.1\r\n"));
  }

  // Started with kovra's indexer ready: what is archived before it is ready waits too,
  // but the states below begin from a kovra that works.
  void StartWithKovra(int indexPort = 0, int queryPort = 0, const std::string& extra = "") {
    WriteSettings(indexPort, queryPort, extra);
    StartProgram();
    ASSERT_TRUE(WaitFor([&] { return IndexerLog().find("Started Indexer") != std::string::npos; }, 60))
        << ArchiverLog();
  }

  std::string IndexerLog() { return ReadTestFile(program.Path("logs/Indexer.log")); }
  size_t CountInArchiverLog(const std::string& text) {
    const std::string log = ArchiverLog();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
    return count;
  }

  // Message number of the tag through swaks, its subject "<tag>-<number>"; true when the
  // server answered its data with 250.
  bool Send(const std::string& tag, int number, const std::string& from = "ann@example.org") {
    const std::string subject = Subject(tag, number);
    const ProgramRun run = RunProgram(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
         "client.example", "--from", from, "--to", "bob@site.example", "--header",
         "Subject: " + subject, "--header", "Message-Id: " + NumberedMessageId(tag, number), "--timeout", "20"},
        60000);
    return (run.output + run.errors).find("<-  250 ") != std::string::npos && run.exitCode == 0;
  }

  // count messages over kSessions sessions at once; the numbers acknowledged.
  std::set<int> SendMails(const std::string& tag, int count) {
    std::set<int> acknowledged;
    std::mutex guard;
    std::atomic<int> next{0};
    std::vector<std::thread> sessions;
    for (int session = 0; session < kSessions; session++) {
      sessions.emplace_back([&] {
        for (int number = next++; number < count; number = next++) {
          if (!Send(tag, number)) continue;
          std::lock_guard<std::mutex> lock(guard);
          acknowledged.insert(number);
        }
      });
    }
    for (std::thread& session : sessions) session.join();
    return acknowledged;
  }

  // GETSTATUS through the admin endpoint: true when it answered 200.
  bool AdminAnswersStatus() {
    CServiceClient admin;
    if (admin.Connect(nullptr, "127.0.0.1", program.AdminPort(), 0) != 0) return false;
    CStr text;
    return admin.SendAction("GETSTATUS", "", nullptr, nullptr, text) == 200;
  }

  // The subjects of every e-mail kovra's index holds, with how often each is there.
  std::map<std::string, int> IndexedSubjects() {
    std::map<std::string, int> subjects;
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return subjects;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(program.QueryPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Every search is a new one: kovra keeps a reply for a while under its request line.
    const std::string request = "GET /?action=query&index=eml&refresh=true&batchlength=" +
                                std::to_string(100000 + searches++) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string reply;
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char block[16384];
      for (ssize_t got; (got = recv(descriptor, block, sizeof block, 0)) > 0;) reply.append(block, static_cast<size_t>(got));
    }
    close(descriptor);
    for (const std::string& result : StartTags(reply, "result")) {
      if (HasTagAttribute(result, "subject")) subjects[TagAttribute(result, "subject")]++;
    }
    return subjects;
  }

  // Waits until kovra holds each acknowledged message of the tag, then checks that each
  // is there once.
  void ExpectIndexedOnce(const std::string& tag, const std::set<int>& acknowledged) {
    std::map<std::string, int> subjects;
    const auto allThere = [&] {
      subjects = IndexedSubjects();
      return std::all_of(acknowledged.begin(), acknowledged.end(),
                         [&](int number) { return subjects.count(Subject(tag, number)) != 0; });
    };
    EXPECT_TRUE(WaitFor(allThere, kHandOverIndexSeconds)) << ArchiverLog() << IndexerLog();
    for (int number : acknowledged) EXPECT_EQ(subjects[Subject(tag, number)], 1) << Subject(tag, number);
  }

  // Sends the tag's messages while the admin endpoint is asked now and then; every
  // message must be acknowledged and every GETSTATUS answered. The caller changes kovra's
  // state only after this returns, so each answer came while kovra was in it: one that
  // waited for a held or stopped kovra would never have come (the client gives up).
  std::set<int> SendWhileAskingAdmin(const std::string& tag) {
    std::atomic<bool> sending{true};
    std::vector<bool> answers;
    std::thread asking([&] {
      while (sending) {
        answers.push_back(AdminAnswersStatus());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    });
    const std::set<int> acknowledged = SendMails(tag, kMailsPerState);
    sending = false;
    asking.join();
    EXPECT_EQ(acknowledged.size(), static_cast<size_t>(kMailsPerState));
    EXPECT_FALSE(answers.empty());
    for (bool answered : answers) EXPECT_TRUE(answered) << "GETSTATUS failed";
    return acknowledged;
  }

  int searches = 0;
};

TEST_F(ArchiveHandOverProgramTest, KovraAnsweringNormally) {
  StartWithKovra();
  const std::set<int> acknowledged = SendWhileAskingAdmin("normal");
  ExpectIndexedOnce("normal", acknowledged);
  EXPECT_EQ(CountInArchiverLog("Archiving waits for kovra"), 0U) << ArchiverLog();
}

// The configuration tests kovra's ports before it hands kovra the archiver's settings
// (nice 1: no pause after each e-mail). The kovra it has just started opens them a moment
// later; here the query port it tests stays closed. kovra's first ready reply to the
// hand-over brings it the settings, not the next configuration.
TEST_F(ArchiveHandOverProgramTest, SettingsKovraCouldNotTakeAtTheStartGoWithItsFirstReadyReply) {
  StartWithKovra(0, FreeLoopbackPort());
  const std::set<int> acknowledged = SendMails("settings", 3);
  ExpectIndexedOnce("settings", acknowledged);
  EXPECT_NE(ArchiverLog().find("Failed to connect to Kovra archive store query port"), std::string::npos)
      << ArchiverLog();
  EXPECT_TRUE(WaitFor([&] { return ReadTestFile(program.Path("kovra.cfg")).find("nicejob=0") != std::string::npos; }, 30))
      << ReadTestFile(program.Path("kovra.cfg")) << ArchiverLog();
}

// kovra's index port answers late: its answers are held back until every message was
// sent. A session that waited for kovra would get no answer to its data meanwhile (and
// swaks gives up after 20 s), nor would a GETSTATUS: every acknowledgement and every
// answer is the event that shows nobody waited, whatever the machine's load. Let through,
// the answers bring every message into the index once.
TEST_F(ArchiveHandOverProgramTest, KovraAnsweringLate) {
  DelayingTcpProxy proxy(program.IndexPort(), 0);
  ASSERT_TRUE(proxy.Start());
  StartWithKovra(proxy.Port());
  proxy.HoldAnswers(true);
  const std::set<int> acknowledged = SendWhileAskingAdmin("slow");
  proxy.HoldAnswers(false);
  ExpectIndexedOnce("slow", acknowledged);
}

// The archiver's Input folder takes no file (a file stands in its place and refuses them,
// as a full disk does): every message is acknowledged all the same, waits for its copy,
// and once the folder is back each is archived once. Meanwhile mail from a sender the
// archiver excludes goes on at once: each such message reaches the Queue store before
// the archiver has tried the waiting copies three more times (it tries every
// kArchiverCopyRetrySeconds), where it used to wait until a try was due; none of the
// waiting messages went on without its copy.
TEST_F(ArchiveHandOverProgramTest, MessagesWhoseCopyCannotBeWrittenWaitForItAndTheRestGoOn) {
  constexpr int kExcluded = 4;
  constexpr size_t kTries = 3;
  StartWithKovra(0, 0, "senderexclude=eve@example.org\r\n");
  const std::string input = program.Path("archive/input");
  const std::string away = program.Path("archive/input.away");
  ASSERT_TRUE(std::filesystem::is_directory(input));
  std::filesystem::rename(input, away);
  ASSERT_TRUE(WriteTestFile(input, "no folder"));
  const std::set<int> acknowledged = SendMails("blocked", kMailsPerState);
  EXPECT_EQ(acknowledged.size(), static_cast<size_t>(kMailsPerState));
  const auto failedCopies = [&] { return CountInArchiverLog("Couldn't archive email"); };
  EXPECT_TRUE(WaitFor([&] { return failedCopies() > 0; }, 60)) << ArchiverLog();

  for (int number = 0; number < kExcluded; number++) {
    const std::string subject = Subject("excluded", number);
    const size_t before = failedCopies();
    ASSERT_TRUE(Send("excluded", number, "eve@example.org"));
    bool queued = false;
    size_t tries = 0;
    // The Queue store is looked at first: a message found there went on before the
    // tries counted after it.
    EXPECT_TRUE(WaitFor([&] {
      queued = QueuedMessagesBySubject(program).count(subject) != 0;
      tries = failedCopies() - before;
      return queued || tries >= kTries;
    }, kHandOverIndexSeconds));
    EXPECT_TRUE(queued) << subject << " still waits after " << tries << " tries of the blocked copies";
  }
  for (const auto& [subject, message] : QueuedMessagesBySubject(program)) {
    EXPECT_NE(subject.rfind("blocked-", 0), 0U) << subject << " went on without its copy";
  }

  std::filesystem::remove(input);
  std::filesystem::rename(away, input);
  ExpectIndexedOnce("blocked", acknowledged);
  for (const auto& [subject, count] : IndexedSubjects()) EXPECT_NE(subject.rfind("excluded-", 0), 0U) << subject;
}

// kovra stopped for at least 30 s, and until every message was sent: everything is
// acknowledged while it is stopped, and what was archived meanwhile reaches it once it
// goes on.
TEST_F(ArchiveHandOverProgramTest, KovraStoppedForThirtySeconds) {
  StartWithKovra();
  const std::vector<int> kovra = KovraProcesses(program);
  ASSERT_FALSE(kovra.empty());
  for (int pid : kovra) kill(pid, SIGSTOP);
  const auto stopped = std::chrono::steady_clock::now();
  const std::set<int> acknowledged = SendWhileAskingAdmin("stopped");
  // The hand-over has a request waiting for the stopped kovra: the log says so.
  EXPECT_TRUE(WaitFor([&] { return CountInArchiverLog("Archiving waits for kovra") > 0; }, kKovraStoppedSeconds));
  // kovra goes on only once every message was sent, however long the sending took.
  std::this_thread::sleep_until(stopped + std::chrono::seconds(kKovraStoppedSeconds));
  for (int pid : kovra) kill(pid, SIGCONT);
  ExpectIndexedOnce("stopped", acknowledged);
  EXPECT_TRUE(WaitFor([&] { return CountInArchiverLog("Archiving resumes") > 0; }, 30)) << ArchiverLog();
  EXPECT_EQ(CountInArchiverLog("Archiving waits for kovra"), 1U) << ArchiverLog();
  EXPECT_EQ(CountInArchiverLog("Archiving resumes"), 1U) << ArchiverLog();
}

// kovra killed, and started again once the messages are in: they wait in the archiver's
// queue and reach the new kovra once.
TEST_F(ArchiveHandOverProgramTest, KovraKilledAndStartedAgain) {
  StartWithKovra();
  const std::vector<int> kovra = KovraProcesses(program);
  ASSERT_FALSE(kovra.empty());
  for (int pid : kovra) kill(pid, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return KovraProcesses(program).empty(); }, 30));
  const std::set<int> acknowledged = SendWhileAskingAdmin("killed");
  EXPECT_TRUE(WaitFor([&] { return CountInArchiverLog("Archiving waits for kovra") > 0; }, 30)) << ArchiverLog();
  const ProgramRun started = RunProgram({program.Path("kovra"), "-start"}, 120000);
  ASSERT_EQ(started.exitCode, 0) << started.output << started.errors;
  ExpectIndexedOnce("killed", acknowledged);
  EXPECT_TRUE(WaitFor([&] { return CountInArchiverLog("Archiving resumes") > 0; }, 30)) << ArchiverLog();
  EXPECT_EQ(CountInArchiverLog("Archiving waits for kovra"), 1U) << ArchiverLog();
}

// The mail server killed ten times while it takes and archives mail from two sessions;
// started again after each kill. kovra runs on throughout.
TEST_F(ArchiveHandOverProgramTest, EveryAcknowledgedMessageIsArchivedOnceAcrossKills) {
  constexpr int kKills = 10;
  // At least these message numbers are tried, and the sessions go on past them until at
  // least half as many are acknowledged and not held back: a slow start after each kill
  // (a sanitized build) costs numbers, since a failed message is never sent again (it
  // may have arrived all the same).
  constexpr int kMessages = 120;
  constexpr int kWanted = kMessages / 2;
  constexpr int kSendingSeconds = 600;
  StartWithKovra();
  std::mutex guard;
  std::set<int> acknowledged;
  std::atomic<int> next{0};
  std::atomic<int> acknowledgedCount{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int session = 0; session < 2; session++) {
    senders.emplace_back([&] {
      for (int number = next++; !stop; number = next++) {
        if (Send("run", number)) {
          std::lock_guard<std::mutex> lock(guard);
          acknowledged.insert(number);
          acknowledgedCount++;
        } else {
          // While the program is down every attempt fails at once; give the start time.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      }
    });
  }
  std::mt19937 random(119);
  std::set<int> heldBack;
  bool killed = true;
  for (int kill = 0; kill < kKills && killed && !HasFatalFailure(); kill++) {
    // Killed while messages are taken and archived: after some more were acknowledged.
    const int target = acknowledgedCount + 3;
    WaitFor([&] { return acknowledgedCount >= target; }, 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
    program.Signal(SIGKILL);
    ChildExit exit;
    killed = program.WaitForExit(&exit, 30000);
    EXPECT_TRUE(killed) << "the killed program did not end";
    if (killed) StartProgram();
    for (int number : NumberedMessagesIn(program.Path("emailerror"), "run")) heldBack.insert(number);
  }
  std::set<int> expected;
  const auto enough = [&] {
    std::lock_guard<std::mutex> lock(guard);
    expected.clear();
    std::set_difference(acknowledged.begin(), acknowledged.end(), heldBack.begin(), heldBack.end(),
                        std::inserter(expected, expected.end()));
    return next >= kMessages && expected.size() >= static_cast<size_t>(kWanted);
  };
  const bool sent = killed && !HasFatalFailure() && WaitFor(enough, kSendingSeconds);
  stop = true;
  for (std::thread& sender : senders) sender.join();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(killed);
  enough();
  EXPECT_TRUE(sent) << expected.size() << " of " << next << " messages acknowledged in " << kSendingSeconds << " s";
  ExpectIndexedOnce("run", expected);
  // Nothing else came into the archive, and nothing twice.
  for (const auto& [subject, count] : IndexedSubjects()) {
    EXPECT_EQ(subject.rfind("run-", 0), 0U) << subject;
    EXPECT_EQ(count, 1) << subject;
  }
  if (!heldBack.empty()) std::printf("Held back in the Error store by a start after a kill: %zu\n", heldBack.size());
}

}  // namespace
