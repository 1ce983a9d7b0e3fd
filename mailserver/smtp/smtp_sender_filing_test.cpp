// Tests of what the SMTP relay does with an e-mail its connection has finished: with
// real stores in a temporary folder and a real e-mail processor, delivered mail goes to
// Sent or is deleted, mail with recipients left to try goes to Retry (keeping only the
// settled results in its file), failed mail goes to Error or is deleted with a report
// queued through the processor's direct path, which Python's email package reads as a
// delivery status report. Also the counters and the commands that forward stored mail.
#include "mailserver/smtp/smtp_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"
#include "shared/web/http/http_request.h"

namespace {

// One recipient's outcome to set up: the address becomes an envelope recipient and also the key of
// its delivery result, so FileFinishedEmail finds a result for it. The text is the error the
// server gave, null for a delivered recipient.
struct Result {
  const char* recipient;
  int32_t status;
  const char* text;
};

// Fixture with a sender, a processor and seven stores wired together. A test calls Configure,
// builds an e-mail with Finished, passes it to the sender and then looks at which store holds it,
// what was queued and how the counters moved.
class SMTPSenderFilingTest : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    CStr problem;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &problem), 0) << problem.GetTextOrEmpty();
    in = OpenStore("", "In", 0);
    process = OpenStore("", "Process", 0);
    queue = OpenStore("", "Queue", 0);
    out = OpenStore("", "Out", 0);
    retry = OpenStore("", "Retry", 0);
    error = OpenStore("error", "Error", 0);
    sent = OpenStore("sent", "Sent", 0);
    processor.SetStores(in.get(), process.get(), queue.get());
    // Reports and forwarded copies that the sender passes to ProcessDirect end in Queue, which is
    // where the tests look for them.
    processor.SetDirectDestination(queue.get());
    processor.SetDataFolder(root.Join("data/").c_str());
    sender.SetStores(queue.get(), out.get(), retry.get(), error.get(), sent.get());
    // The order matters: RegisterStatistics fetches its counters from the set given just before
    // and returns quietly when there is none. The counters would then stay null and AddToCounter
    // would count nothing.
    ASSERT_EQ(stats.Open(root.Join("stats/").c_str(), "email"), 0);
    sender.SetStatisticsSet(&stats);
    sender.RegisterStatistics();
  }
  void TearDown() override {
    DNSDeleteResolver();
    EmailStoreTestBase::TearDown();
  }

  // Configures processor and sender from the same text, in a new CConfig each time, and the tests
  // rely on settings from an earlier call not lingering. A failed ASSERT here leaves this helper
  // only, not the test that called it.
  void Configure(const std::string& settings) {
    CConfig config;
    config.SetText(settings.c_str());
    ASSERT_EQ(processor.Configure(config, schema.root.get(), nullptr), 1);
    ASSERT_EQ(sender.Configure(config, schema.root.get(), nullptr), 1);
  }

  // An e-mail as its connection leaves it: taken from Queue into Out, with these results.
  std::unique_ptr<CQueuedEmail> Finished(const char* id, const std::vector<Result>& results,
                                         const char* systype = nullptr, int32_t retries = 0,
                                         const char* from = "ann@example.org", const std::string& headers = "") {
    // This first object only serves to put the e-mail into Queue. What the test gets is the one
    // loaded back from the store, as a real connection would have it.
    CQueuedEmail email;
    email.SetId(id);
    email.SetSender(from);
    for (const Result& result : results) email.AddRecipient(result.recipient);
    // Extra headers go in front of the fixed ones, so that a test can add a Return-Path, which the
    // sender prefers to the envelope sender as the address for a failure report.
    AttachTestMessage(email, headers + "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: Lunch\r\n"
                                       "Date: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\nHello Bob.\r\n");
    email.SetRetryCount(retries);
    if (systype != nullptr) email.SetProperty("systype", systype);
    EXPECT_EQ(queue->AddEmail(&email), 0);
    std::unique_ptr<CEmail> loaded = queue->FindEmail(id);
    auto* queued = dynamic_cast<CQueuedEmail*>(loaded.get());
    // ADD_FAILURE with a return, because the ASSERT macros work only in functions that return
    // void.
    if (queued == nullptr) {
      ADD_FAILURE() << "not a queued e-mail";
      return nullptr;
    }
    EXPECT_EQ(queue->MoveTo(queued, out.get(), 0), 0);
    // Set after the move, as a connection learns its results while the e-mail is in Out. One
    // result other than delivered clears the flag; while it is set, FileFinishedEmail goes
    // straight to FileSent without looking at the recipients.
    bool delivered = true;
    for (const Result& result : results) {
      queued->SetResult(result.recipient, result.status, result.text);
      delivered = delivered && result.status == kDeliveryDelivered;
    }
    queued->SetAllDelivered(delivered);
    // Both pointers name the same object, so the first owner must let go before the second takes
    // it, or it would be deleted twice.
    loaded.release();
    return std::unique_ptr<CQueuedEmail>(queued);
  }

  // The position of the walk is kept in the store, so do not start a second walk of the same store
  // inside a loop like this one.
  static std::set<std::string> Ids(CEmailStore& store) {
    std::set<std::string> ids;
    for (auto email = store.GetFirstEmail(); email; email = store.GetNextEmail()) ids.insert(email->GetId());
    return ids;
  }

  // Names the store that holds the e-mail, or "gone" when none of these four does; In, Process and
  // Queue are not searched. The last match wins, so an e-mail left in Out as well as in Sent reads
  // as "Sent". Checks that Out is empty cover that case.
  std::string WhereIs(const char* id) {
    const std::pair<const char*, CEmailStore*> stores[] = {
        {"Out", out.get()}, {"Retry", retry.get()}, {"Error", error.get()}, {"Sent", sent.get()}};
    std::string where = "gone";
    for (const auto& [name, store] : stores) {
      if (Ids(*store).count(id) != 0) where = name;
    }
    return where;
  }

  // A missing counter reads as -1 before and after, so a test that expects a rise of 1 fails
  // instead of passing by chance.
  int32_t Counter(const char* name) {
    CStatCounter* counter = stats.FindCounter(name);
    return counter != nullptr ? counter->Get() : -1;
  }

  // The test folder stands in for the program folder as the current folder: what the
  // sender writes where it runs (the SASL folder, the resolver's roots file) goes there.
  ScopedCurrentFolder inRoot{root.Path()};
  CXMLDocument schema;
  // Declared before the processor and the sender, which hold plain pointers to these stores:
  // members are destroyed in reverse order, so the stores outlive both.
  std::unique_ptr<CEmailStore> in, process, queue, out, retry, error, sent;
  CEmailProcessor processor;
  // Having a processor makes the sender build its reports in the Process store and hand them over
  // through ProcessDirect, instead of writing them straight into Queue.
  CSMTPSender sender{&processor};
  CStatisticsSet stats;
};

