// Tests of the antivirus process over real store folders, the shipped schema and the
// embedded ClamAV engine with a signature made here: a table of outcomes (encrypted
// mail, the modes for types and viruses, the action bits, the Infected store and the
// counters), the order of the embedded and the command-line scanners on small recording
// scanners, disallowed names inside ZIP files that Python's zipfile writes and RAR files
// of the project's RAR writer, the notification and the warning at the exact count.
#include "mailserver/app/antivirus/antivirus_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/antivirus/testing/clamav_peers.h"
#include "mailserver/app/processes/testing/process_fixture.h"
#include "shared/app/config/testing/capturing_log.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/strings/base64.h"
#include "shared/platform/testing/run_program.h"

namespace {

namespace fs = std::filesystem;
// SetUp writes the signature as "Test.Eicar"; ClamAV adds ".UNOFFICIAL" to names from databases
// that are not its own.
constexpr char kVirus[] = "Test.Eicar.UNOFFICIAL";

// The encoder allocates the buffer, which is released with free here. A null buffer or a length
// that is not positive gives an empty string.
std::string Base64(const std::string& bytes) {
  char* encoded = nullptr;
  const int32_t length = Base64EncodeLines(bytes.data(), static_cast<int32_t>(bytes.size()), &encoded, true);
  std::string text(encoded != nullptr ? encoded : "", static_cast<size_t>(length > 0 ? length : 0));
  free(encoded);
  return text;
}

// Every byte as "=XX", in lines of at most 75 characters.
std::string QuotedPrintable(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  size_t line = 0;
  // Read as unsigned char, because a negative char would index kHex out of range for bytes from
  // 0x80 up.
  for (unsigned char c : bytes) {
    // 25 triplets fill 75 characters; the "=" of the soft line break is then the 76th, the longest
    // line that quoted-printable allows.
    if (line + 3 > 75) {
      text += "=\r\n";
      line = 0;
    }
    // High half first: 'M' is 0x4D and becomes "=4D".
    text += {'=', kHex[c >> 4], kHex[c & 15]};
    line += 3;
  }
  return text;
}

// Builds one body part that opens with the delimiter "--b1", so it fits the boundary that Message
// declares. The declared type is always application/octet-stream, which leaves the file name to
// tell types apart. An encoding other than the two handled here puts the content in as it is.
std::string Attachment(const std::string& name, const std::string& content, const std::string& encoding = "base64") {
  const std::string body = encoding == "base64" ? Base64(content) : encoding == "quoted-printable" ? QuotedPrintable(content) : content;
  return "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\nContent-Transfer-Encoding: " + encoding +
         "\r\n\r\n" + body + "\r\n";
}

// Builds a whole e-mail: headers, a short text part, the given parts and the closing delimiter.
// The type can be replaced, which the encrypted row of the outcome table uses. Ann in the From
// header differs from the envelope sender that Run passes, so a test can tell which of the two was
// used.
std::string Message(const std::vector<std::string>& attachments, const std::string& type = "multipart/mixed") {
  std::string text = "From: ann@outside.example\r\nTo: bob@site.example\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: " + type + "; boundary=\"b1\"\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\n"
                     "--b1\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n";
  for (const std::string& attachment : attachments) text += attachment;
  return text + "--b1--\r\n";
}

std::string Output(CEmail& email) {
  CStr text;
  email.WriteAll(text);
  // Takes the length from the CStr, so a zero byte in the output does not cut the text short.
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

size_t Occurrences(const std::string& text, const std::string& word) {
  size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// The real process with its log replaced by a capturing one, which the tests read to see which
// check acted and why.
class TestedAntivirus : public CAntivirusProcess {
 public:
  using CAntivirusProcess::CAntivirusProcess;
  std::unique_ptr<CLogFile> CreateLog() override {
    auto created = std::make_unique<CCapturingFormatLog>();
    // A borrowed pointer, since ownership goes to the caller with the return; it may be used as
    // long as the process keeps that log.
    captured = created.get();
    return created;
  }
  std::string LogText() const { return captured != nullptr ? captured->Joined() : ""; }
  CCapturingFormatLog* captured = nullptr;
};

// Fixture with a signature database, a statistics set and a process that Configure builds anew. A
// test calls Configure first, then Run for each e-mail, and then looks at the result, the Infected
// store, the counters and the log.
class AntivirusProcessTest : public ProcessTestBase {
 protected:
  using Counts = std::array<int32_t, 4>;  // EmailInfected, ...Marked, ...Detached, ...Deleted

  // The base class goes first because it provides root. The signature has to be on disk before
  // Configure starts the engine, which loads it from there.
  void SetUp() override {
    ProcessTestBase::SetUp();
    fs::create_directories(root.Join(kAntivirusInstalledFolder));
    // A hash signature matches a file's whole content, so attachments that hold exactly this text
    // are found and the harmless ones are not.
    ASSERT_TRUE(WriteTestFile(root.Join(std::string(kAntivirusInstalledFolder) + "test.hdb"),
                              HashSignatureLine(kEicarTestText, "Test.Eicar")));
    // Opened once for each test while Configure may run many times, so counts add up over the
    // processes of one test.
    ASSERT_EQ(stats.Open(root.Join("stats/").c_str(), "email"), 0);
  }

  // Replaces the process, and with it the captured log, but the Infected folder below root stays
  // the same. Copies from earlier runs therefore remain, and tests that look one up give each
  // e-mail its own id. Returns void because ASSERT_TRUE can be used just in functions that do.
  void Configure(const std::string& settings) {
    av = std::make_unique<TestedAntivirus>(&index);
    // Folder, update timing, log and counters are in place before the settings are applied,
    // because applying them starts the engine and writes to the log.
    av->SetFolder(root.Path().c_str());
    av->GetEngine().SetUpdateThreadTiming(3600000, 3600000);
    av->ResetLog();
    av->SetStatisticsSet(&stats);
    av->RegisterStatistics();
    ProcessTestBase::Configure(*av, "[Directories]\ninfectedmail=" + root.Join("Infected") + "\n[Antivirus]\n" +
                                        settings + "\n");
    // Without a running engine the scan rows would fail for a reason that has nothing to do with
    // them, so the log is shown here.
    ASSERT_TRUE(av->GetEngine().IsInitialised()) << av->LogText();
  }

  // Null means that the process blocked the e-mail. The id is what finds the copy in the Infected
  // store afterwards.
  std::unique_ptr<CEmail> Run(const std::string& message, const std::string& id = "m1") {
    return ProcessTestBase::Run(*av, message, "env@outside.example", {"bob@site.example"}, id);
  }

  // Values in the order of the Counts comment. A counter that was not registered reads -1, which
  // tells it from one that is still zero.
  Counts Counters() {
    Counts counts{};
    const char* names[] = {"EmailInfected", "EmailInfectedMarked", "EmailInfectedDetached", "EmailInfectedDeleted"};
    for (size_t i = 0; i < counts.size(); ++i) {
      CStatCounter* counter = stats.FindCounter(names[i]);
      counts[i] = counter != nullptr ? counter->Get() : -1;
    }
    return counts;
  }

  // The files left in a working folder of the process.
  std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> names;
    // With an error code the iterator over a folder that does not exist is simply empty and does
    // not throw, so a folder that was not created counts as having no leftovers.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root.Join(folder), ignored)) {
      // Subfolders are passed over; just files count as left behind.
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // A missing e-mail and a missing property both give "", so a test can expect "" where no copy
  // should exist.
  std::string Property(CEmail* email, const char* name) {
    const char* value = email != nullptr ? email->GetProperty(name) : nullptr;
    return value != nullptr ? value : "";
  }

  // Declared before av, so it is destroyed after it: the process holds pointers to this set's
  // counters.
  CStatisticsSet stats;
  std::unique_ptr<TestedAntivirus> av;
};

// The attachments nested as many multipart levels deep.
std::string Nested(const std::vector<std::string>& attachments, int levels) {
  // One level is the plain message. Each round wraps it once more, so 3 levels take two rounds,
  // with the boundaries n1 and n2 around b1.
  std::string message = Message(attachments);
  for (int i = 1; i < levels; ++i) {
    // Keeps the part from its own Content-Type header on and drops the mail headers before it,
    // which the new outer level writes again. The first match is the outermost level, since that
    // header comes first.
    const std::string inner = message.substr(message.find("Content-Type: multipart/mixed"));
    // The boundary carries the round's number, so the delimiter of one level cannot be taken for
    // that of another.
    message = "From: ann@outside.example\r\nTo: bob@site.example\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(i) + "\"\r\n\r\n--n" + std::to_string(i) +
              "\r\n" + inner;
  }
  return message;
}

// Runs each row through a fresh process and compares what goes on, the stored copy, the counters
// and the log. Adding a row takes no code, but its log line must contain "<id>".
TEST_F(AntivirusProcessTest, OutcomeTable) {
  const std::string eicar = Attachment("eicar.com", kEicarTestText);
  const std::string setup = Attachment("setup.exe", "MZ harmless");
  const std::string clean = Attachment("report.txt", "Figures for the quarter.\n");
  struct Row {
    std::string settings;
    std::string message;
    bool passes;
    std::string subject;  // of the e-mail that goes on
    std::string kept;     // the "action" of the Infected store's e-mail ("" none)
    Counts counts;        // added by the e-mail
    std::string logLine;  // the log holds it; "<id>" stands for the e-mail's id
    std::string notLogged;
  };
  // The counters follow the outcome and not the find. A virus removed by the scanner adds nothing,
  // while a file removed for its type adds one to the third counter. Blocking adds to the first,
  // and also to the fourth when no Infected store exists. With both the block and the mark bit
  // off, the first two rise by one although the e-mail passes unmarked. In the row that limits
  // scanning to ".exe", eicar.com is not scanned and so passes.
  const std::vector<Row> rows = {
      {"scanner=Block", Message({eicar}, "multipart/encrypted"), true, "files", "", {0, 0, 0, 0},
       "Not checking email files <id> because it is encrypted", "Antivirus allowed"},
      // Marking for a type ends the walk: the infected attachment after it is not scanned.
      {"attachments=Mark\nattachmentmatches=.exe\nscanner=Block", Message({setup, eicar}), true,
       "Potential SPAM: files", "marked", {0, 1, 0, 0},
       "Antivirus marked 'Potential SPAM: files' (<id>) as potentially infected  because the file 'setup.exe' was attached",
       "eicar.com"},
      {"attachments=Block\nattachmentmatches=.exe", Message({clean, setup}), false, "", "blocked", {1, 0, 0, 0},
       "Antivirus blocked 'files' (<id>) because the file 'setup.exe' was attached", ""},
      {"scanner=Block", Message({clean, eicar}), false, "", "blocked", {1, 0, 0, 0},
       "Embedded scan: email 'files' (<id>) had the virus 'Test.Eicar.UNOFFICIAL' (1) in 'eicar.com', blocking", ""},
      // Without the blocking bit the e-mail is marked instead ...
      {"scanner=Block\nantivirusaction=Mark,Quarantine", Message({eicar}), true, "Potential SPAM: files", "marked",
       {0, 1, 0, 0}, "Antivirus marked 'Potential SPAM: files' (<id>) as potentially infected  because attachment 'eicar.com' contained",
       ""},
      // ... and without the marking bit it is only counted and passes unmarked.
      {"scanner=Block\nantivirusaction=Quarantine", Message({eicar}), true, "files", "detached", {1, 1, 0, 0},
       "Antivirus allowed 'files' (<id>)", ""},
      // Without an Infected store a blocked e-mail is deleted.
      {"scanner=Block\nantivirusaction=Block", Message({eicar}), false, "", "", {1, 0, 0, 1},
       "Antivirus blocked 'files' (<id>) because attachment 'eicar.com' contained the virus", ""},
      {"scanner=Remove", Message({clean, eicar, Attachment("again.com", kEicarTestText, "quoted-printable")}), true,
       "files", "detached", {0, 0, 0, 0},
       "Embedded scan: email 'files' (<id>) had the virus 'Test.Eicar.UNOFFICIAL' (1) in 'again.com', detaching", ""},
      {"scanner=Remove\nscannerattachmentmatches=.exe", Message({eicar}), true, "files", "", {0, 0, 0, 0},
       "Antivirus allowed 'files' (<id>)", "Embedded"},
      {"attachments=Remove\nattachmentmatches=.exe", Message({setup, clean}), true, "files", "detached", {0, 0, 1, 0},
       "Antivirus allowed 'files' (<id>)", ""},
      // A file deeper than the parser reads is neither typed nor scanned: the e-mail is
      // blocked (marked where every check only marks), as the file at the bound is.
      {"scanner=Block", Nested({eicar}, kMaxMimeDepth), false, "", "blocked", {1, 0, 0, 0},
       "Embedded scan: email 'files' (<id>) had the virus 'Test.Eicar.UNOFFICIAL' (1) in 'eicar.com', blocking", ""},
      {"scanner=Block", Nested({eicar}, kMaxMimeDepth + 1), false, "", "blocked", {1, 0, 0, 0},
       "Antivirus blocked 'files' (<id>) because the email has more parts or levels than can be read", ""},
      {"scanner=Remove\nattachments=Mark\nattachmentmatches=.exe", Nested({setup}, kMaxMimeDepth + 6), false, "",
       "blocked", {1, 0, 0, 0}, "Antivirus blocked 'files' (<id>) because the email has more parts or levels", ""},
      {"attachments=Mark\nattachmentmatches=.exe", Nested({setup}, kMaxMimeDepth + 6), true, "Potential SPAM: files",
       "marked", {0, 1, 0, 0},
       "Antivirus marked 'Potential SPAM: files' (<id>) as potentially infected  because the email has more parts or "
       "levels than can be read",
       ""},
  };
  int32_t number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    Configure(row.settings);
    // Unique across rows, because all of them share one Infected folder.
    const std::string id = "r" + std::to_string(++number);
    // Read after Configure has registered the counters; the set outlives the rows, so just the
    // difference belongs to this e-mail.
    const Counts before = Counters();
    std::unique_ptr<CEmail> result = Run(row.message, id);
    // Fatal on a mismatch, since the checks below follow from whether the e-mail passed.
    ASSERT_EQ(result != nullptr, row.passes);
    if (result != nullptr) {
      EXPECT_STREQ(result->GetSubject(), row.subject.c_str());
    }
    // Null in the row without the quarantine bit, where no store is opened; kept is then null too
    // and its action reads as "".
    CEmailStore* infected = av->GetStore(0);
    std::unique_ptr<CEmail> kept = infected != nullptr ? infected->FindEmail(id.c_str()) : nullptr;
    EXPECT_EQ(Property(kept.get(), "action"), row.kept);
    if (!row.passes) {
      // A blocked e-mail must have left the Process store, whether it was moved or deleted.
      EXPECT_EQ(process->FindEmail(id.c_str()), nullptr) << "left in the Process store";
    }
    const Counts after = Counters();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i] - before[i], row.counts[i]) << "counter " << i;
    std::string line = row.logLine;
    // Fills in the placeholder's four characters. A row without it would make replace throw, as
    // find then returns npos.
    line.replace(line.find("<id>"), 4, id);
    const std::string log = av->LogText();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    if (!row.notLogged.empty()) {
      // The log starts empty with each row's process, so text from an earlier row cannot spoil
      // this check.
      EXPECT_EQ(log.find(row.notLogged), std::string::npos) << log;
    }
    // The attachment saved for the scanners has to be gone in every outcome, blocked or not.
    EXPECT_TRUE(Leftovers("antivirus").empty());
  }
}

