// Tests of the archiver against a recording stand-in of the archive index service's ports,
// over real store folders and the shipped schema: which e-mails the process archives, the
// hand-over thread's flushes in batches of 512, files sent again while the service starts
// and kept while it refuses them until the next configuration, the back-pressure of
// imports, the query path, the emlget reply as a store record, and the admin verbs
// (fetch, resend, forward, export to a folder and a ZIP file, statistics).
#include "mailserver/archive/archiver.h"
#include "mailserver/archive/import/pst_scan_importer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/app/archive_client/archive_http_client.h"
#include "mailserver/app/archive_client/testing/archive_port_peer.h"
#include "mailserver/app/email_processor.h"
#include "mailserver/archive/archive_export_thread.h"
#include "mailserver/archive/archive_hand_over.h"
#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/import/mailbox_importer.h"
#include "mailserver/archive/journal_report.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/application/exchange_iis_integration.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"
#include "shared/web/archive/archive_client_key.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/client/http_client.h"
#include "shared/web/http/http_request.h"

namespace {

namespace fs = std::filesystem;

size_t FilesIn(const std::string& folder) {
  std::error_code error;
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder, error)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

void WriteTestFileWithFolders(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(WriteTestFile(path, content));
  // Older than the moment the importer walks the folder.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& extra = "") {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n" + extra +
         "Date: Thu, 01 Jan 2026 10:00:00 +0000\r\nMessage-ID: <m@site.example>\r\n\r\nHello.\r\n";
}

// An emlget reply of the archive index service.
std::string EmlgetReply(const std::string& message, const std::string& rcpt = "bob@site.example") {
  return "<?xml version=\"1.0\"?><response status=\"success\"><result ref=\"7\" from=\"ann@outside.example\" "
         "to=\"x@y.example\" rcpt=\"" + rcpt + "\"><![CDATA[" + message + "]]></result></response>";
}

class ArchiverTest : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    ASSERT_TRUE(current.IsChanged());
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    ASSERT_NE(peer.Start(), 0) << peer.Failure();
    in = OpenStore("", "In", 0);
    process = OpenStore("", "Process", 0);
    queue = OpenStore("", "Queue", 0);
    processor.SetStores(in.get(), process.get(), queue.get());
    processor.SetDirectDestination(queue.get());
    archiver.SetProcessor(&processor);
    processor.AddProcess(&archiver);
    // A service that takes nothing is asked again soon.
    archiver.GetHandOver()->SetPauses(20, 40);
    fs::create_directories(root.Join("logs"));
    archiver.ResetLog();
  }

  void Configure(const std::string& settings) {
    const std::string port = std::to_string(peer.Port());
    const std::string text = "[SMTPServer]\ndomains=site.example\n[Administrator]\nemailaddresslist=admin@site.example\n"
                             "[Archiver]\nlocation=local\narchivestoreport=1\narchivestoreindexport=" + port +
                             "\narchivestorequeryport=" + port + "\nnice=1\nexportroot=" + root.Join("export") +
                             "\n" + settings + "\n";
    CConfig config;
    config.SetText(text.c_str());
    processor.Configure(config, schema.root.get(), nullptr);
    ASSERT_EQ(archiver.Configure(config, schema.root.get(), nullptr), 1);
  }

  std::unique_ptr<CEmail> InProcess(const std::string& message, const char* sender, const char* recipient,
                                    const std::string& id) {
    auto email = std::make_unique<CEmail>();
    email->SetId(id.c_str());
    email->SetSender(sender);
    email->AddRecipient(recipient);
    AttachTestMessage(*email, message);
    EXPECT_EQ(process->AddEmail(email.get()), 0);
    return email;
  }

  // Drives the main loop's part (the archiver's HTTP client, which also applies the
  // hand-over's replies) until the peer saw `count` requests and all is quiet.
  bool RunUntilRequests(size_t count) {
    const bool done = RunUntilSettled([&] { return peer.Requests().size() >= count; });
    if (!done) ADD_FAILURE() << peer.Requests().size() << " requests seen";
    return done;
  }
  bool RunUntilSettled(const std::function<bool()>& also) {
    CArchiveHTTPClient* http = static_cast<CArchiveHTTPClient*>(archiver.GetHTTPClient());
    return RunUntil({http}, [&] {
      return also() && archiver.GetHandOver()->IsIdle() && !http->HasWork() && !http->HasHandedJobs();
    }, 30000);
  }
  size_t CountInLog(const std::string& text) {
    archiver.GetLog()->Flush(true);
    const std::string log = ReadTestFile(root.Join("logs/Archiver.log"));
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
    return count;
  }

  // The "add" requests seen.
  size_t AddRequests() {
    size_t count = 0;
    for (const std::string& line : peer.Requests()) count += line.find("action=add") != std::string::npos ? 1 : 0;
    return count;
  }

  // The "file=" entries of every request seen.
  std::vector<std::string> QueuedFiles() {
    std::vector<std::string> files;
    for (const std::string& line : peer.Requests()) {
      for (size_t at = line.find(" file="); at != std::string::npos; at = line.find(" file=", at + 1)) {
        const size_t end = line.find(' ', at + 1);
        files.push_back(line.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
      }
    }
    return files;
  }

  // Runs an admin verb with a request of that query and body; result and reply text, the
  // background task (when the verb answers through one) waited for and finished.
  int32_t Verb(const char* action, const std::string& query, const std::string& body, CStr& text) {
    const std::string raw = "POST /service?action=" + std::string(action) + query + " HTTP/1.1\r\nHost: x\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    requestText.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request.Load(0, "127.0.0.1", static_cast<int32_t>(raw.size() - body.size()), &requestText, nullptr);
    CServiceReply reply;
    int32_t result = archiver.HandleReplyCommand(action, 1, &request, reply);
    if (result == kServiceResultMethodNotFound) result = archiver.HandleCommand(action, 1, &request, reply.text);
    if (reply.HasDeferred()) {
      std::unique_ptr<CDeferredServiceReply> deferred = reply.TakeDeferred();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!deferred->IsDone() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(deferred->IsDone());
      result = deferred->Finish(reply.text);
    }
    text.TakeBuffer(reply.text);
    return result;
  }

  std::vector<std::unique_ptr<CEmail>> Emails(CEmailStore& store) {
    std::vector<std::unique_ptr<CEmail>> out;
    for (auto email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) out.push_back(std::move(email));
    return out;
  }

  ScopedCurrentFolder current{root.Path()};
  CXMLDocument schema;
  ArchivePortPeer peer;
  std::unique_ptr<CEmailStore> in, process, queue;
  CEmailProcessor processor;
  CArchiver archiver;
  CStr requestText;
  CHTTPRequest request;
};

