// Mail passing the running mail server is archived into the real kovra beside it: the
// archiver installs and starts kovra from the program folder, every e-mail swaks sends
// is indexed once, EXPORTQUERYLIST lists each, EXPORTGETEMAIL gives each message as the
// pipeline stored it (byte for byte), EXPORT writes .eml files that Python's email
// package reads and a ZIP file that unzip -t accepts, and the admin endpoint answers
// GETSTATUS while archive requests are under way; EXPORTSEND delivers archived e-mails
// again, to Postfix's smtp-sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/program_queue.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/message/testing/smtp_sink.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/text_scan.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/proc_net_tables.h"
#include "shared/platform/service_manager.h"
#include "shared/storage/objects/object_factory.h"
#include "shared/stores/email_store.h"
#include "shared/web/admin/service_client.h"
#include "shared/platform/testing/fallback_services.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMails = 25;
constexpr int32_t kIndexTimeoutMs = 120000;

// The messages of the "result" rows of a query reply, by their "ref".
std::vector<std::string> ReferencesOf(const std::string& reply) {
  std::vector<std::string> references;
  for (const std::string& result : StartTags(reply, "result")) {
    const std::string ref = TagAttribute(result, "ref");
    if (!ref.empty() && ref.find_first_not_of("0123456789") == std::string::npos) references.push_back(ref);
  }
  return references;
}

// Connections to kovra's query port that the kernel has accepted for it (kovra, stopped,
// does not take them): queries the archiver has sent and that wait for their answer.
int WaitingQueryConnections(int queryPort) {
  std::vector<ProcNetEndpoint> rows;
  if (!ReadProcNetTable(kProcRoot, ProcNetProtocol::kTcp, &rows)) return 0;
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [queryPort](const ProcNetEndpoint& row) {
    return row.localPort == queryPort && row.state == kTcpStateEstablished;
  }));
}

class MailServerArchiveProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    const std::string failure = PlaceKovraBeside(program, QZV_KOVRA_PATH, &kovraAdminPort);
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                              "[SMTPServer]\nport=" + std::to_string(program.SMTPPort()) + "\nsslport=" +
                                  std::to_string(program.SMTPTlsPort()) + "\ndomains=site.example\n"
                                  "[SMTPSender]\nmainswitch=no\n" +
                                  ArchiverSettings(program, kovraAdminPort, "nice=1\r\n") + "[Service]\nport=" +
                                  std::to_string(program.AdminPort()) + "\nhost=127.0.0.1\n"));
  }
  void TearDown() override {
    for (int pid : StopProgramAndKovra(program)) ADD_FAILURE() << "kovra " << pid << " was left running";
  }

  int32_t Admin(const char* action, const std::string& query, const std::string& body, std::string& reply) {
    return ProgramAdminAction(program, action, query, body, reply);
  }

  // The messages of the Queue store (where the pipeline left every e-mail) as they leave
  // the server, by subject.
  std::map<std::string, std::string> QueuedMessages() { return QueuedMessagesBySubject(program); }

  // Waits until kovra's indexer has started.
  bool WaitForIndexer() {
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadTestFile(program.Path("logs/Indexer.log")).find("Started Indexer") == std::string::npos &&
           std::chrono::steady_clock::now() < ready) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ReadTestFile(program.Path("logs/Indexer.log")).find("Started Indexer") != std::string::npos;
  }

  // The references EXPORTQUERYLIST lists once at least `count` e-mails are indexed.
  std::vector<std::string> WaitForReferences(size_t count, std::string& reply) {
    std::vector<std::string> references;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIndexTimeoutMs);
    for (int poll = 0; std::chrono::steady_clock::now() < deadline; poll++) {
      if (Admin("EXPORTQUERYLIST", "&count=" + std::to_string(1000 + poll) + "&datemin=2000-01-01", "", reply) ==
          200) {
        references = ReferencesOf(reply);
        if (references.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return references;
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  int kovraAdminPort = 0;
};

TEST_F(MailServerArchiveProgramTest, MailPassingTheServerIsArchivedSearchedFetchedAndExported) {
  UseFallbackServices();
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  // The archiver started kovra; mail archived while kovra's indexer still starts waits
  // for the archiver's next configuration, so the mail goes once kovra is ready.
  ASSERT_TRUE(WaitForIndexer());
  for (int number = 0; number < kMails; number++) {
    const ProgramRun sent =
        RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
                    "client.example", "--from", "ann@example.org", "--to", "bob@site.example", "--header",
                    "Subject: Archived " + std::to_string(number), "--body", "Body of mail " + std::to_string(number),
                    "--timeout", "20"},
                   60000);
    ASSERT_EQ(sent.exitCode, 0) << sent.output << sent.errors;
  }

  // Every e-mail is indexed once: the query lists kMails distinct references.
  std::string reply;
  std::vector<std::string> references;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIndexTimeoutMs);
  // kovra keeps a search's reply for a while under its request line: each poll asks
  // for another page length, so that it is a search of its own.
  for (int poll = 0; std::chrono::steady_clock::now() < deadline; poll++) {
    std::string status;
    ASSERT_EQ(Admin("GETSTATUS", "", "", status), 200);
    if (Admin("EXPORTQUERYLIST", "&count=" + std::to_string(1000 + poll) + "&datemin=2000-01-01", "", reply) ==
        200) {
      references = ReferencesOf(reply);
      if (references.size() >= static_cast<size_t>(kMails)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(references.size(), static_cast<size_t>(kMails))
      << reply << ReadTestFile(program.Path("logs/Indexer.log")) << ReadTestFile(program.Path("logs/Archiver.log"));
  std::vector<std::string> unique = references;
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::unique(unique.begin(), unique.end()) - unique.begin(), kMails);

  // The admin endpoint answers while a query is under way: with kovra stopped, the query
  // that reached it cannot end before GETSTATUS has its answer, however slow the machine.
  const std::vector<int> kovra = KovraProcesses(program);
  ASSERT_FALSE(kovra.empty());
  for (int pid : kovra) kill(pid, SIGSTOP);
  std::atomic<bool> queryAnswered{false};
  std::string queried;
  int32_t queryStatus = 0;
  std::thread query([&] {
    queryStatus = Admin("EXPORTQUERYLIST", "&count=999&datemin=2000-01-01", "", queried);
    queryAnswered = true;
  });
  const bool queryReachedKovra = WaitFor([&] { return WaitingQueryConnections(program.QueryPort()) > 0; }, 60000);
  std::string status;
  const int32_t statusCode = queryReachedKovra ? Admin("GETSTATUS", "", "", status) : 0;
  const bool queryStillWaiting = !queryAnswered && WaitingQueryConnections(program.QueryPort()) > 0;
  for (int pid : kovra) kill(pid, SIGCONT);
  query.join();
  EXPECT_TRUE(queryReachedKovra);
  EXPECT_EQ(statusCode, 200);
  EXPECT_TRUE(queryStillWaiting) << "GETSTATUS was answered only once the query had ended";
  EXPECT_EQ(queryStatus, 200);
  EXPECT_EQ(ReferencesOf(queried).size(), static_cast<size_t>(kMails)) << queried;

  // Each fetched message is the one the pipeline stored, byte for byte.
  const std::map<std::string, std::string> stored = QueuedMessages();
  ASSERT_EQ(stored.size(), static_cast<size_t>(kMails));
  for (const std::string& reference : references) {
    std::string record;
    ASSERT_EQ(Admin("EXPORTGETEMAIL", "&ref=" + reference, "", record), 200);
    ASSERT_GT(record.size(), 26U);
    const std::string message = record.substr(26, std::stoul(record.substr(16, 10)));
    const size_t subjectAt = message.find("Subject: ");
    ASSERT_NE(subjectAt, std::string::npos) << message;
    const std::string subject = message.substr(subjectAt + 9, message.find("\r\n", subjectAt) - subjectAt - 9);
    const auto found = stored.find(subject);
    ASSERT_NE(found, stored.end()) << subject;
    EXPECT_EQ(message, found->second) << subject;
  }

  // Exports: .eml files Python's email package reads, and a ZIP file unzip accepts.
  std::string body;
  for (const std::string& reference : references) body += reference + "\n";
  // The export thread writes to the archiver's own log.
  const auto exportDone = [&](const std::string& text, size_t times) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      const std::string log = ReadTestFile(program.Path("logs/Archiver.log"));
      size_t count = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
      if (count >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  ASSERT_EQ(Admin("EXPORT", "&path=mime&format=MIME", body, reply), 200);
  EXPECT_NE(reply.find("Exporting emails in background"), std::string::npos) << reply;
  ASSERT_TRUE(exportDone("Export of " + std::to_string(kMails) + " items complete", 1))
      << ReadTestFile(program.Path("logs/Archiver.log"));
  size_t parsed = 0;
  for (const auto& entry : fs::directory_iterator(program.Path("export/mime"))) {
    const ProgramRun read = RunProgram({"python3", "-c",
                                        "import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
                                        "print(m['Subject'])",
                                        entry.path().string()},
                                       60000);
    if (read.output.rfind("Archived ", 0) == 0) parsed++;
  }
  EXPECT_EQ(parsed, static_cast<size_t>(kMails));
  ASSERT_EQ(Admin("EXPORT", "&output=zip&zipfile=all&format=Text", body, reply), 200);
  ASSERT_TRUE(exportDone("Export of " + std::to_string(kMails) + " items complete", 2))
      << ReadTestFile(program.Path("logs/Archiver.log"));
  const ProgramRun tested = RunProgram({"unzip", "-t", program.Path("export/all.zip")}, 60000);
  EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;
  EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
}

TEST_F(MailServerArchiveProgramTest, ExportSendDeliversArchivedMailToSmtpSink) {
  UseFallbackServices();
  ScopedTestFolder stage;
  SmtpSink sink(stage);
  ASSERT_TRUE(WaitFor([&] { return sink.Started(); }, 10000)) << "smtp-sink did not start";
  // Mail for the local domain leaves through a route to the sink.
  std::string settings = ReadTestFile(program.Path("brindlowtarlen.cfg"));
  settings.replace(settings.find("[SMTPSender]\nmainswitch=no\n"), std::string("[SMTPSender]\nmainswitch=no\n").size(),
                   "[SMTPSender]\ndomainroutes=site.example:127.0.0.1:" + std::to_string(sink.Port()) + "\n");
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  ASSERT_TRUE(WaitForIndexer());
  constexpr int kSent = 3;
  for (int number = 0; number < kSent; number++) {
    const ProgramRun sent =
        RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()), "--helo",
                    "client.example", "--from", "ann@example.org", "--to", "bob@site.example", "--header",
                    "Subject: Resent " + std::to_string(number), "--body", "Body of mail " + std::to_string(number),
                    "--timeout", "20"},
                   60000);
    ASSERT_EQ(sent.exitCode, 0) << sent.output << sent.errors;
  }
  std::string reply;
  const std::vector<std::string> references = WaitForReferences(kSent, reply);
  ASSERT_EQ(references.size(), static_cast<size_t>(kSent)) << reply;
  std::string body;
  for (const std::string& reference : references) body += reference + "\n";
  ASSERT_EQ(Admin("EXPORTSEND", "", body, reply), 200) << reply;
  // The sink holds each e-mail twice: as first delivered, and resent from the archive.
  const auto resent = [&] {
    size_t count = 0;
    for (const std::string& dump : sink.Dumps()) count += dump.find("Subject: [Archived] Resent ") != std::string::npos;
    return count;
  };
  EXPECT_TRUE(WaitFor([&] { return resent() == static_cast<size_t>(kSent); }, 60000))
      << resent() << " resent\n" << ReadTestFile(program.Path("logs/Archiver.log"))
      << ReadTestFile(program.Path("logs/SMTP Relay.log"));
  for (int number = 0; number < kSent; number++) {
    size_t copies = 0;
    for (const std::string& dump : sink.Dumps()) {
      copies += dump.find("Body of mail " + std::to_string(number)) != std::string::npos;
    }
    EXPECT_EQ(copies, 2U) << number;
  }
}

}  // namespace