// A removed infected attachment leaves its content and gets one advice each; the copy in
// the Infected store names the virus.
TEST_F(AntivirusProcessTest, RemovedAttachmentsAreExplainedOnceEach) {
  Configure("scanner=Remove");
  // The same virus in two encodings shows that the decoded content is scanned; the harmless third
  // file must survive.
  std::unique_ptr<CEmail> result = Run(Message({Attachment("eicar.com", kEicarTestText),
                                                Attachment("again.com", kEicarTestText, "quoted-printable"),
                                                Attachment("report.txt", "KEEPME")}));
  ASSERT_NE(result, nullptr);
  const std::string output = Output(*result);
  // The first 40 characters of the encoded form are enough to recognise the content. In the
  // quoted-printable form they also stay within the first line, which is 75 long.
  EXPECT_EQ(output.find(Base64(kEicarTestText).substr(0, 40)), std::string::npos);
  EXPECT_EQ(output.find(QuotedPrintable(kEicarTestText).substr(0, 40)), std::string::npos);
  // Six bytes make exactly eight base64 characters, so the cut leaves out just what the encoder
  // may add after them.
  EXPECT_NE(output.find(Base64("KEEPME").substr(0, 8)), std::string::npos);
  EXPECT_EQ(Occurrences(output, "The attachment 'eicar.com' was removed because it contained the virus '" +
                                    std::string(kVirus) + "'."),
            1u)
      << output;
  EXPECT_EQ(Occurrences(output, "The attachment 'again.com' was removed"), 1u) << output;
  std::unique_ptr<CEmail> kept = av->GetStore(0)->FindEmail("m1");
  ASSERT_NE(kept, nullptr);
  // The scan's findings are kept as properties of the stored copy.
  EXPECT_EQ(Property(kept.get(), "virus"), kVirus);
  // One reason is kept for the whole e-mail: after two removals it names the later one, again.com.
  EXPECT_EQ(Property(kept.get(), "reason"),
            "attachment 'again.com' was removed because it contained the virus '" + std::string(kVirus) + "' (1)");
}