TEST_F(ArchiverTest, ProcessArchivesWhatTheSwitchesAndRestrictionsChoose) {
  struct Row {
    std::string settings;
    std::string from;
    const char* recipient;
    std::string subject;
    bool systemMail;
    bool archived;
    bool passesOn;
  };
  const std::string outbound = "ann@site.example";
  const std::string inbound = "eve@outside.example";
  const std::vector<Row> rows = {
      {"enablesmtp=no", outbound, "x@outside.example", "Figures", false, false, true},
      // Only outbound by default: an inbound e-mail passes unarchived ...
      {"enablesmtp=yes", inbound, "bob@site.example", "Figures", false, false, true},
      // ... an outbound one is archived and queued with the service at once.
      {"enablesmtp=yes", outbound, "x@outside.example", "Figures", false, true, true},
      {"enablesmtp=yes\nenablesmtpinbound=yes", inbound, "bob@site.example", "Figures", false, true, true},
      {"enablesmtp=yes\nenablesmtpinternal=yes", outbound, "bob@site.example", "Figures", false, true, true},
      // Mail made inside the system, bounces and auto-replies are never archived.
      {"enablesmtp=yes\nenablesmtpinbound=yes", inbound, "bob@site.example", "Figures", true, false, true},
      {"enablesmtp=yes\nenablesmtpinbound=yes", "mailer-daemon@outside.example", "bob@site.example",
       "Undelivered Mail Returned to Sender", false, false, true},
      {"enablesmtp=yes\nenablesmtpinbound=yes", inbound, "bob@site.example", "Out of Office: away", false, false,
       true},
      {"enablesmtp=yes\nsenderexclude=ann@site.example", outbound, "x@outside.example", "Figures", false, false, true},
      // Deleted once archived.
      {"enablesmtp=yes\nblackholesmtp=yes", outbound, "x@outside.example", "Figures", false, true, false},
  };
  // The stand-in takes each file as the service does: moves it away (here: deletes it).
  peer.SetTakeFiles(true);
  int number = 0;
  size_t archivedSoFar = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings + " from " + row.from);
    Configure(row.settings);
    const std::string id = "m" + std::to_string(number++);
    std::unique_ptr<CEmail> email =
        InProcess(Message(row.from, row.recipient, row.subject), row.from.c_str(), row.recipient, id);
    if (row.systemMail) email->SetProperty(kSystemTypeProperty, "archive");
    CEmail* given = email.release();
    CEmail* result = archiver.Process(process.get(), given);
    EXPECT_EQ(result != nullptr, row.passesOn);
    delete result;
    if (row.archived) archivedSoFar++;
    // The hand-over thread moves each copy on into the Queue store and sends it.
    std::vector<std::string> files;
    ASSERT_TRUE(RunUntilSettled([&] {
      files = QueuedFiles();
      std::sort(files.begin(), files.end());
      files.erase(std::unique(files.begin(), files.end()), files.end());
      return files.size() >= archivedSoFar;
    }));
    EXPECT_EQ(files.size(), archivedSoFar);
    for (const std::string& path : files) EXPECT_EQ(path.rfind(root.Join("archive/queue/"), 0), 0U) << path;
    EXPECT_EQ(FilesIn(root.Join("archive/queue")), 0U);
    EXPECT_EQ(FilesIn(root.Join("archive/input")), 0U);
  }
  // The blackholed e-mail left the Process store; every other one is still there.
  EXPECT_EQ(FilesIn(root.Join("Process")), rows.size() - 1);
  // Each e-mail taken counted once, on the service's reply.
  EXPECT_EQ(CountInLog("Added 1 to index queue"), archivedSoFar);
  // The marker file of SMTP archiving, written once.
  EXPECT_EQ(ReadTestFile(root.Join("archive/smtpproxy.stat")), "V1.0");
}

