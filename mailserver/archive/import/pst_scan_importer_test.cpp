// Tests of the PST scan importer with a stand-in extractor (a shell script run as
// readpst would be: "-j 0 -e -q -o <output folder> <pst file>") that writes a folder tree of
// .eml files, fails or never ends: the output and done file names, the import of the
// tree, the delete flag, a failed or hung extraction that is not tried again, the folder
// restriction, and imports cut short (a stop, items that cannot be made) that lose no
// message and keep the PST file whole.
#include "mailserver/archive/import/pst_scan_importer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "mailserver/archive/import/testing/import_fixture.h"

namespace {

constexpr char kExtractorScript[] =
    "#!/bin/sh\n"
    "# -j 0 -e -q -o <output> <pst>\n"
    "[ \"$1 $2 $3 $4 $5\" = '-j 0 -e -q -o' ] || exit 2\n"
    "shift 2\n"
    "mkdir -p \"$4/Top/Inbox/Sub\"\n"
    "printf 'From: ann@outside.example\\r\\nSubject: One\\r\\n\\r\\nBody.\\r\\n' > \"$4/Top/Inbox/1.eml\"\n"
    "printf 'From: old@outside.example\\nSubject: Two\\n\\nBody.\\n' > \"$4/Top/Inbox/Sub/2.eml\"\n"
    "printf 'not a message' > \"$4/Top/Inbox/readme.txt\"\n";

constexpr char kFailingScript[] = "#!/bin/sh\necho 'cannot read the file' >&2\nexit 1\n";

// A PST file named hang*.pst makes the extractor hang; others are extracted as above.
std::string HangingScript() {
  return std::string(kExtractorScript).replace(std::string(kExtractorScript).find("mkdir"), 0,
                                               "case \"$5\" in */hang*) exec sleep 600;; esac\n");
}

// A stand-in archiver that asks the importer to stop once it took `stopAfter` e-mails.
class StoppingTarget : public RecordingImportTarget {
 public:
  StoppingTarget(std::string folder, CThread& thread) : RecordingImportTarget(std::move(folder)), importer(thread) {}
  int32_t MoveToInputStore(const char* path, int32_t copy) override {
    const int32_t moved = RecordingImportTarget::MoveToInputStore(path, copy);
    if (++taken == stopAfter) importer.RequestStop();
    return moved;
  }
  CThread& importer;
  int taken = 0;
  int stopAfter = 1;
};

class PSTScanImporterTest : public ImportTestBase {
 protected:
  std::string Script(const char* name, const char* text) {
    const std::string path = Write(name, text);
    chmod(path.c_str(), 0700);
    return path;
  }

  void Configure(const std::string& extractor, int32_t deleteFlag, int32_t restrictFlag = 0) {
    Attach(importer);
    importer.extractor.AssignCString(extractor.c_str());
    importer.ConfigureScan("pstscan", "pstqueue", "pstscan.cfg", root.Join("pst").c_str(), deleteFlag, restrictFlag,
                           1);
  }

  TimeValue LastImportTime(const std::string& pst) {
    CMailboxState state;
    state.Load("./data/pstscan", root.Join(pst).c_str());
    return state.lastImportTime;
  }

  std::multiset<std::string> Subjects() {
    std::multiset<std::string> subjects;
    for (const ImportedEmail& email : Imported()) {
      const size_t at = email.raw.find("Subject: ");
      subjects.insert(email.raw.substr(at + 9, email.raw.find('\r', at) - at - 9));
    }
    return subjects;
  }

  // The import was cut short: the PST file whole, its done file and the messages not yet
  // taken in place, and the file still to import.
  void ExpectKeptForTheNextScan(const std::string& pst, size_t left) {
    EXPECT_EQ(std::filesystem::file_size(root.Join("pst/" + pst + ".pst")), 4096U);
    EXPECT_TRUE(std::filesystem::exists(root.Join("pst/" + pst + ".pst.done")));
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Join("pst/" + pst + "folders"))) {
      files += entry.path().extension() == ".eml" ? 1 : 0;
    }
    EXPECT_EQ(files, left);
    EXPECT_EQ(LastImportTime("pst/" + pst + ".pst"), 0);
  }

  CPSTScanImporter importer;
};

TEST(PSTNamesTest, OutputFolderAndDoneFileLieBesideThePSTFile) {
  EXPECT_STREQ(PSTOutputFolder("/drop/x.pst").GetTextOrEmpty(), "/drop/xfolders");
  EXPECT_STREQ(PSTOutputFolder("/drop/x.PST").GetTextOrEmpty(), "/drop/xfolders");
  EXPECT_STREQ(PSTDoneFile("/drop/x.pst").GetTextOrEmpty(), "/drop/x.pst.done");
}