// The command-line scanners run only when the embedded engine found nothing, each on the
// saved file while it is there; nothing runs and nothing is saved with scanning off.
TEST_F(AntivirusProcessTest, CommandLineScannersFollowACleanEmbeddedScan) {
  // Both scripts append their name to this file, so its content shows which scanners ran and in
  // which order.
  const std::string calls = root.Join("calls");
  const std::string clamd = root.Join("clamd/");
  fs::create_directories(clamd);
  fs::create_directories(root.Join("bin"));
  ASSERT_TRUE(WriteTestFile(clamd + "clamd.conf", "TCPSocket 1\n"));
  // Exits with 0 and leaves the file alone, so it reports nothing and the next scanner gets its
  // turn.
  ASSERT_TRUE(WriteTestFile(clamd + "clamdscan", "#!/bin/sh\necho clamd >> '" + calls + "'\nexit 0\n"));
  // Deletes its argument when the path contains "suspicious", but still exits with 0. The missing
  // file is then the sole sign of a find, which the process reports as 'Generic' with code 1.
  ASSERT_TRUE(WriteTestFile(root.Join("bin/other"), "#!/bin/sh\necho other >> '" + calls +
                                                        "'\ncase \"$1\" in *suspicious*) rm -f \"$1\";; esac\nexit 0\n"));
  // Without the execute bit the scripts could not be started.
  chmod((clamd + "clamdscan").c_str(), 0755);
  chmod(root.Join("bin/other").c_str(), 0755);
  // Starts with a line break, so it can be appended to the settings of each case. "<filename>" is
  // where the path of the saved attachment goes, which the script sees as $1.
  const std::string scanners = "\nfilescanclamd=yes\nfilescanclamdpath=" + clamd +
                               "\nfilescanother=yes\nfilescancmdline=" + root.Join("bin/other") + " <filename>";
  // An empty calls text means that no command-line scanner ran, either because the embedded engine
  // had found the virus first or because scanning was off.
  struct Case {
    std::string settings;
    std::string attachment;
    std::string calls;
    std::string logLine;
  } cases[] = {
      {"scanner=Remove", Attachment("report.txt", "Figures.\n"), "clamd\nother\n",
       "Other command-line scan: email 'files' (<id>) has no virus detected in attachment 'report.txt'"},
      {"scanner=Remove", Attachment("eicar.com", kEicarTestText), "", "Embedded scan: email 'files' (<id>) had the virus"},
      {"scanner=Remove", Attachment("suspicious.bin", "Figures.\n"), "clamd\nother\n",
       "Other scan: email 'files' (<id>) had the virus 'Generic' (1) in 'suspicious.bin', detaching"},
      {"scanner=Off", Attachment("suspicious.bin", kEicarTestText), "", "Antivirus allowed 'files' (<id>)"},
      // Named like the engine's own folder: still saved and scanned.
      {"scanner=Remove", Attachment("clamav", kEicarTestText), "", "Embedded scan: email 'files' (<id>) had the virus"},
  };
  int32_t number = 0;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.settings + " " + one.attachment.substr(0, 80));
    Configure(one.settings + scanners);
    // Both must have been located, or an empty calls file would prove nothing.
    ASSERT_EQ(av->GetScanners().size(), 2u) << av->LogText();
    // Clears the calls of the case before; removing a file that is not there is no error.
    fs::remove(calls);
    const std::string id = "c" + std::to_string(++number);
    std::unique_ptr<CEmail> result = Run(Message({one.attachment}), id);
    ASSERT_NE(result, nullptr);
    // When no scanner ran the file does not exist, and the comparison relies on that reading as
    // empty.
    EXPECT_EQ(ReadTestFile(calls), one.calls);
    std::string line = one.logLine;
    line.replace(line.find("<id>"), 4, id);
    EXPECT_NE(av->LogText().find(line), std::string::npos) << av->LogText();
    EXPECT_TRUE(Leftovers("antivirus").empty());
  }
  EXPECT_FALSE(fs::exists(root.Join("antivirus/suspicious.bin")));
  std::error_code ignored;
  // Looks at entries of each kind, folders included, which Leftovers does not.
  for (const auto& entry : fs::directory_iterator(root.Join("antivirus"), ignored)) {
    // Searching backwards from position 0 can match just at the start, so 0 means that the name
    // begins with "scan-".
    EXPECT_NE(entry.path().filename().string().rfind("scan-", 0), 0u) << entry.path();
  }
}