// An Exchange journal report is archived as the message it reports, with the envelope
// its text names.
TEST_F(ArchiverTest, AJournalReportIsArchivedAsTheReportedMessage) {
  peer.SetTakeFiles(false);
  peer.SetReply("<?xml version=\"1.0\"?><response status=\"success\">Initializing</response>");
  Configure("enablesmtp=yes\nenablesmtpinbound=yes");
  const std::string reported = Message("eve@outside.example", "bob@site.example", "Reported");
  const std::string report =
      "From: journal@site.example\r\nTo: bob@site.example\r\nSubject: Journal\r\nX-MS-Journal-Report:\r\n"
      "Content-Identifer: ExJournalReport\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "Sender: eve@outside.example\r\nMessage-ID: <orig@outside.example>\r\n"
      "Recipient: bob@site.example\r\nRecipient: carol@site.example\r\n"
      "--b\r\nContent-Type: message/rfc822\r\n\r\n" + reported + "--b--\r\n";
  std::unique_ptr<CEmail> email = InProcess(report, "journal@outside.example", "bob@site.example", "j1");
  EXPECT_TRUE(IsJournalReport(*email));
  CEmail* result = archiver.Process(process.get(), email.release());
  ASSERT_NE(result, nullptr);
  delete result;
  // The archived record is the reported message; its copy in the Process store is gone.
  ASSERT_TRUE(RunUntil({archiver.GetHTTPClient()}, [&] { return FilesIn(root.Join("archive/queue")) == 1; }, 30000));
  std::vector<std::unique_ptr<CEmail>> archived = Emails(*archiver.GetQueueStore());
  ASSERT_EQ(archived.size(), 1U);
  EXPECT_STREQ(archived[0]->GetSubject(), "Reported");
  EXPECT_STREQ(archived[0]->GetSenderAddress(), "eve@outside.example");
  EXPECT_STREQ(archived[0]->GetMessageId(), "orig@outside.example");
  // Each recipient line of the report is a recipient of its own.
  ASSERT_EQ(archived[0]->GetRecipientCount(), 2);
  EXPECT_STREQ(archived[0]->GetRecipient(0), "bob@site.example");
  EXPECT_STREQ(archived[0]->GetRecipient(1), "carol@site.example");
  EXPECT_EQ(FilesIn(root.Join("Process")), 1U);
}

// While the Input folder takes no copy (a file stands in its place, as a full disk refuses
// them), only the e-mails the archiver would copy wait in the In store; a journal report
// waits too, since the message it carries decides. The rest go on at once.
TEST_F(ArchiverTest, AfterAFailedCopyOnlyTheEmailsToBeCopiedWait) {
  Configure("enablesmtp=yes\nsenderexclude=eve@site.example");
  const std::string input = root.Join("archive/input");
  fs::remove_all(input);
  ASSERT_TRUE(WriteTestFile(input, "no folder"));
  std::unique_ptr<CEmail> first =
      InProcess(Message("ann@site.example", "x@outside.example", "First"), "ann@site.example", "x@outside.example", "f1");
  CEmail* result = archiver.Process(process.get(), first.release());
  ASSERT_NE(result, nullptr);
  delete result;
  EXPECT_TRUE(archiver.TakeDeferral());
  ASSERT_GT(archiver.copyRetryTime, 0);
  // However long this test takes, the hold is still on.
  archiver.copyRetryTime = ReadSystemClock() + 3600;

  const std::string journal =
      "X-MS-Journal-Report:\r\nContent-Identifer: ExJournalReport\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nSender: ann@site.example\r\n--b\r\n"
      "Content-Type: message/rfc822\r\n\r\n" + Message("ann@site.example", "x@outside.example", "Reported") + "--b--\r\n";
  struct Row {
    const char* what;
    std::string from;
    const char* to;
    std::string subject;
    std::string extra;
    int32_t ready;
  };
  const std::vector<Row> rows = {
      {"an e-mail to be copied", "ann@site.example", "x@outside.example", "Second", "", 0},
      {"an excluded sender's", "eve@site.example", "x@outside.example", "Figures", "", 1},
      {"an inbound one, not archived as set", "carol@outside.example", "bob@site.example", "Figures", "", 1},
      {"an auto-reply", "ann@site.example", "x@outside.example", "Out of Office: away", "", 1},
      {"a journal report from the excluded sender", "eve@site.example", "x@outside.example", "Journal", journal, 0},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string text = row.extra.empty() ? Message(row.from, row.to, row.subject)
                                               : "From: " + row.from + "\r\nTo: " + row.to + "\r\nSubject: " +
                                                     row.subject + "\r\n" + row.extra;
    std::unique_ptr<CEmail> email = InProcess(text, row.from.c_str(), row.to, "r" + std::to_string(number++));
    EXPECT_EQ(archiver.IsReadyFor(*email), row.ready);
  }
  archiver.copyRetryTime = ReadSystemClock();
  EXPECT_EQ(archiver.IsReadyFor(*InProcess(Message("ann@site.example", "x@outside.example", "Third"),
                                           "ann@site.example", "x@outside.example", "t1")),
            1);
}

