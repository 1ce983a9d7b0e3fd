// Tests of the PST scan importer with a stand-in extractor (a shell script run as
// readpst would be: "-e -q -o <output folder> <pst file>") that writes a folder tree of
// .eml files, or fails: the output and done file names, the import of the tree, the
// delete flag and a failed extraction that is not tried again.
#include "mailserver/archive/import/pst_scan_importer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "mailserver/archive/import/testing/import_fixture.h"

namespace {

constexpr char kExtractorScript[] =
    "#!/bin/sh\n"
    "# -e -q -o <output> <pst>\n"
    "[ \"$1\" = -e ] && [ \"$2\" = -q ] && [ \"$3\" = -o ] || exit 2\n"
    "mkdir -p \"$4/Top/Inbox/Sub\"\n"
    "printf 'From: ann@outside.example\\r\\nSubject: One\\r\\n\\r\\nBody.\\r\\n' > \"$4/Top/Inbox/1.eml\"\n"
    "printf 'From: old@outside.example\\r\\nSubject: Two\\r\\n\\r\\nBody.\\r\\n' > \"$4/Top/Inbox/Sub/2.eml\"\n"
    "printf 'not a message' > \"$4/Top/Inbox/readme.txt\"\n";

constexpr char kFailingScript[] = "#!/bin/sh\necho 'cannot read the file' >&2\nexit 1\n";

class PSTScanImporterTest : public ImportTestBase {
 protected:
  std::string Script(const char* name, const char* text) {
    const std::string path = Write(name, text);
    chmod(path.c_str(), 0700);
    return path;
  }

  void Configure(const std::string& extractor, int32_t deleteFlag) {
    Attach(importer);
    importer.extractor.AssignCString(extractor.c_str());
    importer.ConfigureScan("pstscan", "pstqueue", "pstscan.cfg", root.Join("pst").c_str(), deleteFlag, 0, 1);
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

}  // namespace