// Disallowed names inside ZIP and RAR attachments, also at the end of an archive larger
// than 4 MB; encrypted entries and archives that do not open are logged as not checked,
// and no temporary archive stays behind.
TEST_F(AntivirusProcessTest, DisallowedNamesInsideArchives) {
  // Python writes the archives, so the process reads files that its own code did not make.
  const std::string script = root.Join("make.py");
  // The first argument is the folder of the RAR writer module, the second the output folder, to
  // which file names are joined directly, so it must end with a slash. The filler is 5 MiB of
  // random bytes stored without compression, which keeps large.zip above 4 MB with payload.exe
  // behind it. Bit 0 of a ZIP entry's flags means encrypted; the flags lie at offset 6 of the
  // local header and offset 8 of the central one.
  ASSERT_TRUE(WriteTestFile(script, R"(import os, sys, zipfile
sys.path.insert(0, sys.argv[1])
import make_rar_fixtures as rar
folder = sys.argv[2]
with zipfile.ZipFile(folder + "bundle.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "Read me.\n")
    z.writestr("setup.exe", "MZ")
    z.writestr("tools/run.scr", "MZ")
with zipfile.ZipFile(folder + "large.zip", "w", zipfile.ZIP_STORED) as z:
    z.writestr("filler.bin", os.urandom(5 * 1024 * 1024))
    z.writestr("payload.exe", "MZ")
with zipfile.ZipFile(folder + "secret.zip", "w") as z:
    z.writestr("secret.doc", "stands for encrypted data")
# zipfile writes no encrypted entries: the entry is marked as one in both its headers.
data = bytearray(open(folder + "secret.zip", "rb").read())
data[6] |= 1
data[data.find(b"PK\x01\x02") + 8] |= 1
open(folder + "secret.zip", "wb").write(data)
rar.ENTRIES = [("notes.txt", b"Notes.\n"), ("trojan.exe", b"MZ")]
open(folder + "old.rar", "wb").write(rar.rar4())
open(folder + "new.rar", "wb").write(rar.rar5())
)"));
  const ProgramRun made = RunProgram({"/usr/bin/python3", script, QZV_RAR_WRITER_FOLDER, root.Path()});
  // Shows Python's error output if the script failed; without its files the cases below would mean
  // nothing.
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  // Attaches a generated file, under its own name unless another file is given as the source.
  auto archive = [&](const std::string& name, const std::string& file = "") {
    return Attachment(name, ReadTestFile(root.Join(file.empty() ? name : file)));
  };
  // Each disallowed entry counts and gets its own advice: bundle.zip holds setup.exe and
  // tools/run.scr, so it adds 2 to the counter. An archive that cannot be checked is not removed;
  // it leaves a log line instead.
  struct Case {
    std::string attachment;
    int32_t detached;
    std::vector<std::string> advice;  // each once in the body
    std::string logLine;
  } cases[] = {
      {archive("bundle.zip"), 2, {"'setup.exe (bundle.zip)' was removed", "'tools/run.scr (bundle.zip)' was removed"}, ""},
      {archive("large.zip"), 1, {"'payload.exe (large.zip)' was removed"}, ""},
      {archive("old.rar"), 1, {"'trojan.exe (old.rar)' was removed"}, ""},
      {archive("new.rar"), 1, {"'trojan.exe (new.rar)' was removed"}, ""},
      {archive("secret.zip"), 0, {}, "attachment 'secret.zip' holds encrypted or unreadable entries that were not checked"},
      {Attachment("broken.zip", "PK not an archive"), 0, {},
       "attachment 'broken.zip' could not be opened as an archive: its contents were not checked"},
  };
  // One process serves all the cases here, so its log grows from case to case and the counters are
  // compared as differences.
  Configure("attachments=Remove\nattachmentmatches=.exe,.scr");
  int32_t number = 0;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.attachment.substr(0, 120));
    const Counts before = Counters();
    std::unique_ptr<CEmail> result = Run(Message({one.attachment}), "z" + std::to_string(++number));
    ASSERT_NE(result, nullptr);
    // Index 2 is EmailInfectedDetached.
    EXPECT_EQ(Counters()[2] - before[2], one.detached);
    const std::string output = Output(*result);
    // The total catches an advice that no case expects; the loop after it checks that each
    // expected one is there once.
    EXPECT_EQ(Occurrences(output, "was removed because files of its type are not allowed."), one.advice.size())
        << output;
    for (const std::string& advice : one.advice) EXPECT_EQ(Occurrences(output, advice), 1u) << advice;
    if (!one.logLine.empty()) {
      EXPECT_NE(av->LogText().find(one.logLine), std::string::npos) << av->LogText();
    }
    // The temporary copy of the archive must be gone even when it could not be opened.
    EXPECT_TRUE(Leftovers("temp").empty());
  }
  // Blocks instead of removing: the e-mail does not go on, and the stored reason names the entry
  // with its archive in parentheses.
  Configure("attachments=Block\nattachmentmatches=.exe");
  EXPECT_EQ(Run(Message({archive("bundle.zip")}), "zb"), nullptr);
  EXPECT_EQ(Property(av->GetStore(0)->FindEmail("zb").get(), "reason"), "the file 'setup.exe (bundle.zip)' was attached");
}

