// The archiver's PST scan in the running mail server, archiving into the real kovra beside
// it, on a real Outlook PST file (mailserver/archive/import/testing/sample_pst.h) dropped
// into the scan folder with the shipped settings and "archiver:pstscandelete" on: each of
// its messages is in kovra once, with the Message-IDs that readpst and pffexport (libpff,
// a reader of its own) find, and the bytes readpst writes (line ends made CR LF); the
// folders imported are readpst's tree; the PST file is deleted after its import. The same
// file cut to its first MiB beside it is not extracted: its done file holds the reason,
// the failure is logged, and the file stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/kovra_program_test.h"
#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/import/testing/sample_pst.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/text_scan.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kCutLength = 1048576;

std::string AngledMessageId(const std::string& message) {
  std::smatch found;
  static const std::regex id("(^|\n)Message-ID:[ \t]*(<[^>\r\n]*>)", std::regex::icase);
  return std::regex_search(message, found, id) ? found[2].str() : "";
}

// The message as compared: readpst gives each multipart message a boundary of its own
// random number at each run, and the store writes the Return-Path address in angle
// brackets.
std::string Comparable(const std::string& message) {
  static const std::regex boundary("iamunique-[0-9]+_");
  static const std::regex returnPath("(^|\r\n)Return-Path: <?([^>\r\n]*)>?\r\n", std::regex::icase);
  return std::regex_replace(std::regex_replace(message, boundary, "iamunique-N_"), returnPath, "$1Return-Path: $2\r\n");
}

// Where two messages first differ (messages are large: no full diff).
std::string FirstDifference(const std::string& one, const std::string& other) {
  size_t at = 0;
  while (at < one.size() && at < other.size() && one[at] == other[at]) at++;
  const size_t from = at > 100 ? at - 100 : 0;
  return "at byte " + std::to_string(at) + ":\n" + one.substr(from, 200) + "\n---\n" + other.substr(from, 200);
}

class PSTScanProgramTest : public KovraProgramTest {
 protected:
  static std::string Listing(const std::string& folder) {
    std::string text = "\nIn " + folder + ":\n";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) text += entry.path().filename().string() + "\n";
    return text;
  }

  // The references of every e-mail in kovra's index.
  std::vector<std::string> ArchivedReferences() {
    std::vector<std::string> references;
    const std::string reply = QueryEveryArchived();
    for (const std::string& result : StartTags(reply, "result")) {
      if (HasTagAttribute(result, "ref")) references.push_back(TagAttribute(result, "ref"));
    }
    return references;
  }
};

