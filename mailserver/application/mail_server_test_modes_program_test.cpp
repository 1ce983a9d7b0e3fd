// The test modes of the mail server program, run as the built program with its shipped
// settings: each option ends the program with what it did and never starts the server;
// the certificate list and the generated names are printed. The notice of
// "-testemailcreation" is read back by Python's email package; "-gatherstats" counts a
// store of known messages. "-testspamblocking" runs the spam blocker over ham from
// Python's test_email set and spam its own subject checks catch; its summary must match
// the messages and what it wrote out as misjudged, whose verdict headers Python reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/stores/email_store.h"
#include "shared/storage/records/record_self_test.h"

namespace {

constexpr int32_t kRunTimeoutMs = 120000;
constexpr char kHandled[] = "Command line option handled, application exited.";

TEST(MailServerTestModes, EachOptionEndsWithItsEffect) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> made;     // files or folders the run leaves
    std::vector<std::string> notMade;  // and ones it must not
  };
  const std::string scaledInserts = std::to_string(3 * kIndexSpeedTestBatch);
  const Case cases[] = {
      {"class self-tests in capitals, index test scaled down",
       {"-TESTCLASSES", scaledInserts},
       {kRecordTestLog},
       {"testlinktable", "testindex"}},
      {"smtp test without a port does nothing", {"-testsmtpserver", "127.0.0.1"}, {}, {"test/queue"}},
      {"smtp test with an empty port does nothing", {"-testsmtpserver", "127.0.0.1", ""}, {}, {"test/queue"}},
      {"smtp test sets up its stores", {"-testsmtpserver", "127.0.0.1", "25"},
       {"test/queue", "test/out", "test/retry", "test/data/NotSPAM"}, {}},
      {"any -testlangmatch option is taken", {"-testlangmatchfoo"}, {}, {"emailin"}},
      {"the In store opens", {"-testinboxemails"}, {"emailin"}, {}},
      {"directory strings", {"-testadsistrings"}, {}, {}},
      {"DNS list checks", {"-TestDelayedChecks"}, {}, {}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
    ASSERT_TRUE(program.IsReady());
    const ChildExit run = program.RunToEnd(kRunTimeoutMs, item.options);
    ASSERT_TRUE(run.exited) << program.Output();
    EXPECT_EQ(run.code, 0) << program.Output();
    EXPECT_EQ(program.CountInLog(kHandled), 1u) << program.LogText();
    // A test mode never starts the service.
    EXPECT_EQ(program.CountInLog("Starting..."), 0u) << program.LogText();
    for (const std::string& name : item.made) EXPECT_TRUE(program.Exists(name)) << name;
    for (const std::string& name : item.notMade) EXPECT_FALSE(program.Exists(name)) << name;
  }
}

// "-testcertenum" and "-generateappname" print what they made and end, like every other
// test option: the server never starts after them.
TEST(MailServerTestModes, CertificateListAndNameGeneratorPrintAndEnd) {
  const TestPki& pki = GetTestPki();
  ASSERT_TRUE(pki.ok);
  for (const char* option : {"-testcertenum", "-generateappname"}) {
    SCOPED_TRACE(option);
    ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
    ASSERT_TRUE(program.IsReady());
    std::filesystem::create_directories(program.Path("data/certs/my"));
    ASSERT_TRUE(WriteTestFile(program.Path("data/certs/my/localhost.pem"), ReadTestFile(pki.serverBundle)));
    const ChildExit run = program.RunToEnd(kRunTimeoutMs, {option});
    ASSERT_TRUE(run.exited) << program.Output();
    EXPECT_EQ(run.code, 0) << program.Output();
    EXPECT_EQ(program.CountInLog(kHandled), 1u) << program.LogText();
    EXPECT_EQ(program.CountInLog("Starting..."), 0u) << program.LogText();
    const std::string output = program.Output();
    if (std::string(option) == "-testcertenum") {
      EXPECT_EQ(output,
                "<certificates>\r\n\t<certificate name=\"localhost\" location=\"Local Computer\" usage=\"1\" />\r\n"
                "</certificates>\r\n");
    } else {
      // Both qualifiers and both product words differ, and the acronym follows.
      EXPECT_NE(output.find("Intelligent Email Automated Messaging - IEAM\n"), std::string::npos);
      EXPECT_EQ(output.find("Intelligent Email Intelligent"), std::string::npos);
      EXPECT_EQ(output.find("Intelligent Email Automated Email"), std::string::npos);
      EXPECT_NE(program.LogText().find("Advanced Platform Modular Conduit"), std::string::npos);
    }
  }
}

