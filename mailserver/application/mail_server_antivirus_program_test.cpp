// The built mail server's antivirus: "-avscan" names what the embedded ClamAV engine
// finds with the installed signatures (and says so when the engine cannot start), and
// the running server answers ANTIVIRUSINFO over the admin endpoint with XML that
// xmllint accepts and that shows the running engine. E-mails that swaks hands the
// running server with EICAR and ClamAV's test files attached (base64 and
// quoted-printable) reach Postfix's smtp-sink with the infected attachments removed, the
// subject marked, or not at all, as the scanner mode says; every verdict equals
// clamscan's on the same decoded bytes, what arrives parses with Python's email package,
// and blocked e-mails are listed in the Infected store.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mailserver/app/antivirus/antivirus_engine.h"
#include "mailserver/app/antivirus/testing/clamav_peers.h"
#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/program_admin.h"
#include "mailserver/application/testing/smtp_sink_peer.h"
#include "mailserver/application/testing/xml_xpath.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/strings/base64.h"
#include "shared/base/testing/sanitizer_slowdown.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/wait_for.h"

namespace {

// Runs the built mail server as a child process and checks its virus scanning from outside: by
// command line, over the admin endpoint and with mail sent through it. The fixture gives each test
// its own program and two sample files; signatures are installed by the test itself, before the
// scan or start that needs them. The mail test first takes its expected verdicts from clamscan,
// then runs the server once per scanner mode and compares what the sink received, as Python reads
// it, with those verdicts.
constexpr const char* kEicar = kEicarTestText;

class AntivirusProgramTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test works with a half-prepared
  // folder.
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(WriteTestFile(program.Path("clean.txt"), "Figures for the quarter.\n"));
    ASSERT_TRUE(WriteTestFile(program.Path("eicar.com"), kEicar));
  }

  // Replaces test.hdb with a signature for EICAR followed directly by more, which must therefore
  // consist of complete signature lines.
  void InstallSignatures(const std::string& more = "") {
    std::filesystem::create_directories(program.Path(kAntivirusInstalledFolder));
    // An .hdb signature matches the hash and size of a whole content, so the bytes must reach the
    // engine exactly as they were here; one lost or added line break would hide the match.
    ASSERT_TRUE(WriteTestFile(program.Path(std::string(kAntivirusInstalledFolder) + "test.hdb"),
                              HashSignatureLine(kEicar, "Test.Eicar") + more));
  }

  // One "-avscan" run: its exit status and what it printed.
  std::pair<int, std::string> Scan(const std::string& file) {
    // Output() grows from run to run, so the text before this position belongs to earlier scans
    // and is cut off below.
    const size_t before = program.Output().size();
    const ChildExit exit = program.RunToEnd(60000, {"-avscan", program.Path(file)});
    // A child that did not exit by itself gives -1, which no expected status equals.
    return {exit.exited ? exit.code : -1, program.Output().substr(before)};
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

// Takes one program through three scans: no signatures, an infected file, a clean file. Status 0
// means that the scan ran, not that the file is clean; the finding stands only in the printed
// text.
TEST_F(AntivirusProgramTest, ScanNamesWhatTheEngineFinds) {
  // Without installed signatures the engine cannot start, and the run says so.
  auto [status, output] = Scan("eicar.com");
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("Could not initialize scanner"), std::string::npos) << output;

  InstallSignatures();
  std::tie(status, output) = Scan("eicar.com");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Antivirus ALERT"), std::string::npos) << output;
  // ClamAV adds ".UNOFFICIAL" to the names of signatures that come from a local database.
  EXPECT_NE(output.find("Antivirus Results:\n0=Test.Eicar.UNOFFICIAL(1)"), std::string::npos) << output;
  // The command only reports: the infected file must still be in its place.
  EXPECT_TRUE(program.Exists("eicar.com"));

  std::tie(status, output) = Scan("clean.txt");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("Antivirus ALERT"), std::string::npos) << output;
  // A clean file keeps its result line, with nothing between the equals sign and the parenthesis.
  EXPECT_NE(output.find("Antivirus Results:\n0=(0)"), std::string::npos) << output;
}