// A flush moves at most 512 e-mails, and a request carries at most 512 files. What a
// starting service did not take is sent again once it takes files; what it refused stays
// in the Queue folder until the next configuration sends it again.
TEST_F(ArchiverTest, FlushesMoveAtMost512AndWhatTheServiceDidNotTakeGoesAgain) {
  const std::string starting = "<?xml version=\"1.0\"?><response status=\"success\">Initializing</response>";
  peer.SetReply(starting);
  Configure("enablesmtp=yes");
  // The configuration's own flush is over before the e-mails come.
  ASSERT_TRUE(RunUntilSettled([] { return true; }));
  for (int number = 0; number < 600; number++) {
    auto email = MakeTestEmail("i" + std::to_string(number), "ann@site.example", {"x@outside.example"});
    ASSERT_EQ(archiver.GetInputStore()->AddEmail(email.get()), 0);
  }
  EXPECT_EQ(archiver.FlushInputStore(nullptr), 1);
  EXPECT_EQ(FilesIn(root.Join("archive/queue")), 512U);
  EXPECT_EQ(FilesIn(root.Join("archive/input")), 88U);
  // Asked again and again while it starts, 512 files to a request, nothing lost.
  CHTTPClient* http = archiver.GetHTTPClient();
  ASSERT_TRUE(RunUntil({http}, [&] { return AddRequests() >= 3 && archiver.storeReady == 0; }, 30000));
  EXPECT_TRUE(archiver.GetHandOver()->IsWaitingForKovra());
  EXPECT_EQ(archiver.storeReady, 0);
  EXPECT_EQ(CountInLog("Archiving waits for kovra (kovra is starting)"), 1U);
  EXPECT_EQ(archiver.FlushInputStore(nullptr), 1);
  EXPECT_EQ(FilesIn(root.Join("archive/input")), 0U);
  for (const std::string& request : peer.Requests()) {
    size_t files = 0;
    for (size_t at = request.find(" file="); at != std::string::npos; at = request.find(" file=", at + 1)) files++;
    EXPECT_LE(files, 512U);
  }
  EXPECT_EQ(QueuedFiles().size() % 512, 0U) << "the first requests are whole batches";

  // Ready: it takes every file, and the log says archiving goes on.
  peer.SetTakeFiles(true);
  peer.SetReply("<?xml version=\"1.0\"?><response status=\"success\" queue=\"0\">OK</response>");
  ASSERT_TRUE(RunUntilSettled([&] { return FilesIn(root.Join("archive/queue")) == 0; }));
  std::vector<std::string> files = QueuedFiles();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(std::unique(files.begin(), files.end()) - files.begin(), 600);
  EXPECT_EQ(CountInLog("Archiving resumes"), 1U);
  EXPECT_FALSE(archiver.GetHandOver()->IsWaitingForKovra());
  EXPECT_EQ(archiver.storeReady, 1);
  // Each add names the mail server by its key, by which kovra keeps it a place.
  std::string key;
  ASSERT_TRUE(LoadArchiveClientKey(kArchiveClientKeyFile, key));
  const std::vector<std::string> requests = peer.Requests();
  const std::vector<std::string> keys = peer.Keys();
  ASSERT_EQ(keys.size(), requests.size());
  for (size_t at = 0; at < requests.size(); at++) {
    if (requests[at].find("action=add") != std::string::npos) EXPECT_EQ(keys[at], key) << requests[at];
  }

  // Refused: kept, not sent again, until the next configuration.
  peer.SetTakeFiles(false);
  peer.SetReply("<?xml version=\"1.0\"?><response status=\"error\">Failed to add</response>");
  for (int number = 0; number < 3; number++) {
    auto email = MakeTestEmail("r" + std::to_string(number), "ann@site.example", {"x@outside.example"});
    ASSERT_EQ(archiver.GetInputStore()->AddEmail(email.get()), 0);
  }
  const size_t before = AddRequests();
  EXPECT_EQ(archiver.FlushInputStore(nullptr), 1);
  ASSERT_TRUE(RunUntilSettled([&] { return AddRequests() >= before + 1; }));
  EXPECT_EQ(AddRequests(), before + 1);
  EXPECT_EQ(FilesIn(root.Join("archive/queue")), 3U);
  peer.SetTakeFiles(true);
  peer.SetReply("<?xml version=\"1.0\"?><response status=\"success\" queue=\"0\">OK</response>");
  Configure("enablesmtp=yes");
  ASSERT_TRUE(RunUntilSettled([&] { return FilesIn(root.Join("archive/queue")) == 0; }));
  EXPECT_EQ(AddRequests(), before + 2);
}

// kovra away while far more than the bound is handed on (an importer's flushes): memory
// holds at most the bound and the batch under way, the rest stays in the Queue folder,
// and once kovra takes files again every one of them reaches it.
TEST_F(ArchiverTest, WhileKovraIsAwayMemoryHoldsAtMostTheBoundAndTheRestIsTakenUpFromDisk) {
  constexpr int kFiles = static_cast<int>(kArchiveHandOverPathLimit) + 2 * kArchiverFlushBatch;
  peer.SetReply("<?xml version=\"1.0\"?><response status=\"success\">Initializing</response>");
  Configure("enablesmtp=yes");
  ASSERT_TRUE(RunUntilSettled([] { return true; }));
  CSZList batch;
  size_t mostHeld = 0;
  for (int number = 0; number < kFiles; number++) {
    const std::string path = root.Join("archive/queue/b" + std::to_string(number) + ".qzml");
    ASSERT_TRUE(WriteTestFile(path, "record"));
    batch.Add(path.c_str());
    if (batch.GetCount() < kArchiverFlushBatch) continue;
    archiver.QueueBatch(batch);
    batch.DeleteAll();
    mostHeld = std::max(mostHeld, archiver.GetHandOver()->HeldPaths());
  }
  EXPECT_LE(mostHeld, kArchiveHandOverPathLimit + kArchiverFlushBatch);
  EXPECT_TRUE(archiver.GetHandOver()->IsWaitingForKovra());

  peer.SetTakeFiles(true);
  peer.SetReply("<?xml version=\"1.0\"?><response status=\"success\" queue=\"0\">OK</response>");
  ASSERT_TRUE(RunUntilSettled([&] { return FilesIn(root.Join("archive/queue")) == 0; }));
  std::vector<std::string> files = QueuedFiles();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(std::unique(files.begin(), files.end()) - files.begin(), kFiles);
  EXPECT_EQ(CountInLog("Archiving waits for kovra"), 1U);
  EXPECT_EQ(CountInLog("Archiving resumes"), 1U);
}