// Puts raw messages into the store folder below the program folder, as records the
// program reads; each message's property "error" as given (none for empty).
void FillStore(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& messages) {
  std::filesystem::create_directories(folder);
  CEmailStore store("TEST", 0);
  store.SetNameAndFolder("TEST", folder.c_str(), 0, -1);
  ASSERT_EQ(store.Open(), 0);
  int64_t time = 1781377200;
  for (const auto& [text, error] : messages) {
    auto stream = std::make_unique<CMemoryStream>();
    stream->Write(static_cast<int32_t>(text.size()), text.data());
    stream->Rewind();
    CEmail email;
    ASSERT_TRUE(email.ImportRawMessage(time++, static_cast<int64_t>(text.size()), std::move(stream)));
    email.SetSender("ann@origin.example");
    email.AddRecipient("bob@example.test");
    if (!error.empty()) email.SetProperty("error", error.c_str());
    ASSERT_EQ(store.AddEmail(&email), 0);
  }
}

constexpr char kLunch[] =
    "From: Ann <ann@origin.example>\r\nTo: \"Bob Example\" <bob@example.test>, carol@example.test\r\n"
    "Subject: Lunch\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <lunch@origin.example>\r\n\r\n"
    "Shall we meet at noon?\r\n";

constexpr char kReadNotice[] = R"PY(
import email, sys
from email import policy
with open(sys.argv[1], "rb") as f:
    notice = email.message_from_binary_file(f, policy=policy.default)
print("subject", notice["Subject"])
print("to", notice["To"])
for part in notice.iter_parts():
    if part.get_content_type() == "text/plain" and part.get_content_disposition() is None:
        for line in part.get_content().replace("\r\n", "\n").split("\n"):
            if line and not line.startswith("Date: "):
                print("line", line)
            elif line:
                print("dated")
    elif part.get_content_type() == "message/rfc822":
        inner = part.get_payload()[0]
        print("attached", inner["Subject"], inner.get_content().strip())
)PY";

TEST(MailServerTestModes, EmailCreationNoticeReadsBackInPython) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  FillStore(program.Path("test/in"), {{kLunch, "550 user unknown"}});
  // The Out store is emptied first: what an earlier run left there is not written out.
  FillStore(program.Path("test/out"), {{kLunch, ""}});
  const ChildExit run = program.RunToEnd(kRunTimeoutMs, {"-testemailcreation"});
  ASSERT_TRUE(run.exited && run.code == 0) << program.Output();
  ASSERT_TRUE(program.Exists("test/test.eml"));
  const ProgramRun read = RunProgram({"/usr/bin/python3", "-c", kReadNotice, program.Path("test/test.eml")}, 30000);
  ASSERT_EQ(read.exitCode, 0) << read.errors;
  EXPECT_EQ(read.output,
            "subject Undeliverable: Lunch\n"
            "to recipient@example.test\n"
            "line Your message\n"
            "line To:\t'Bob Example';carol@example.test;\n"
            "line Subject: Lunch\n"
            "dated\n"
            "line Could not be sent:\n"
            "line \t550 user unknown\n"
            "attached Lunch Shall we meet at noon?\n");
}