// The signatures are installed before the start because the engine cannot initialize without them,
// and the answer must show it running.
TEST_F(AntivirusProgramTest, InfoAnswersWellFormedXml) {
  InstallSignatures();
  ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                            program.AdminSettings() + "[Administrator]\r\npassword=" + kAdminPassword +
                                "\r\n[Antivirus]\r\nloglevel=Debug\r\n"));
  ASSERT_GT(program.Start(), 0);
  // The main loop writes this line after the stores are requeued, when the components have been
  // built and configured.
  ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs)) << program.LogText();
  const std::string body = program.Path("info.xml");
  // curl writes the body to the file and only the status code to its output, so the output can be
  // compared with "200" as a whole.
  const ProgramRun run = RunProgram(
      {"/usr/bin/curl", "-s", "-m", "20", "-o", body, "-w", "%{http_code}", "--digest", "-u",
       std::string("Administrator:") + kAdminPassword,
       "http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=ANTIVIRUSINFO"});
  EXPECT_EQ(run.output, "200") << run.errors;
  // With "--noout" xmllint prints nothing but errors, and its exit code is not 0 when the XML is
  // not well-formed.
  const ProgramRun lint = RunProgram({"/usr/bin/xmllint", "--noout", body});
  EXPECT_EQ(lint.exitCode, 0) << lint.errors << ReadTestFile(body);
  EXPECT_EQ(XPath(body, "antivirusinfo/vpsinfo/@engine"), "ClamAV") << ReadTestFile(body);
  EXPECT_EQ(XPath(body, "antivirusinfo/vpsinfo/@status"), "Running") << ReadTestFile(body);
  // The attribute holds this text instead of a number even though the engine runs with an
  // installed signature.
  EXPECT_EQ(XPath(body, "antivirusinfo/viruslist/@count"), "Awaiting initial update...");
  // The log is read after the program has ended, so it is complete by then.
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
  const std::string log = ReadTestFile(program.Path("logs/Antivirus.log"));
  EXPECT_NE(log.find("Antivirus engine initialization success"), std::string::npos) << log;
}

// Reads a message with Python's email package: "subject:", "type:" and "charset:"
// lines, a "file:" line per attachment, then "text:" and the text of the other parts.
constexpr char kMessageParts[] =
    "import email, sys\n"
    "from email import policy\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
    "print('subject:' + str(m['subject']))\n"
    "print('type:' + m.get_content_type())\n"
    "print('charset:' + str(m.get_content_charset()))\n"
    "text = ''\n"
    "for part in m.walk():\n"
    "    if part.is_multipart(): continue\n"
    "    if part.get_filename(): print('file:' + part.get_filename())\n"
    "    elif part.get_content_maintype() == 'text': text += part.get_content()\n"
    "print('text:' + text)\n";

// One attachment as the tests see it: bytes is the decoded content, the form in which clamscan
// judges it and the server's scanner has to find it.
struct MailAttachment {
  std::string name;
  std::string bytes;
  // False means base64.
  bool quotedPrintable;
  bool infected;  // clamscan's verdict on the bytes
};

// Gives the attachment's body in its transfer encoding, without the line break that MailText adds
// after it.
std::string Encoded(const MailAttachment& attachment) {
  if (!attachment.quotedPrintable) {
    char* encoded = nullptr;
    // The encoder allocates the buffer and the caller frees it. A null buffer or a length that is
    // not positive gives an empty text.
    const int32_t length = Base64EncodeLines(attachment.bytes.data(), static_cast<int32_t>(attachment.bytes.size()),
                                             &encoded, true);
    std::string text(encoded != nullptr ? encoded : "", static_cast<size_t>(length > 0 ? length : 0));
    free(encoded);
    return text;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < attachment.bytes.size(); ++i) {
    // Without the unsigned cast a byte above 127 could be negative, and the shift below would
    // index outside the table.
    const unsigned char c = static_cast<unsigned char>(attachment.bytes[i]);
    // A soft line break after every 24 bytes: 24 times 3 characters and the "=" make 73, under the
    // limit of 76 for quoted-printable. The decoder drops these breaks, so the bytes stay
    // unchanged.
    if (i > 0 && i % 24 == 0) text += "=\r\n";
    // Escapes even plain letters, 'A' (0x41) as "=41", so the content can be recognized only after
    // real decoding.
    text += {'=', kHex[c >> 4], kHex[c & 15]};
  }
  return text;
}