TEST_F(PSTScanProgramTest, ARealPSTFileIsArchivedOnceAndACutOneIsLeftAlone) {
  std::string problem;
  const std::string sample = SamplePSTFile(&problem);
  ASSERT_FALSE(sample.empty()) << problem;
  ScopedTestFolder base;

  // What readpst writes when run by hand, and the Message-IDs libpff finds.
  const std::string byHand = base.Join("by-hand");
  fs::create_directories(byHand);
  const ProgramRun readpst = RunProgram({"readpst", "-j", "0", "-e", "-q", "-o", byHand, sample});
  ASSERT_EQ(readpst.exitCode, 0) << readpst.errors;
  std::map<std::string, std::string> expected;  // Message-ID -> message
  std::set<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(byHand)) {
    if (entry.is_directory()) folders.insert(fs::relative(entry.path(), byHand).string());
    if (entry.path().extension() != ".eml") continue;
    const std::string message = ReadTestFile(entry.path());
    ASSERT_EQ(expected.count(AngledMessageId(message)), 0U) << entry.path();
    expected[AngledMessageId(message)] = message;
  }
  ASSERT_EQ(expected.size(), static_cast<size_t>(kSamplePSTMessages));
  const ProgramRun pff = RunProgram({"pffexport", "-q", "-m", "items", "-t", base.Join("pff"), sample});
  ASSERT_EQ(pff.exitCode, 0) << pff.errors;
  std::set<std::string> pffIds;
  for (const auto& entry : fs::recursive_directory_iterator(base.Join("pff.export"))) {
    if (entry.path().filename() == "InternetHeaders.txt") pffIds.insert(AngledMessageId(ReadTestFile(entry.path())));
  }
  std::set<std::string> readpstIds;
  for (const auto& [id, message] : expected) readpstIds.insert(id);
  EXPECT_EQ(pffIds, readpstIds);

  const std::string scan = base.Join("scan");
  fs::create_directories(scan);
  fs::copy_file(sample, scan + "/enron.pst");
  const std::string whole = ReadTestFile(sample);
  const std::string cut = whole.substr(0, kCutLength);
  ASSERT_TRUE(WriteTestFile(scan + "/cut.pst", cut));
  ASSERT_TRUE(WriteTestFile(
      program.Path("brindlowtarlen.cfg"),
      "[SMTPServer]\r\nport=" + std::to_string(program.SMTPPort()) +
          "\r\ndomains=site.example\r\n[SMTPSender]\r\nmainswitch=no\r\n" +
          ArchiverSettings(program, kovraAdminPort,
                           "loglevel=Debug\r\nlogflushsize=0\r\nradioexchange=none\r\npstscanenable=yes\r\npstscandelete=yes\r\npstscanpath=" +
                               scan + "\r\n") +
          "[Service]\r\nport=" + std::to_string(program.AdminPort()) + "\r\nhost=127.0.0.1\r\n"));
  StartProgram();

  std::vector<std::string> references;
  const std::string cutFailed = "PST Scan: Extraction for PST file '" + scan + "/cut.pst' failed to complete";
  EXPECT_TRUE(WaitFor(
      [&] {
        references = ArchivedReferences();
        return references.size() >= expected.size() && !fs::exists(scan + "/enron.pst") &&
               ArchiverLog().find(cutFailed) != std::string::npos;
      },
      kIndexSeconds))
      << references.size() << " archived\n"
      << ArchiverLog() << Listing(scan) << program.LogText();
  EXPECT_EQ(references.size(), expected.size());
  std::set<std::string> seen;
  for (const std::string& reference : references) {
    ArchivedEmail email;
    ASSERT_EQ(FetchArchivedEmail("127.0.0.1", program.QueryPort(), reference.c_str(), email), 1) << reference;
    const std::string stored(email.message.GetTextOrEmpty(), static_cast<size_t>(email.message.GetLength()));
    const std::string id = AngledMessageId(stored);
    EXPECT_TRUE(seen.insert(id).second) << id << " archived twice";
    ASSERT_EQ(expected.count(id), 1U) << "not in the PST file: " << id;
    const std::string want = Comparable(LineFeedsToCrLf(expected[id]));
    const std::string got = Comparable(stored);
    EXPECT_TRUE(got == want) << id << " differs " << FirstDifference(got, want);
  }

  // The folders imported are readpst's tree (their times are kept in the file's state).
  std::set<std::string> imported;
  for (const auto& entry : fs::directory_iterator(program.Path("data/pstscan"))) {
    const std::string text = ReadTestFile(entry.path());
    static const std::regex line("\n?([^\n]+):[0-9]+");
    for (std::sregex_iterator it(text.begin() + std::min<size_t>(4, text.size()), text.end(), line), end; it != end;
         ++it) {
      imported.insert((*it)[1].str());
    }
  }
  EXPECT_EQ(imported, folders);
  EXPECT_FALSE(fs::exists(scan + "/enron.pst.done"));
  EXPECT_FALSE(fs::exists(scan + "/enronfolders"));

  // The cut file: readpst fails on it, and it is left as it was.
  const std::string done = ReadTestFile(scan + "/cut.pst.done");
  EXPECT_FALSE(done.empty());
  EXPECT_NE(done.rfind("Completed", 0), 0U) << done;
  EXPECT_TRUE(ReadTestFile(scan + "/cut.pst") == cut);
}

}  // namespace