TEST(MailServerTestModes, GatherStatsCountsTheInStore) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  // An empty store prints zeros.
  ChildExit run = program.RunToEnd(kRunTimeoutMs, {"-gatherstats"});
  ASSERT_TRUE(run.exited && run.code == 0) << program.Output();
  EXPECT_NE(program.Output().find("AverageEmailSize=0\r\n AverageEmailHeaderSize=0\r\n"), std::string::npos)
      << program.Output();
  EXPECT_NE(program.Output().find(" Emails=0\r\n EmailAddresses=0\r\n"), std::string::npos);
  std::filesystem::remove(program.Path("console.txt"));

  const std::string withFile =
      "From: Ann <ann@origin.example>\r\nSender: desk@origin.example\r\nTo: bob@example.test\r\n"
      "Subject: Report\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nMDEyMzQ1Njc4OQ==\r\n--b--\r\n";
  FillStore(program.Path("emailin"), {{kLunch, ""}, {withFile, ""}});
  run = program.RunToEnd(kRunTimeoutMs, {"-gatherstats"});
  ASSERT_TRUE(run.exited && run.code == 0) << program.Output();
  const std::string output = program.Output();
  // Addresses per e-mail: envelope recipients (the first's To gave carol@example.test, 18,
  // beside bob@example.test, 16, of both), envelope sender and From (ann@origin.example,
  // 18, each time) and the second's Sender (desk@origin.example, 19): 141 / 8.
  for (const char* line : {" AverageEmailSubjSize=5\r\n", " AverageEmailAddressSize=17\r\n",
                           " AverageEmailAttachmentSize=10\r\n", " AverageAttachments=50%\r\n", " Emails=2\r\n",
                           " EmailAddresses=8\r\n", " UniqueEmailAddresses=4\r\n", " UniqueDomains=2\r\n",
                           " EmailAttachments=1\r\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
  }
  EXPECT_NE(program.LogText().find("UniqueDomains=2"), std::string::npos);
}

// Spam of the kinds the blocker's subject checks catch in its own tests (blocked:
// "casino", marked: "watches"), and one its checks let through.
constexpr const char* kSpamMessages[] = {
    "From: Lucky <win@casino.example>\r\nTo: bob@example.test\r\nSubject: casino night\r\n"
    "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <s1@casino.example>\r\n\r\nPlay tonight.\r\n",
    "From: Lucky <win@casino.example>\r\nTo: bob@example.test\r\nSubject: casino bonus for you\r\n"
    "Date: Mon, 14 Dec 2026 10:01:00 +0000\r\nMessage-ID: <s2@casino.example>\r\n\r\nDouble your stake.\r\n",
    "From: Deals <deals@watches.example>\r\nTo: bob@example.test\r\nSubject: cheap watches\r\n"
    "Date: Mon, 14 Dec 2026 10:02:00 +0000\r\nMessage-ID: <s3@watches.example>\r\n\r\nSee the offer below.\r\n",
    "From: Billing <billing@invoices.example>\r\nTo: bob@example.test\r\nSubject: Your statement\r\n"
    "Date: Mon, 14 Dec 2026 10:03:00 +0000\r\nMessage-ID: <s4@invoices.example>\r\n\r\nOpen the link.\r\n",
};
// Ham of Python's test_email set; the digest's subject is one the settings below mark.
constexpr const char* kHamFiles[] = {"msg_01.txt", "msg_02.txt", "msg_06.txt", "msg_10.txt"};

// The spam filter's verdict header of each raw message named on the command line.
constexpr char kReadVerdicts[] = R"PY(
import email, sys
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        message = email.message_from_binary_file(f)
    print(message["X-QZV-SpamAction"] or "none")
)PY";

std::vector<std::string> Verdicts(const std::string& folder) {
  std::vector<std::string> command = {"/usr/bin/python3", "-c", kReadVerdicts};
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) command.push_back(entry.path().string());
  }
  const ProgramRun read = RunProgram(command, 30000);
  EXPECT_EQ(read.exitCode, 0) << read.errors;
  std::vector<std::string> verdicts;
  std::istringstream lines(read.output);
  for (std::string line; std::getline(lines, line);) verdicts.push_back(line);
  return verdicts;
}