// kovra took a batch but its answer was lost (the connection closed without one), the
// files moved away before the end of the request or only after it: they are counted
// once, not named to kovra again, and kovra counts as there.
TEST_F(ArchiverTest, FilesTakenByARequestWhoseAnswerWasLostAreNotSentAgain) {
  peer.SetReply("<?xml version=\"1.0\"?><response status=\"success\" queue=\"0\">OK</response>");
  Configure("enablesmtp=yes");
  ASSERT_TRUE(RunUntilSettled([] { return true; }));
  // Long enough a pause for the files to go while the hand-over waits to send again.
  archiver.GetHandOver()->SetPauses(3000, 3000);
  for (const bool takenLate : {false, true}) {
    SCOPED_TRACE(takenLate ? "taken after the request ended" : "taken with the request");
    const size_t before = AddRequests();
    const size_t added = CountInLog("Added 3 to index queue");
    peer.SetTakeFiles(!takenLate);
    peer.DropNextAnswer();
    for (int number = 0; number < 3; number++) {
      auto email = MakeTestEmail("lost" + std::to_string(takenLate) + std::to_string(number), "ann@site.example",
                                 {"x@outside.example"});
      ASSERT_EQ(archiver.GetInputStore()->AddEmail(email.get()), 0);
    }
    EXPECT_EQ(archiver.FlushInputStore(nullptr), 1);
    if (takenLate) {
      CHTTPClient* http = archiver.GetHTTPClient();
      ASSERT_TRUE(RunUntil({http}, [&] { return archiver.GetHandOver()->IsWaitingForKovra(); }, 30000));
      for (const auto& file : fs::directory_iterator(root.Join("archive/queue"))) fs::remove(file.path());
    }
    ASSERT_TRUE(RunUntilSettled([&] { return CountInLog("Added 3 to index queue") > added; }));
    EXPECT_EQ(FilesIn(root.Join("archive/queue")), 0U);
    EXPECT_EQ(AddRequests(), before + 1);
    EXPECT_EQ(CountInLog("Added 3 to index queue"), added + 1);
    EXPECT_FALSE(archiver.GetHandOver()->IsWaitingForKovra());
    EXPECT_EQ(CountInLog("Archiving waits for kovra"), CountInLog("Archiving resumes"));
  }
}

TEST_F(ArchiverTest, ImportsWaitWhileTheServiceIsBehindAndStatusIsAskedEvery600Seconds) {
  Configure("enablesmtp=yes");
  const size_t before = peer.Requests().size();
  archiver.storeReady = 1;
  archiver.queueLength = 10;
  archiver.diskSpace = 1000000;
  EXPECT_EQ(archiver.IsReadyForImport(), 1);
  archiver.queueLength = 2048;
  archiver.lastStatusTime = ReadSystemClock();
  EXPECT_EQ(archiver.IsReadyForImport(), 0);
  archiver.queueLength = 0;
  archiver.diskSpace = 100;  // KB: too little room
  EXPECT_EQ(archiver.IsReadyForImport(), 0);
  EXPECT_FALSE(archiver.GetHTTPClient()->HasWork());
  archiver.lastStatusTime = ReadSystemClock() - 601;
  EXPECT_EQ(archiver.IsReadyForImport(), 0);
  ASSERT_TRUE(RunUntilRequests(before + 1));
  EXPECT_EQ(peer.Requests().back(), "GET /?action=getstatistics");
  // The reply of the stand-in (queue 1, diskspace 100 KB) was taken.
  EXPECT_EQ(archiver.queueLength, 1);
}

TEST(ArchiveQueryPath, ConditionsAreEncodedAndBounded) {
  const TimeValue now = 1800000000;
  struct Row {
    const char* name;
    ArchiveQuery query;
    const char* restriction;
    std::string conditions;
  };
  std::vector<Row> rows(5);
  rows[0].name = "no condition: the last seven days";
  rows[0].conditions = "&date=1799395200-1800000000";
  rows[1].name = "a subject with & and = stays one value";
  rows[1].query.subject.AssignCString("Q&A=1 &restrict=x");
  rows[1].conditions = "&subject=Q%26A%3D1%20%26restrict%3Dx";
  rows[2].name = "a date range open at the top";
  rows[2].query.dateFlag = 1;
  rows[2].query.dateMin = 1000;
  rows[2].conditions = "&date=1000-4102444800";
  rows[3].name = "sizes in KB, an empty maximum open";
  rows[3].query.sizeMinKB.AssignCString("10");
  rows[3].query.recipient.AssignCString("bob@site.example");
  rows[3].query.sender.AssignCString("a&b@x");
  rows[3].conditions = "&size=10240-1610612736&rcpt=bob%40site%2Eexample&sndr=a%26b%40x";
  rows[4].name = "a web user's restriction";
  rows[4].query.text.AssignCString("invoice");
  rows[4].restriction = "bob@site.example,b@site.example";
  rows[4].conditions = "&content=invoice&restrict=bob%40site%2Eexample%2Cb%40site%2Eexample";
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.query.batchStart = 20;
    row.query.batchLength = 10;
    CStr path;
    CStr conditions;
    BuildArchiveQueryPath(row.query, row.restriction, now, path, conditions);
    EXPECT_STREQ(conditions.GetTextOrEmpty(), row.conditions.c_str());
    EXPECT_EQ(std::string(path.GetTextOrEmpty()),
              "/?action=query&flags=255&index=eml&sort=&batchstart=20&batchlength=10" + row.conditions);
  }
}