// Runs one e-mail per row through FileFinishedEmail and checks its final store, the reports queued
// and the counters. Rows with empty settings rest on the defaults, which include telling the
// sender and keeping the e-mail in Error.
TEST_F(SMTPSenderFilingTest, EachOutcomeEndsInItsStore) {
  constexpr int32_t kDone = kDeliveryDelivered;
  constexpr int32_t kFailed = kDeliveryFailed;
  constexpr int32_t kTemporary = kDeliveryTemporary;
  constexpr int32_t kNoHost = kDeliveryDeferred;
  const struct {
    const char* id;
    const char* settings;
    std::vector<Result> results;
    const char* systype;
    // Attempts already counted on the e-mail. It may go to Retry only while this is below the
    // limit: with a system type the limit is 3 even if maxretry is 10, so 2 gives another attempt
    // and 3 fails.
    int32_t retries;
    const char* from;
    const char* where;
    // Separate from the store, since the report and the filing are decided apart: "errors-unkept"
    // is deleted yet reported, while "null-sender" is kept in Error with nobody to report to.
    bool report;
  } cases[] = {
      {"sent", "storesent=yes", {{"bob@example.net", kDone, nullptr}, {"carol@example.net", kDone, nullptr}},
       nullptr, 0, "ann@example.org", "Sent", false},
      {"sent-unkept", "", {{"bob@example.net", kDone, nullptr}}, nullptr, 0, "ann@example.org", "gone", false},
      {"alert-unkept", "storesent=yes", {{"bob@example.net", kDone, nullptr}}, "sendalert", 0, "ann@example.org",
       "gone", false},
      {"alert-kept", "storesent=yes\nstoresentsys=SendAlert", {{"bob@example.net", kDone, nullptr}}, "sendalert", 0,
       "ann@example.org", "Sent", false},
      // Nothing is left to try: failed at once, not after the whole retry schedule.
      {"half", "", {{"bob@example.net", kDone, nullptr}, {"carol@example.net", kFailed, "550 unknown"}}, nullptr,
       0, "ann@example.org", "Error", true},
      {"all-failed", "", {{"bob@example.net", kFailed, "550 a"}, {"carol@example.net", kFailed, "550 b"}}, nullptr,
       0, "ann@example.org", "Error", true},
      {"half-open", "", {{"bob@example.net", kFailed, "550 a"}, {"carol@example.net", kTemporary, "451 later"}},
       nullptr, 0, "ann@example.org", "Retry", false},
      {"nohost-noretry", "mxfailretry=no", {{"bob@example.net", kNoHost, "no MX"}}, nullptr, 0, "ann@example.org",
       "Error", true},
      {"nohost-retry", "", {{"bob@example.net", kNoHost, "no MX"}}, nullptr, 0, "ann@example.org", "Retry", false},
      // System e-mails get three attempts whatever maxretry says, and never a report.
      {"alert-try3", "maxretry=10", {{"bob@example.net", kTemporary, "451"}}, "sendalert", 2, "ann@example.org",
       "Retry", false},
      {"alert-failed", "maxretry=10", {{"bob@example.net", kTemporary, "451"}}, "sendalert", 3, "ann@example.org",
       "gone", false},
      {"alert-failed-kept", "maxretry=10\nstoreerrorsys=SendAlert", {{"bob@example.net", kTemporary, "451"}},
       "sendalert", 3, "ann@example.org", "Error", false},
      {"maxretry0", "maxretry=0", {{"bob@example.net", kTemporary, "451"}}, nullptr, 0, "ann@example.org", "Error",
       true},
      {"retries-used", "", {{"bob@example.net", kTemporary, "451"}}, nullptr, 3, "ann@example.org", "Error", true},
      {"no-action", "maxretryaction=None", {{"bob@example.net", kFailed, "550"}}, nullptr, 0, "ann@example.org",
       "gone", false},
      {"errors-unkept", "storeerrors=no", {{"bob@example.net", kFailed, "550"}}, nullptr, 0, "ann@example.org",
       "gone", true},
      {"null-sender", "", {{"bob@example.net", kFailed, "550"}}, nullptr, 0, "", "Error", false},
  };
  // All rows share the same stores, which are not emptied in between. Ids must therefore be
  // unique, and queue size and counters are compared with their values before the row. Finished
  // adds to Queue and moves out again, so it does not change the size.
  for (const auto& c : cases) {
    Configure(std::string("[SMTPSender]\n") + c.settings + "\n");
    const size_t queued = Ids(*queue).size();
    const int32_t sentCount = Counter("EmailSent");
    const int32_t errorCount = Counter("EmailError");
    std::unique_ptr<CQueuedEmail> email = Finished(c.id, c.results, c.systype, c.retries, c.from);
    ASSERT_NE(email, nullptr);
    sender.FileFinishedEmail(*email);
    EXPECT_EQ(WhereIs(c.id), c.where) << c.id;
    EXPECT_EQ(Ids(*queue).size(), queued + (c.report ? 1 : 0)) << c.id;
    bool delivered = true;
    for (const Result& result : c.results) delivered = delivered && result.status == kDone;
    // The error counter rises for every final failure, even where no report is made or the e-mail
    // is deleted, as in "no-action" and "alert-failed".
    const bool failed = !delivered && std::string(c.where) != "Retry";
    EXPECT_EQ(Counter("EmailSent") - sentCount, delivered ? 1 : 0) << c.id;
    EXPECT_EQ(Counter("EmailError") - errorCount, failed ? 1 : 0) << c.id;
  }
  EXPECT_TRUE(Ids(*process).empty());
  EXPECT_TRUE(Ids(*out).empty());

  // A full Sent or Error store: the e-mail is deleted from Out all the same (it was
  // delivered, or its sender has had the report), so Out never fills up.
  Configure("[SMTPSender]\nstoresent=yes\n");
  // With the limit at the present count, the next move into the store is refused. Sent holds two
  // e-mails by now ("sent" and "alert-kept"), so its limit becomes 2. The limits stay in force, so
  // rows that need room must run before this point.
  sent->GetQueue().SetLimit(sent->GetQueue().GetCount());
  error->GetQueue().SetLimit(error->GetQueue().GetCount());
  const size_t queued = Ids(*queue).size();
  sender.FileFinishedEmail(*Finished("full-sent", {{"bob@example.net", kDone, nullptr}}));
  sender.FileFinishedEmail(*Finished("full-error", {{"bob@example.net", kFailed, "550"}}));
  EXPECT_EQ(WhereIs("full-sent"), "gone");
  EXPECT_EQ(WhereIs("full-error"), "gone");
  // One more, from "full-error": its report is queued before the sender tries the Error store, so
  // the refusal there does not cost the sender the report.
  EXPECT_EQ(Ids(*queue).size(), queued + 1);
}