TEST(MailServerTestModes, SpamBlockingSummaryMatchesWhatItWroteOut) {
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, kMailServerProductName);
  ASSERT_TRUE(program.IsReady());
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\n");
  settings += "[SpamBlocker]\r\nmainswitch=yes\r\npatternmatchenable=no\r\nsbjexpmrk=watches,digest\r\n"
              "sbjexpblk=casino\r\n";
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
  std::vector<std::pair<std::string, std::string>> ham;
  for (const char* name : kHamFiles) {
    std::ifstream file(std::string(kPythonEmailTestData) + "/" + name, std::ios::binary);
    ASSERT_TRUE(file) << name;
    std::ostringstream text;
    text << file.rdbuf();
    ham.emplace_back(text.str(), "");
  }
  FillStore(program.Path("test/data/NotSPAM"), ham);
  std::vector<std::pair<std::string, std::string>> spam;
  for (const char* text : kSpamMessages) spam.emplace_back(text, "");
  FillStore(program.Path("test/data/SPAM"), spam);

  const ChildExit run = program.RunToEnd(kRunTimeoutMs, {"-testspamblocking"});
  ASSERT_TRUE(run.exited && run.code == 0) << program.Output();
  const std::string log = program.LogText();
  for (const char* line : {"Starting SPAM Blocking accuracy tests...", "Testing non SPAM", "Testing SPAM",
                           "Finished accuracy tests.", kHandled}) {
    EXPECT_EQ(program.CountInLog(line), 1u) << line << log;
  }
  // Each batch copies its data twice, then processes.
  EXPECT_EQ(program.CountInLog("\tCopying input data"), 4u);
  EXPECT_EQ(program.CountInLog("\tProcessing"), 2u);

  const size_t at = log.find("Total Emails checked = ");
  ASSERT_NE(at, std::string::npos) << log;
  long total = 0;
  long examined = 0;
  long rate = 0;
  double caught = 0;
  double blocked = 0;
  double marked = 0;
  double falsePositives = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at,
                        "Total Emails checked = %ld[%ld] (%ld/second), SPAM= %lf%% (%lf%% Blocked, %lf%% Marked), "
                        "False Positives= %lf%%",
                        &total, &examined, &rate, &caught, &blocked, &marked, &falsePositives),
            7)
      << log.substr(at, 200);
  const double hamCount = std::size(kHamFiles);
  const double spamCount = std::size(kSpamMessages);
  EXPECT_EQ(total, static_cast<long>(hamCount + spamCount));
  EXPECT_EQ(examined, total);
  EXPECT_GT(rate, 0);

  // What the blocker put into its junk folder in the ham batch, and what still reached the
  // Out store in the spam batch, each with the verdict header it gave.
  const std::vector<std::string> positives = Verdicts(program.Path("test/falsepositives"));
  const std::vector<std::string> negatives = Verdicts(program.Path("test/falsenegatives"));
  EXPECT_NEAR(falsePositives, 100.0 * static_cast<double>(positives.size()) / hamCount, 0.01);
  for (const std::string& verdict : positives) EXPECT_TRUE(verdict == "marked" || verdict == "blocked") << verdict;
  // Blocked spam never reaches Out; marked spam does, with its mark.
  EXPECT_NEAR(100.0 - blocked, 100.0 * static_cast<double>(negatives.size()) / spamCount, 0.01);
  const auto markedOut = std::count(negatives.begin(), negatives.end(), "marked");
  EXPECT_NEAR(marked, 100.0 * static_cast<double>(markedOut) / spamCount, 0.01);
  EXPECT_EQ(std::count(negatives.begin(), negatives.end(), "blocked"), 0);
  EXPECT_NEAR(caught, blocked + marked, 0.01);
  // This set: the digest marked among the ham; two blocked, one marked, one missed.
  EXPECT_EQ(positives, std::vector<std::string>{"marked"});
  EXPECT_EQ(negatives.size(), 2u);
  EXPECT_NEAR(blocked, 50.0, 0.01);
  EXPECT_NEAR(marked, 25.0, 0.01);
}

}  // namespace