TEST(ArchiveQueryPath, TheFromHeadingSortsByTheIndexsFromAddress) {
  for (const auto& [sort, asked] : std::vector<std::pair<const char*, const char*>>{
           {"from", "sender"}, {"-from", "-sender"}, {"date", "date"}, {"-subject", "-subject"}}) {
    ArchiveQuery query;
    query.sort.AssignCString(sort);
    CStr path;
    CStr conditions;
    BuildArchiveQueryPath(query, nullptr, 1800000000, path, conditions);
    CStr encoded(asked);
    encoded.UrlEncode();
    EXPECT_NE(std::string(path.GetTextOrEmpty()).find(std::string("&sort=") + encoded.GetTextOrEmpty() + "&"),
              std::string::npos)
        << path.GetTextOrEmpty();
  }
}

TEST(ArchivedEmailReply, BecomesAStoreRecordWithItsEnvelope) {
  struct Row {
    const char* name;
    std::string body;
    int32_t parsed;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"whole", "<result from=\"a@x\" rcpt=\"b@y, c@z\"><![CDATA[Subject: s\r\n\r\nbody]]></result>", 1,
       "Subject: s\r\n\r\nbody"},
      {"a \"]]>\" of the message, split by the service",
       "<result from=\"a@x\" rcpt=\"b@y, c@z\"><![CDATA[Subject: s\r\n\r\nx]]]]><![CDATA[>y]]></result>", 1,
       "Subject: s\r\n\r\nx]]>y"},
      {"cut short: up to the last </result", "<result from=\"a@x\" rcpt=\"b@y, c@z\"><![CDATA[Subject: s\r\n\r\nb</result>",
       1, "Subject: s\r\n\r\nb"},
      {"no result element", "<response status=\"error\"/>", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ArchivedEmail email;
    ASSERT_EQ(ParseArchivedEmailReply(CStr(row.body.c_str()), email), row.parsed);
    if (row.parsed == 0) continue;
    EXPECT_EQ(std::string(email.message.GetTextOrEmpty()), row.message);
    CMemoryStream record;
    ASSERT_EQ(WriteArchivedEmailRecord(email, record, 1), 1);
    CStr bytes;
    record.ReadAll(bytes);
    char length[16];
    std::snprintf(length, sizeof length, "%10ld", static_cast<long>(row.message.size()));
    EXPECT_EQ(std::string(bytes.GetTextOrEmpty()),
              std::string("QZVML100EMAIL   ") + length + row.message +
                  "<qzvml><type>email</type><sender>a@x</sender><rcptto>b@y</rcptto><rcptto>c@z</rcptto></qzvml>");
  }
}

TEST_F(ArchiverTest, FetchResendAndForwardGoThroughThePipelineAsSystemMail) {
  Configure("enablesmtp=yes\nresendsubject=[Old]");
  peer.SetReply(EmlgetReply(Message("ann@outside.example", "bob@site.example", "Report"),
                            "bob@site.example,eve@outside.example"));
  CStr text;
  ASSERT_EQ(Verb("EXPORTGETEMAIL", "&ref=7", "", text), kServiceResultSuccess);
  EXPECT_EQ(std::string(text.GetTextOrEmpty()).rfind("QZVML100EMAIL   ", 0), 0U);
  EXPECT_NE(std::string(text.GetTextOrEmpty()).find("Subject: Report"), std::string::npos);
  EXPECT_EQ(peer.Requests().back(), "GET /?action=emlget&ref=7");

  // Resent to its local recipients only, tagged, as system mail the archiver skips.
  ASSERT_EQ(Verb("EXPORTSEND", "", "7\n\n", text), kServiceResultSuccess);
  std::vector<std::unique_ptr<CEmail>> queued = Emails(*queue);
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_EQ(queued[0]->GetRecipientCount(), 1);
  EXPECT_STREQ(queued[0]->GetRecipient(0), "bob@site.example");
  EXPECT_STREQ(queued[0]->GetSubject(), "[Old] Report");
  EXPECT_STREQ(queued[0]->GetProperty(kSystemTypeProperty), "archive");
  EXPECT_EQ(FilesIn(root.Join("archive/queue")), 0U);

  struct Row {
    std::string query;
    int32_t result;
    size_t queuedAfter;
  };
  const std::vector<Row> forwards = {
      {"", kServiceResultInternal, 1},                     // no address: refused
      {"&address=a%40b.c", kServiceResultInternal, 1},     // five characters: refused
      {"&address=carol%40other.example", kServiceResultSuccess, 2},
      {"&address=", kServiceResultSuccess, 3},             // to the administrator
  };
  for (const Row& row : forwards) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(Verb("EXPORTFORWARD", row.query, "7\n", text), row.result);
    EXPECT_EQ(Emails(*queue).size(), row.queuedAfter);
    EXPECT_EQ(FilesIn(root.Join("Process")), 0U);  // refused ones are deleted
  }
  queued = Emails(*queue);
  std::vector<std::string> targets;
  for (auto& email : queued) targets.push_back(email->GetRecipient(0));
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"admin@site.example", "bob@site.example", "carol@other.example"}));

  // Nothing to fetch: nothing resent.
  peer.SetReply("<response status=\"error\"/>");
  EXPECT_EQ(Verb("EXPORTSEND", "", "8\n", text), kServiceResultInternal);
}