// Builds a multipart message with one text part and one part per attachment. The boundary cannot
// turn up in an attachment: base64 has no '-', and the quoted-printable form writes it as "=2D".
std::string MailText(const std::string& subject, const std::vector<MailAttachment>& attachments) {
  std::string text = "From: ann@example.test\r\nTo: bob@remote.test\r\nSubject: " + subject +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                     "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe files of " + subject + ".\r\n";
  for (const MailAttachment& attachment : attachments) {
    text += "--b1\r\nContent-Type: application/octet-stream; name=\"" + attachment.name +
            "\"\r\nContent-Disposition: attachment; filename=\"" + attachment.name +
            "\"\r\nContent-Transfer-Encoding: " + (attachment.quotedPrintable ? "quoted-printable" : "base64") +
            "\r\n\r\n" + Encoded(attachment) + "\r\n";
  }
  return text + "--b1--\r\n";
}

// Works in two stages: clamscan judges each file once, then the same four e-mails go through a
// fresh server run for each mode. Expectations are computed from the verdicts, not written out per
// file.
TEST_F(AntivirusProgramTest, InfectedAttachmentsAreRemovedMarkedOrBlocked) {
  const std::string testFiles = "/usr/share/clamav-testfiles/";
  const std::string clam = ReadTestFile(testFiles + "clam.exe");
  ASSERT_FALSE(clam.empty()) << "clamav-testfiles is installed by scripts/install-deps.sh";
  // Adds a second signature to the EICAR one, so that clam.exe is found too.
  InstallSignatures(HashSignatureLine(clam, "Test.ClamExe"));
  // clamscan reads the very folder the server uses, so both judge by the same signatures.
  const std::string signatures = program.Path(kAntivirusInstalledFolder);
  ScopedTestFolder stage;
  // Each attachment's verdict comes from clamscan on its decoded bytes.
  std::vector<MailAttachment> files = {{"report.txt", "Figures for the quarter.\n", false, false},
                                       {"eicar.com", kEicar, false, false},
                                       {"eicar.txt", kEicar, true, false},
                                       {"clam.exe", clam, false, false},
                                       {"clam.zip", ReadTestFile(testFiles + "clam.zip"), false, false}};
  // Taken by reference because the verdict is written back into the entry.
  for (MailAttachment& file : files) {
    ASSERT_TRUE(WriteTestFile(stage.Join(file.name), file.bytes));
    const ProgramRun scan = RunProgram({kClamscanProgram, "--no-summary", "-d", signatures, stage.Join(file.name)});
    // clamscan exits with 0 for clean and 1 for a finding; other codes mean that it failed and
    // must not pass for a verdict.
    ASSERT_TRUE(scan.exitCode == 0 || scan.exitCode == 1) << scan.output << scan.errors;
    file.infected = scan.exitCode == 1;
  }
  // Guards the test itself: if nothing were found, or everything were, the comparisons below would
  // prove little. The verdict on clam.zip is left to clamscan.
  ASSERT_FALSE(files[0].infected);
  ASSERT_TRUE(files[1].infected && files[2].infected && files[3].infected);
  // The cases: a clean file beside an infected one, the quoted-printable file with the archive,
  // only a clean file, and only an infected one. The key serves as the subject.
  const std::map<std::string, std::vector<MailAttachment>> mails = {
      {"one", {files[0], files[1]}}, {"two", {files[2], files[4]}}, {"three", {files[0]}}, {"four", {files[3]}}};

  for (const std::string mode : {"Remove", "Mark", "Block"}) {
    SCOPED_TRACE(mode);
    // Each mode has its own sink and folder, so no message of an earlier mode is counted. Port 0
    // asks for a free port, which goes into the route below.
    SmtpSinkPeer sink{stage.Join(std::string("sink-") + mode)};
    ASSERT_TRUE(sink.Start("127.0.0.1", 0)) << sink.Failure();
    std::string settings = program.AdminSettings();
    // The header with its line end is 14 characters long, so the two lines land directly inside
    // the section. The admin settings must contain that header.
    settings.insert(settings.find("[SMTPServer]\r\n") + 14, "domains=example.test\r\nallowedrelayip=127.0.0.1\r\n");
    // The admin address lies in the routed domain, so notifications reach the same sink as the
    // e-mails.
    settings += "[Administrator]\r\npassword=" + std::string(kAdminPassword) +
                "\r\nemailaddresslist=admin@remote.test\r\n[SMTPSender]\r\ndomainroutes=remote.test:127.0.0.1:" +
                std::to_string(sink.Port()) + "\r\n[Antivirus]\r\nloglevel=Debug\r\nscanner=" + mode + "\r\n";
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"), settings));
    // The log goes on across the runs: this run's start is one line more.
    const size_t started = program.CountInLog("Starting processing");
    ASSERT_GT(program.Start(), 0);
    // In the second mode the log already holds one such line, so the wait is for two; without the
    // count it would end before this run is ready.
    ASSERT_TRUE(program.WaitForLog("Starting processing", kProgramStartTimeoutMs, started + 1)) << program.LogText();
    size_t expected = 0;
    for (const auto& [subject, attachments] : mails) {
      const std::string data = stage.Join(subject + ".eml");
      ASSERT_TRUE(WriteTestFile(data, MailText(subject, attachments)));
      const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(program.SMTPPort()),
                                         "--helo", "client.example", "--from", "ann@example.test", "--to",
                                         "bob@remote.test", "--data", "@" + data, "--timeout", "20"},
                                        30000);
      // Required in each mode, Block included: the server accepts the e-mail, and what the scanner
      // decides shows only later, in what arrives.
      ASSERT_NE((run.output + run.errors).find("<-  250 Message received: "), std::string::npos) << run.output;
      bool infected = false;
      for (const MailAttachment& attachment : attachments) infected = infected || attachment.infected;
      // The e-mail (unless blocked) and, when infected, the notification.
      expected += (infected && std::string(mode) == "Block" ? 0 : 1) + (infected ? 1 : 0);
    }
    // Counted by message and recipient: a sender that timed out under load may hand one
    // message over twice, which must not stand in for one still on its way.
    auto distinctArrived = [&] {
      std::set<std::string> seen;
      for (const SinkTransaction& transaction : sink.Transactions()) {
        // A message without an id is identified by its stored file, so it still counts as one of
        // its own.
        std::string key = transaction.messageId.empty() ? transaction.path : transaction.messageId;
        for (const std::string& recipient : transaction.recipients) key += " " + recipient;
        seen.insert(key);
      }
      return seen.size();
    };
    ASSERT_TRUE(WaitFor([&] { return distinctArrived() >= expected; }))
        << sink.Transactions().size() << " of " << expected << "\n" << ReadTestFile(program.Path("logs/Antivirus.log"));
    // Both maps are keyed by subject, so a message handed over twice fills one entry and the
    // counts below stay 0 or 1.
    std::map<std::string, std::string> delivered;     // subject -> what Python read
    std::map<std::string, std::string> notifications;  // subject of the e-mail -> what Python read
    for (const SinkTransaction& transaction : sink.Transactions()) {
      const ProgramRun parts = RunProgram({"python3", "-c", kMessageParts, transaction.path});
      ASSERT_EQ(parts.exitCode, 0) << parts.errors;
      const std::string& read = parts.output;
      const size_t subjectEnd = read.find('\n');
      // "subject:" is 8 characters long. For "subject:one" the line ends at index 11, and 11 - 8 =
      // 3 characters give "one".
      const std::string subject = read.substr(8, subjectEnd - 8);
      // The recipient tells a notification from an e-mail; the sink records it with its angle
      // brackets.
      if (transaction.recipients == std::vector<std::string>{"<admin@remote.test>"}) {
        EXPECT_NE(read.find("type:text/plain\ncharset:utf-8\n"), std::string::npos) << read;
        notifications[subject] = read;
      } else {
        delivered[subject] = read;
      }
    }
    for (const auto& [subject, attachments] : mails) {
      SCOPED_TRACE(subject);
      bool infected = false;
      for (const MailAttachment& attachment : attachments) infected = infected || attachment.infected;
      // The subject to look for depends on the verdict, so a missing mark on an infected e-mail
      // and a wrong one on a clean e-mail both fail the lookup.
      const std::string shown = (infected && std::string(mode) == "Mark" ? "Potential SPAM: " : "") + subject;
      ASSERT_EQ(delivered.count(shown), infected && std::string(mode) == "Block" ? 0u : 1u);
      ASSERT_EQ(notifications.count("Virus warning: '" + subject + "'"), infected ? 1u : 0u);
      if (infected) {
        // The ASSERT before has shown that the entry exists, so the brackets do not create an
        // empty one.
        const std::string& notice = notifications["Virus warning: '" + subject + "'"];
        bool listed = false;
        for (const MailAttachment& attachment : attachments) {
          // Both test signatures are named "Test.", so a notice has to contain something like
          // "eicar.com : Test." for at least one infected attachment.
          listed = listed || (attachment.infected && notice.find(attachment.name + " : Test.") != std::string::npos);
        }
        EXPECT_TRUE(listed) << notice;
      }
      // A blocked e-mail has no delivered text to look at; its notification has been checked by
      // now.
      if (delivered.count(shown) == 0) continue;
      const std::string& read = delivered[shown];
      for (const MailAttachment& attachment : attachments) {
        // In Mark mode an infected attachment has to arrive as well; only Remove takes it out.
        const bool removed = attachment.infected && std::string(mode) == "Remove";
        // Works in both directions: a removed file must be absent, and a file not removed, such as
        // report.txt in "one", must still be there.
        EXPECT_EQ(read.find("file:" + attachment.name + "\n") == std::string::npos, removed) << read;
        const std::string advice = "The attachment '" + attachment.name + "' was removed because it contained";
        const size_t first = read.find(advice);
        EXPECT_EQ(first != std::string::npos, removed) << read;
        if (removed) {
          // Searches on from just behind the first hit, so a second advice for the same file
          // fails.
          EXPECT_EQ(read.find(advice, first + 1), std::string::npos) << "one advice per file";
        }
      }
    }
    // Asked while the server still runs, as both answers come from its admin endpoint.
    if (std::string(mode) == "Block") {
      const std::string list = program.Path("list.xml");
      const ProgramRun listed = RunProgram(
          {"/usr/bin/curl", "-s", "-m", "20", "-o", list, "--digest", "-u", std::string("Administrator:") + kAdminPassword,
           "http://127.0.0.1:" + std::to_string(program.AdminPort()) + "/service?action=EMAILSTORE&store=infected&verb=list"});
      const std::string xml = ReadTestFile(list);
      for (const std::string subject : {"one", "two", "four"}) {
        EXPECT_NE(xml.find("<subj>" + subject + "</subj>"), std::string::npos) << xml;
      }
      const std::string stats = program.Path("stats.xml");
      RunProgram({"/usr/bin/curl", "-s", "-m", "20", "-o", stats, "--digest", "-u",
                  std::string("Administrator:") + kAdminPassword,
                  "http://127.0.0.1:" + std::to_string(program.AdminPort()) +
                      "/service?action=GETSTATISTICS&filter=EmailInfected"});
      // Expects 3, the infected e-mails of this run, although the two runs before had three each.
      EXPECT_NE(ReadTestFile(stats).find("<stat name=\"emailinfected\" value=\"3\">"), std::string::npos)
          << ReadTestFile(stats);
    }
    // The program must be gone before the next mode rewrites the settings and starts it again.
    program.Signal(SIGTERM);
    ChildExit exit;
    EXPECT_TRUE(program.WaitForExit(&exit, 20000));
  }
}

}  // namespace