TEST_F(SMTPSenderFilingTest, RetryKeepsOnlySettledResultsInTheStoreFile) {
  for (const char* mxFailRetry : {"yes", "no"}) {
    Configure(std::string("[SMTPSender]\nmxfailretry=") + mxFailRetry + "\n");
    const std::string id = std::string("r-") + mxFailRetry;
    // Two of the four recipients are open (dave and erin) and just one is deferred. As 1 is less
    // than 4, the e-mail goes to Retry even with mxfailretry=no, which stops retries only when
    // every recipient is deferred.
    std::unique_ptr<CQueuedEmail> email = Finished(id.c_str(), {{"bob@example.net", kDeliveryDelivered, nullptr},
                                                                {"carol@example.net", kDeliveryFailed, "550 gone"},
                                                                {"dave@example.net", kDeliveryTemporary, "451 later"},
                                                                {"erin@example.net", kDeliveryDeferred, "no MX"}});
    sender.FileFinishedEmail(*email);
    ASSERT_EQ(WhereIs(id.c_str()), "Retry");
    // In memory the temporary result is gone, the deferred one only with mxfailretry.
    EXPECT_FALSE(email->HasRecipientResult("dave@example.net"));
    EXPECT_EQ(email->HasRecipientResult("erin@example.net"), std::string(mxFailRetry) == "no");

    // Loaded anew from the store, to see what was written and not what the object in memory still
    // holds.
    std::unique_ptr<CEmail> loaded = retry->FindEmail(id.c_str());
    auto* reloaded = dynamic_cast<CQueuedEmail*>(loaded.get());
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->GetRetryCount(), 1);
    EXPECT_GT(reloaded->GetLastRetry(), 0);
    // Two in both rounds: with mxfailretry=no erin's deferred result is still in memory, but it is
    // not written to the file.
    ASSERT_EQ(reloaded->GetResultCount(), 2);
    EXPECT_EQ(reloaded->FindResult("bob@example.net")->GetStatus(), kDeliveryDelivered);
    EXPECT_EQ(reloaded->FindResult("carol@example.net")->GetStatus(), kDeliveryFailed);
    EXPECT_STREQ(reloaded->FindResult("carol@example.net")->GetError(), "550 gone");
  }
}