TEST_F(PSTScanImporterTest, ExtractsImportsAndDeletesWhenAsked) {
  Write("pst/archive.pst", std::string(4096, 'p'));
  // The address map rewrites the extracted headers.
  Write("data/pstscan/addrmap.dat", "old@outside.example->new@site.example\n");
  Configure(Script("readpst", kExtractorScript), 1);
  EXPECT_EQ(importer.RunOnce(), 1);
  std::vector<ImportedEmail> imported = Imported();
  ASSERT_EQ(imported.size(), 2U);
  bool rewritten = false;
  for (const ImportedEmail& email : imported) {
    rewritten = rewritten || email.raw.find("From: new@site.example") != std::string::npos;
    EXPECT_TRUE(email.recipients.empty());
    // Line ends are CR LF, whichever the extractor wrote.
    EXPECT_TRUE(email.raw.find("\r\n\r\nBody.\r\n") != std::string::npos) << email.raw;
  }
  EXPECT_TRUE(rewritten);
  // Done and deleted: no output left, and a new file of that name is imported again.
  EXPECT_FALSE(std::filesystem::exists(root.Join("pst/archive.pst")));
  EXPECT_FALSE(std::filesystem::exists(root.Join("pst/archivefolders")));
  EXPECT_FALSE(std::filesystem::exists(root.Join("pst/archive.pst.done")));
  CMailboxState state;
  state.Load("./data/pstscan", root.Join("pst/archive.pst").c_str());
  EXPECT_EQ(state.lastImportTime, 0);
  EXPECT_GT(state.GetFolderTime("Top/Inbox"), 0);
  EXPECT_GT(state.GetFolderTime("Top/Inbox/Sub"), 0);
}

TEST_F(PSTScanImporterTest, AFailedExtractionIsRecordedAndNotTriedAgain) {
  Write("pst/broken.pst", std::string(4096, 'p'));
  Configure(Script("failing", kFailingScript), 0);
  EXPECT_EQ(importer.RunOnce(), 1);
  EXPECT_TRUE(Imported().empty());
  const std::string done = ReadTestFile(root.Join("pst/broken.pst.done"));
  EXPECT_NE(done.find("cannot read the file"), std::string::npos) << done;
  CMailboxState state;
  state.Load("./data/pstscan", root.Join("pst/broken.pst").c_str());
  EXPECT_NE(state.lastImportTime, 0);
  // The next scan leaves the file alone: the extractor is not run again.
  std::filesystem::remove(root.Join("pst/broken.pst.done"));
  EXPECT_EQ(importer.RunOnce(), 1);
  EXPECT_FALSE(std::filesystem::exists(root.Join("pst/broken.pst.done")));
  EXPECT_TRUE(std::filesystem::exists(root.Join("pst/broken.pst")));
}

// Items that cannot be made (the import store full while the Input store refuses files)
// and a stop half way: nothing is marked done, the PST file stays whole (also with the
// delete flag), and the next scans take every message once.
TEST_F(PSTScanImporterTest, AnImportCutShortLosesNoMessage) {
  Write("pst/archive.pst", std::string(4096, 'p'));
  Configure(Script("readpst", kExtractorScript), 1);
  importer.itemLimit = 1;
  target.refuseMoves = 1;
  EXPECT_EQ(importer.RunOnce(), 1);
  EXPECT_TRUE(Imported().empty());
  // One message waits in the import store; the other was not taken.
  ExpectKeptForTheNextScan("archive", 1);

  target.refuseMoves = 0;
  EXPECT_EQ(importer.RunOnce(), 1);
  EXPECT_EQ(Subjects(), (std::multiset<std::string>{"One", "Two"}));
  EXPECT_FALSE(std::filesystem::exists(root.Join("pst/archive.pst")));
  EXPECT_FALSE(std::filesystem::exists(root.Join("pst/archivefolders")));
}

TEST_F(PSTScanImporterTest, AStopHalfWayKeepsTheRestForTheNextScan) {
  Write("pst/archive.pst", std::string(4096, 'p'));
  StoppingTarget stopper(target.inputFolder, importer);
  Configure(Script("readpst", kExtractorScript), 1);
  importer.SetOwner(&stopper);
  EXPECT_EQ(importer.RunOnce(), 1);
  EXPECT_EQ(Subjects().size(), 1U);
  ExpectKeptForTheNextScan("archive", 1);

  importer.SetStopRequested(0);
  EXPECT_EQ(importer.RunOnce(), 1);
  EXPECT_EQ(Subjects(), (std::multiset<std::string>{"One", "Two"}));
  EXPECT_FALSE(std::filesystem::exists(root.Join("pst/archive.pst")));
}

// With the restrict flag the archiver's folder restriction applies to the PST's folders.
TEST_F(PSTScanImporterTest, ARestrictedFolderIsNotImported) {
  Write("pst/archive.pst", std::string(4096, 'p'));
  target.excludedFolders.insert("Top/Inbox/Sub");
  Configure(Script("readpst", kExtractorScript), 0, 1);
  EXPECT_EQ(importer.RunOnce(), 1);
  EXPECT_EQ(Subjects(), (std::multiset<std::string>{"One"}));
  EXPECT_NE(LastImportTime("pst/archive.pst"), 0);
  EXPECT_TRUE(std::filesystem::exists(root.Join("pst/archive.pst")));
}

// An extractor that never ends is ended at the time limit; its PST file is recorded as
// failed, and the scan goes on with the next file.
TEST_F(PSTScanImporterTest, AHungExtractorIsEndedAtItsLimit) {
  Write("pst/hang.pst", std::string(4096, 'p'));
  Write("pst/next.pst", std::string(4096, 'p'));
  Configure(Script("readpst", HangingScript().c_str()), 0);
  importer.extractTimeoutMs = 1000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(importer.RunOnce(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const std::string done = ReadTestFile(root.Join("pst/hang.pst.done"));
  EXPECT_NE(done.find("did not finish within 1 s"), std::string::npos) << done;
  EXPECT_NE(LastImportTime("pst/hang.pst"), 0);
  EXPECT_EQ(Subjects(), (std::multiset<std::string>{"One", "Two"}));
  EXPECT_NE(LastImportTime("pst/next.pst"), 0);
}

}  // namespace