// The notification: who gets it by alertto, its sender, subject and the virus list in a
// text/plain UTF-8 body; marked as the process's own mail.
TEST_F(AntivirusProcessTest, NotificationListsTheVirusesForItsRecipients) {
  // The To header and the envelope are checked apart because they differ: for administrators the
  // header shows one address, while the envelope holds both.
  struct Case {
    std::string alertTo;
    std::string toLine;
    std::string envelope;
  } cases[] = {
      {"Administrators", "To: admin@site.example\r\n", "admin@site.example,ops@site.example"},
      {"Sender,Administrators", "To: env@outside.example\r\n",
       "env@outside.example,admin@site.example,ops@site.example"},
      {"Administrators,Recipients", "To: admin@site.example, bob@site.example\r\n",
       "admin@site.example,ops@site.example,bob@site.example"},
  };
  int32_t number = 0;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.alertTo);
    // Marking lets the e-mail go on and its second attachment still be scanned, so the
    // notification has two viruses to list.
    Configure("scanner=Mark\nenablealert=yes\nalertto=" + one.alertTo);
    // Empties the queue of the previous case's notification, so the count of 1 below belongs to
    // this e-mail.
    for (auto& old : Emails(*queue)) queue->Delete(old.get());
    std::unique_ptr<CEmail> result =
        Run(Message({Attachment("eicar.com", kEicarTestText), Attachment("second.com", kEicarTestText)}),
            "n" + std::to_string(++number));
    ASSERT_NE(result, nullptr);
    std::vector<std::unique_ptr<CEmail>> sent = Emails(*queue);
    ASSERT_EQ(sent.size(), 1u);
    CEmail& notification = *sent[0];
    // Checks the recipients and their order: sender, administrators, then the e-mail's own
    // recipients.
    EXPECT_EQ(Recipients(notification), one.envelope);
    EXPECT_STREQ(notification.GetSenderAddress(), "admin@site.example");
    EXPECT_EQ(Property(&notification, "systype"), "virusalert");
    const std::string output = Output(notification);
    EXPECT_NE(output.find(one.toLine), std::string::npos) << output;
    EXPECT_NE(output.find("From: \"Postmaster\" <admin@site.example>\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Subject: Virus warning: 'files'\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("X-QZV-AutoGenerated: antivirus\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << output;
    // The text names the envelope sender, not Ann from the From header.
    EXPECT_NE(output.find("The email 'files' from env@outside.example to bob@site.example, had a virus"), std::string::npos)
        << output;
    // One line for each attachment, in the order of the e-mail, with nothing between the heading
    // and the first entry.
    EXPECT_NE(output.find("\r\nViruses found:\r\neicar.com : " + std::string(kVirus) + "\r\nsecond.com : " + kVirus +
                          "\r\n"),
              std::string::npos)
        << output;
    // No type check is configured, so that section must be left out.
    EXPECT_EQ(output.find("Disallowed attachment"), std::string::npos) << output;
  }
  // The built-in text says what was done.
  Configure("scanner=Block\nenablealert=yes\ncustomndrmessage=\ncustomndrsubject=Stopped: <subject>");
  for (auto& old : Emails(*queue)) queue->Delete(old.get());
  // The e-mail itself is stopped, yet its notification must still be queued.
  EXPECT_EQ(Run(Message({Attachment("eicar.com", kEicarTestText)}), "nb"), nullptr);
  std::vector<std::unique_ptr<CEmail>> sent = Emails(*queue);
  ASSERT_EQ(sent.size(), 1u);
  const std::string output = Output(*sent[0]);
  EXPECT_NE(output.find("Subject: Stopped: files\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Details: Blocked - The email was blocked because the attached file 'eicar.com' contained the "
                        "virus '" + std::string(kVirus) + "' (1)\r\n"),
            std::string::npos)
      << output;
}