// Prints the report's type, subject and one line per recipient block. The first block of a
// delivery-status part describes the message as a whole, so it is skipped, and Diagnostic-Code is
// left out of the comparison.
constexpr char kReadReport[] = R"PY(
import email, email.policy, sys
message = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print("type", message.get_content_type(), message.get_param("report-type"))
print("subject", message["Subject"])
for part in message.iter_parts():
    if part.get_content_type() == "message/delivery-status":
        for block in part.get_payload()[1:]:
            print("block", "|".join("%s=%s" % (k, v) for k, v in block.items() if k != "Diagnostic-Code"))
)PY";

TEST_F(SMTPSenderFilingTest, FailureReportGoesThroughTheDirectPathWithANullSender) {
  Configure(
      "[SMTPSender]\nmaxretryaction=NotifySender,ErrorStore,NotifyAdministrators,Forward\n"
      "maxretryforward=fwd@example.com\n"
      "[Administrator]\nemailaddresslist=admin@example.org\n"
      "[SMTPServer]\ndomains=example.org\ndomainprimary=example.org\n");
  // Dave is still open, but three attempts are used up, so the e-mail fails now. The Return-Path
  // differs from the sender to show which of the two gets the report.
  std::unique_ptr<CQueuedEmail> email =
      Finished("f1",
               {{"bob@example.net", kDeliveryDelivered, nullptr},
                {"carol@example.net", kDeliveryFailed, "550 5.1.1 <carol@example.net>: user unknown"},
                {"dave@example.net", kDeliveryDeferred, "no mail exchanger"}},
               nullptr, 3, "ann@example.org", "Return-Path: <bounces@example.org>\r\n");
  sender.FileFinishedEmail(*email);

  // The failed e-mail keeps the reason, one line per failed recipient.
  std::unique_ptr<CEmail> failed = error->FindEmail("f1");
  ASSERT_NE(failed, nullptr);
  // No error text was set before, so the report starts with the default line. Bob was delivered
  // and adds nothing; carol and dave get different wording for a permanent and a deferred result.
  EXPECT_STREQ(failed->GetProperty("error"),
               "Error: delivery failed"
               "\r\n  \tcarol@example.net - Permanent Failure: 550 5.1.1 <carol@example.net>: user unknown"
               "\r\n  \tdave@example.net - Failed (comms): no mail exchanger");

  EXPECT_TRUE(Ids(*process).empty());
  std::unique_ptr<CEmail> report = queue->GetFirstEmail();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(queue->GetNextEmail(), nullptr);
  EXPECT_TRUE(report->GetSenderAddress() == nullptr || *report->GetSenderAddress() == 0);
  std::set<std::string> recipients;
  for (int32_t i = 0; i < report->GetRecipientCount(); ++i) recipients.insert(report->GetRecipient(i));
  // One address from each action that names a recipient: the Return-Path, the administrator and
  // the forward address. Ann is absent because the Return-Path took her place.
  EXPECT_EQ(recipients, std::set<std::string>({"bounces@example.org", "admin@example.org", "fwd@example.com"}));
  EXPECT_STREQ(report->GetProperty("systype"), "sendalert");

  const std::string path = root.Join("report.eml");
  ASSERT_TRUE(report->SaveAsEmlFile(path.c_str()));
  const ProgramRun run = RunProgram({"/usr/bin/python3", "-c", kReadReport, path}, 30000);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // Carol's status 5.1.1 comes from her error text; dave's text has no such code, so he gets the
  // general 5.0.0. Bob, who was delivered, has no block.
  EXPECT_EQ(run.output,
            "type multipart/report delivery-status\n"
            "subject Undeliverable: Lunch\n"
            "block Final-Recipient=rfc822; carol@example.net|Action=failed|Status=5.1.1\n"
            "block Final-Recipient=rfc822; dave@example.net|Action=failed|Status=5.0.0\n");

  // A report whose delivery fails is a system e-mail: no report on the report.
  Configure("[SMTPSender]\n");
  std::unique_ptr<CQueuedEmail> again =
      Finished("r2", {{"ann@example.org", kDeliveryFailed, "550 no"}}, "sendalert", 3, "");
  sender.FileFinishedEmail(*again);
  // The one e-mail in Queue is the first report. The system type keeps SendFailureNDR from adding
  // recipients or storing a second one.
  EXPECT_EQ(Ids(*queue).size(), 1u);
}