TEST_F(ArchiverTest, ExportWritesFilesOrAZipBelowTheExportRootOnly) {
  Configure("enablesmtp=yes");
  peer.SetReply(EmlgetReply(Message("ann@outside.example", "bob@site.example", "Report")));
  CStr text;
  EXPECT_EQ(Verb("EXPORT", "", "", text), kServiceResultInternal);
  for (const char* path : {"&path=..%2Fout", "&path=%2Ftmp", "&output=zip&zipfile=..%2Fx.zip"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Verb("EXPORT", path, "7\n", text), kServiceResultBadParameter);
  }
  const auto waitIdle = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (archiver.GetExporter()->IsBusy() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !archiver.GetExporter()->IsBusy();
  };
  ASSERT_EQ(Verb("EXPORT", "&path=mime&format=MIME", "7\n7\n", text), kServiceResultSuccess);
  EXPECT_STREQ(text.GetTextOrEmpty(), "<status>Exporting emails in background. Check log for status</status>");
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(FileExists(root.Join("export/mime/Report.eml").c_str()));
  EXPECT_TRUE(FileExists(root.Join("export/mime/Report(0).eml").c_str()));
  const std::string parsed = RunCommand(
      "python3 -c 'import email,sys; m=email.message_from_binary_file(open(sys.argv[1],\"rb\")); "
      "print(m[\"Subject\"], m[\"X-Sender\"])' " + root.Join("export/mime/Report.eml"));
  EXPECT_EQ(parsed, "Report ann@outside.example\n");

  ASSERT_EQ(Verb("EXPORT", "&output=zip&zipfile=all&format=Text", "7\n7\n", text), kServiceResultSuccess);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(archiver.GetExporter()->GetExportedCount(), 2);
  const std::string listing = RunCommand("unzip -t " + root.Join("export/all.zip") + " 2>&1; unzip -l " +
                                         root.Join("export/all.zip"));
  EXPECT_NE(listing.find("No errors detected"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Report.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Report(0).txt"), std::string::npos) << listing;
}

TEST_F(ArchiverTest, StatisticsArePassedThroughAndJournalingIsNotAvailable) {
  Configure("enablesmtp=yes");
  peer.SetReply("<response status=\"success\"><statistics/></response>");
  CStr text;
  ASSERT_EQ(Verb("GETARCHIVESTORESTATISTICS", "", "", text), kServiceResultSuccess);
  EXPECT_STREQ(text.GetTextOrEmpty(), "<response status=\"success\"><statistics/></response>");
  EXPECT_EQ(peer.Requests().back(), "GET /?action=statisticsget");
  ASSERT_EQ(Verb("EXCHANGEJOURNALENABLE", "", "", text), kServiceResultSuccess);
  EXPECT_STREQ(text.GetTextOrEmpty(), "Exchange not detected on this machine");
  EXPECT_EQ(Verb("NOSUCHVERB", "", "", text), kServiceResultMethodNotFound);
}

// A mailbox importer chosen by the settings feeds the service from its own thread: its
// files reach the index port through the hand-over; the reset verb forgets what it
// imported; sources that cannot work here leave no importer.
TEST_F(ArchiverTest, ImportedMailReachesTheServiceFromTheImporterThread) {
  for (int number = 0; number < 3; number++) {
    WriteTestFileWithFolders(root.Join("mail/site.example/bob/cur/" + std::to_string(number)),
                             "Return-Path: <ann@outside.example>\nDelivered-To: bob@site.example\nSubject: Old " +
                                 std::to_string(number) + "\n\nBody.\n");
  }
  peer.SetTakeFiles(true);
  archiver.importerStartDelayMs = 1;
  archiver.storeReady = 1;
  archiver.queueLength = 0;
  archiver.diskSpace = 1000000;
  Configure("radioexchange=maildir\nmaildirfolders=" + root.Join("mail") + "\nnice=1");
  ASSERT_NE(archiver.GetMailboxImporter(), nullptr);
  EXPECT_STREQ(archiver.GetMailboxImporter()->GetObjectName(), "MailDirImport");
  EXPECT_TRUE(RunUntilSettled([&] { return QueuedFiles().size() >= 3; }));
  EXPECT_EQ(QueuedFiles().size(), 3U);
  EXPECT_EQ(FilesIn(root.Join("archive/queue")), 0U);
  EXPECT_TRUE(FileExists(root.Join("data/maildir").c_str()));
  CStr text;
  ASSERT_EQ(Verb("ARCHIVERIMPORTRESET", "", "", text), kServiceResultSuccess);
  EXPECT_TRUE(fs::is_empty(root.Join("data/maildir")));

  // The same source again keeps the importer; Exchange is not here, and "none" ends it.
  CMailboxImporter* kept = archiver.GetMailboxImporter();
  Configure("radioexchange=maildir\nmaildirfolders=" + root.Join("mail"));
  EXPECT_EQ(archiver.GetMailboxImporter(), kept);
  Configure("radioexchange=exchange");
  EXPECT_EQ(archiver.GetMailboxImporter(), nullptr);
  Configure("radioexchange=none\npstscanenable=yes\npstscanpath=" + root.Join("missing"));
  EXPECT_EQ(archiver.GetMailboxImporter(), nullptr);
  EXPECT_EQ(archiver.GetPSTScanImporter(), nullptr);
}

// The PST extractor's settings file in the program folder: the restriction section when
// the scan is restricted, else exactly an empty section.
TEST_F(ArchiverTest, ThePSTScanSettingsFileCarriesTheRestrictionsWhenAsked) {
  fs::create_directories(root.Join("pst"));
  archiver.importerStartDelayMs = 600000;
  const std::string scan = "radioexchange=none\npstscanenable=yes\npstscanpath=" + root.Join("pst");
  Configure(scan + "\npstscanrestrict=no\nfoldersexclude=Junk*");
  ASSERT_NE(archiver.GetPSTScanImporter(), nullptr);
  EXPECT_EQ(ReadTestFile(root.Join("pstscan.cfg")), "[Archiver]\r\n\r\n");
  Configure(scan + "\npstscandelete=yes\npstscanrestrict=yes\nfoldersexclude=Junk*\nsizemax=2000");
  const std::string written = ReadTestFile(root.Join("pstscan.cfg"));
  // Saved as the settings files are, by the configuration object.
  EXPECT_EQ(written.rfind("[Archiver]\n", 0), 0U) << written;
  for (const char* line : {"\nsubjectinclude=\n", "\nfoldersexclude=Junk*\n", "\nsizemin=0\n", "\nsizemax=2000\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << " in " << written;
  }
  EXPECT_LT(written.find("subjectinclude="), written.find("mailboxexclude="));
  EXPECT_EQ(archiver.GetPSTScanImporter()->restrict, 1);
}

}  // namespace

namespace {

// The "exchange" source under a forced presence (Exchange 2010 assumed): the PST folder
// decides whether the importer runs; the extractor's "pst.cfg" is written either way.
TEST_F(ArchiverTest, ExchangeSourceNeedsAnAbsoluteWritablePSTFolder) {
  fs::create_directories(root.Join("pst"));
  fs::create_directories(root.Join("relative"));
  struct Case {
    int forced;
    std::string folder;
    bool runs;
    std::vector<std::string> lines;
  } cases[] = {
      {0, root.Join("pst"), false,
       {"Error setting up Exchange archive source (Exchange not detected on this machine): Disabling archiving"}},
      {1, "relative", false,
       {"Error setting up Exchange archive source (Exchange 2010 PST path 'relative' is not an absolute path): "
        "Disabling archiving"}},
      {1, root.Join("missing"), false,
       {"The Brindlow service could not find the specified UNC share: '" + root.Join("missing") +
            "', Exchange archiving will not function.",
        "Error setting up Exchange archive source (Couldn't find required PST extraction directory '" +
            root.Join("missing") + "'): Disabling archiving"}},
      {1, root.Join("pst"), true, {}},
  };
  for (const Case& c : cases) {
    SetExchangeForcePresent(c.forced);
    fs::remove(root.Join("pst.cfg"));
    Configure("radioexchange=exchange\nexchangepstuncpath=" + c.folder);
    SetExchangeForcePresent(0);
    EXPECT_TRUE(fs::exists(root.Join("pst.cfg"))) << c.folder;
    ASSERT_EQ(archiver.GetMailboxImporter() != nullptr, c.runs) << c.folder;
    if (c.runs) {
      EXPECT_STREQ(archiver.GetMailboxImporter()->GetObjectName(), "ExchangeImport");
    }
    for (const std::string& line : c.lines) EXPECT_EQ(CountInLog(line), 1U) << line;
  }
  // The write test left nothing in the folder.
  EXPECT_TRUE(fs::is_empty(root.Join("pst")));
}

// The archive client key the archiver's searches carry: made once (0600) and read back
// the same by every later load, also by loads racing to make it; a file that holds no
// well-formed key is neither used nor replaced; only the key itself passes the check.
TEST(ArchiveClientKey, IsMadeOncePrivateAndTheSameForEveryLoader) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("data/archiveclient.key");
  std::vector<std::string> keys(8);
  std::vector<std::thread> loaders;
  for (std::string& key : keys) loaders.emplace_back([&path, &key] { LoadArchiveClientKey(path.c_str(), key); });
  for (std::thread& loader : loaders) loader.join();
  ASSERT_EQ(keys[0].size(), static_cast<size_t>(2 * kArchiveClientKeyBytes));
  for (const std::string& key : keys) EXPECT_EQ(key, keys[0]);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Join("data")), fs::directory_iterator()), 1);
  std::string again;
  ASSERT_TRUE(LoadArchiveClientKey(path.c_str(), again));
  EXPECT_EQ(again, keys[0]);

  EXPECT_TRUE(IsArchiveClientKey(keys[0].c_str(), keys[0]));
  for (const char* other : {"", "0", "not the key"}) EXPECT_FALSE(IsArchiveClientKey(other, keys[0])) << other;
  EXPECT_FALSE(IsArchiveClientKey((keys[0] + "0").c_str(), keys[0]));
  EXPECT_FALSE(IsArchiveClientKey(nullptr, keys[0]));
  EXPECT_FALSE(IsArchiveClientKey("", ""));

  const std::string hand = folder.Join("hand.key");
  ASSERT_TRUE(WriteTestFile(hand, "not a key\n"));
  std::string refused = "x";
  EXPECT_FALSE(LoadArchiveClientKey(hand.c_str(), refused));
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(ReadTestFile(hand), "not a key\n");
}

}  // namespace