// The warning goes once, when the Infected store holds exactly alertafter e-mails.
TEST_F(AntivirusProcessTest, WarningAtTheExactCount) {
  // Notifications are off, so whatever reaches the queue is a warning. A count of 2 leaves room to
  // test the e-mails before, at and after it.
  Configure("attachments=Block\nattachmentmatches=.exe\nenablealert=no\nalert=yes\nalertafter=2");
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Run(Message({Attachment("setup.exe", "MZ")}), "w" + std::to_string(i)), nullptr);
    // The store holds i + 1 e-mails at this point: with 1 nothing is sent, with 2 the warning goes
    // out, and with 3 the queue still holds that one.
    EXPECT_EQ(Emails(*queue).size(), i < 1 ? 0u : 1u) << "after e-mail " << i;
  }
  std::vector<std::unique_ptr<CEmail>> warnings = Emails(*queue);
  ASSERT_EQ(warnings.size(), 1u);
  // The warning goes to both administrators, though no alertto is set here.
  EXPECT_EQ(Recipients(*warnings[0]), "admin@site.example,ops@site.example");
  EXPECT_EQ(Property(warnings[0].get(), "systype"), "virusalert");
  EXPECT_NE(std::string(warnings[0]->GetSubject()).find("Alert: Antivirus Quarantine contains more than 2 suspect emails."),
            std::string::npos);
}

}  // namespace