TEST_F(SMTPSenderFilingTest, ForwardsStoredMailAsACopy) {
  CStr text;
  CHTTPRequest request;
  // Loads a request and runs the command on it. Text and request live outside the lambda because
  // the listtype checks at the end read the request after this has returned.
  auto run = [&](const char* action, const std::string& query, const std::string& body) {
    const std::string head = "POST /service?action=" + std::string(action) + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
    text.AssignCString((head + body).c_str());
    request.Load(0, "127.0.0.1", static_cast<int32_t>(head.size()), &text, nullptr);
    CStr reply;
    return sender.HandleCommand(action, 1, &request, reply);
  };
  // Lists the copies in Queue as recipient and "subject|sender", and deletes them on the way, so
  // that the next case starts with an empty queue.
  auto copies = [&]() {
    std::vector<std::pair<std::string, std::string>> found;
    for (auto email = queue->GetFirstEmail(); email; email = queue->GetNextEmail()) {
      found.emplace_back(email->GetRecipient(0), std::string(email->GetSubject()) + "|" + email->GetSenderAddress());
      queue->Delete(email.get());
    }
    return found;
  };
  using Copies = std::vector<std::pair<std::string, std::string>>;

  // Two administrators, to show that the first one is used, both as the sender of the copy and as
  // its recipient when no address is given.
  Configure("[Administrator]\nemailaddresslist=admin@example.org, second@example.org\n");
  std::unique_ptr<CQueuedEmail> email = Finished("s1", {{"bob@example.net", kDeliveryDelivered, nullptr}});
  ASSERT_EQ(out->MoveTo(email.get(), sent.get(), 0), 0);
  email = Finished("e1", {{"bob@example.net", kDeliveryFailed, "550"}});
  ASSERT_EQ(out->MoveTo(email.get(), error.get(), 0), 0);

  const struct {
    const char* action;
    const char* query;
    Copies expected;
  } cases[] = {
      {"EMAILSTORESENTFWD", "", {{"admin@example.org", "Fwd: Lunch|admin@example.org"}}},
      {"emailstoresentfwd", "&address=carol@example.net", {{"carol@example.net", "Fwd: Lunch|admin@example.org"}}},
      {"EMAILSTOREERRORFWD", "&address=carol@example.net", {{"carol@example.net", "Fwd: Lunch|admin@example.org"}}},
      {"EMAILSTORESENTFWD", "&address=a%40b.c", {}},  // five characters or fewer
      {"EMAILSTORESENTFWD", "&address=x%40example.net%0D%0ADATA", {}},
  };
  for (const auto& c : cases) {
    // The body has an empty line and an unknown id, which are skipped, then one id from each
    // store, so each command finds exactly one e-mail. Refused addresses also return success, so
    // only the copies show the difference.
    EXPECT_EQ(run(c.action, c.query, "\nmissing\ns1\ne1\n"), kServiceResultSuccess) << c.query;
    EXPECT_EQ(copies(), c.expected) << c.action << c.query;
  }
  // The stored e-mails stay as they were.
  EXPECT_STREQ(sent->FindEmail("s1")->GetSubject(), "Lunch");
  EXPECT_EQ(Ids(*error), std::set<std::string>{"e1"});

  // Without administrators and without an address nothing is forwarded.
  Configure("");
  EXPECT_EQ(run("EMAILSTORESENTFWD", "", "s1\n"), kServiceResultSuccess);
  EXPECT_TRUE(copies().empty());

  EXPECT_EQ(run("SMTPRELAYTESTCONNECTION", "", ""), kServiceResultMethodNotFound);
  // A mere beginning of a command name must not match: IsAction compares the terminating zero as
  // well.
  EXPECT_EQ(run("EMAILSTORE", "", ""), kServiceResultMethodNotFound);

  // The unknown action does nothing; the call serves to load the request. "sent" matches in any
  // case, any other value means the Error store, and a missing parameter gives null.
  run("X", "&listtype=SENT", "");
  EXPECT_EQ(sender.GetListTypeParam(&request), sent.get());
  run("X", "&listtype=error", "");
  EXPECT_EQ(sender.GetListTypeParam(&request), error.get());
  run("X", "", "");
  EXPECT_EQ(sender.GetListTypeParam(&request), nullptr);
}

}  // namespace
