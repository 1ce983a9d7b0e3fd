// The Exchange importer: the journal and mailbox tasks over the OLE DB store's Maildir++
// stand-in with the journal recipient and mailbox list read from a real slapd holding an
// Exchange 2003 organisation, journal reports made by Python's email package, the
// configuration's requirements, the folder names, the PST path without PST files, and the
// PST path with a real Outlook PST file extracted by readpst.
#include "mailserver/archive/import/exchange_importer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/archive/import/testing/exchange_organisation.h"
#include "mailserver/archive/import/testing/import_fixture.h"
#include "mailserver/archive/import/testing/sample_pst.h"
#include "shared/app/config/testing/capturing_log.h"
#include "shared/application/exchange_iis_integration.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/testing/run_program.h"

namespace {

namespace fs = std::filesystem;

// The archiver stand-in with a log and a folder restriction the export sees.
class ExchangeTarget : public RecordingImportTarget {
 public:
  using RecordingImportTarget::RecordingImportTarget;
  CLogFile* GetImportLog() override { return &log; }
  void CopyRestrictionLists(CImportRestrictionLists& out) override {
    if (folderInclude.empty()) return;
    out.folderInclude = std::make_unique<CSZList>();
    for (const std::string& line : folderInclude) out.folderInclude->Add(line.c_str());
  }
  bool Logged(const std::string& text) const { return log.Joined().find(text) != std::string::npos; }

  CCapturingFormatLog log;
  std::vector<std::string> folderInclude;
};

class ExchangeImporterTest : public ImportTestBase {
 protected:
  void SetUp() override {
    ImportTestBase::SetUp();
    SetExchangeForcePresent(1);
    importer.SetOwner(&exchange);
    importer.SetSchedule(0, 15, 0);
  }
  void TearDown() override { SetExchangeForcePresent(0); }

  // A message of the stand-in mailbox, received `age` seconds ago.
  void Deliver(const std::string& mailbox, const std::string& folder, const std::string& name,
               const std::string& bytes, int age) {
    Write("data/exchange/example.test/" + mailbox + "/" + folder + "cur/" + name + ":2,", bytes, age);
    for (const char* sub : {"new", "tmp"}) {
      fs::create_directories(root.Join("data/exchange/example.test/" + mailbox + "/" + folder + sub));
    }
  }

  ExchangeTarget exchange{root.Join("input")};
  CExchangeImporter importer;
};

std::string Message(const std::string& subject) {
  return "From: ann@outside.example\r\nTo: jane@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
         subject + "@outside.example>\r\n\r\nBody.\r\n";
}

// Version 2 (OLE DB): the journal's reports are archived as the messages they carry
// with their envelopes and leave the journal mailbox (also those whose hand-over waited
// in the import store); jane's mail older than the earliest journal date is archived
// once, newer mail not.
TEST_F(ExchangeImporterTest, OLEDBJournalAndMailboxesFromTheDirectory) {
  ExchangeOrganisation organisation;
  ASSERT_TRUE(organisation.Start());
  ASSERT_TRUE(organisation.SetHeuristics(512));
  organisation.Connect(importer);
  const std::string made = root.Join("made/");
  fs::create_directories(made);
  const ProgramRun run = RunProgram({"python3", std::string(QZV_EXCHANGE_TESTDATA) + "/journal_reports.py", made});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  std::istringstream names(ReadTestFile(made + "cases"));
  std::vector<std::string> reports;
  int age = 5000;
  for (std::string name; std::getline(names, name);) {
    if (fs::exists(made + name + ".expected")) reports.push_back(name);
    Deliver("journal", "", name, ReadTestFile(made + name + ".eml"), age--);
  }
  ASSERT_GE(reports.size(), 3u);
  Deliver("jane", "", "old1", Message("old-inbox"), 90000);
  Deliver("jane", ".Projects/", "old2", Message("old-projects"), 80000);
  Deliver("jane", "", "new1", Message("new-inbox"), 100);

  importer.version = 2;
  CStr error;
  ASSERT_EQ(importer.ConfigureExchange(organisation.Machine().c_str(), kSlapdAdminDN, kSlapdAdminPassword, "", 0, 1,
                                       1, 0, "", "pst.cfg", "", error),
            0)
      << error.GetTextOrEmpty();
  importer.SetUp();
  EXPECT_STREQ(importer.GetJournalMailbox(), "journal@example.test");
  EXPECT_EQ(importer.GetMailboxCount(), 1);
  EXPECT_FALSE(exchange.Logged("'Envelope journaling' not enabled")) << exchange.log.Joined();

  // The first step reads the journal while the Input store refuses files: the items wait
  // in the import store, and the journal messages may go.
  exchange.refuseMoves = 1;
  importer.RunOnce();
  EXPECT_TRUE(Imported().empty());
  // Only Outlook's welcome message, which is never archived, stays.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root.Join("data/exchange/example.test/journal/cur"))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"welcome:2,"});
  EXPECT_NE(importer.GetStartTime(), 0);
  exchange.refuseMoves = 0;
  importer.RunOnce();

  std::vector<ImportedEmail> imported = Imported();
  std::vector<std::string> subjects;
  for (const std::string& name : reports) {
    const std::string id = ReadTestFile(made + name + ".id");
    if (id.empty()) continue;  // a welcome message near-copy: an ordinary message
    int found = 0;
    for (const ImportedEmail& email : imported) {
      if (email.raw.find("<" + id + ">") == std::string::npos) continue;
      found++;
      EXPECT_EQ(email.sender, ReadTestFile(made + name + ".sender")) << name;
      EXPECT_FALSE(email.recipients.empty()) << name;
    }
    EXPECT_EQ(found, 1) << name;
  }
  int old = 0;
  for (const ImportedEmail& email : imported) {
    if (email.raw.find("Subject: old-") != std::string::npos) old++;
    EXPECT_EQ(email.raw.find("Subject: new-inbox"), std::string::npos);
  }
  EXPECT_EQ(old, 2);
  EXPECT_EQ(imported.size(), reports.size() + 2);
  // The OLE DB folder URLs are restricted under their names inside the mailbox.
  EXPECT_NE(std::find(exchange.foldersAsked.begin(), exchange.foldersAsked.end(), "Inbox"),
            exchange.foldersAsked.end());
}

TEST_F(ExchangeImporterTest, EnvelopeJournalingWarningOnlyWithoutHeuristics512) {
  ExchangeOrganisation organisation;
  ASSERT_TRUE(organisation.Start());
  organisation.Connect(importer);
  importer.version = 2;
  CStr error;
  ASSERT_EQ(importer.ConfigureExchange(organisation.Machine().c_str(), kSlapdAdminDN, kSlapdAdminPassword, "", 0, 1,
                                       1, 0, "", "pst.cfg", "", error),
            0);
  struct Case {
    int heuristics;
    bool warned;
  } cases[] = {{512, false}, {516, true}, {0, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(organisation.SetHeuristics(c.heuristics));
    exchange.log.lines.clear();
    importer.SetUp();
    EXPECT_EQ(exchange.Logged("'Envelope journaling' not enabled in Exchange (heuristics=" +
                              std::to_string(c.heuristics) + ")"),
              c.warned)
        << exchange.log.Joined();
    EXPECT_TRUE(exchange.Logged("Using journal mailbox from exchange journal@example.test")) << c.heuristics;
  }
}

TEST_F(ExchangeImporterTest, ConfigurationRequirements) {
  fs::create_directories(root.Join("pst"));
  fs::create_directories(root.Join("relative"));
  struct Case {
    int forced;
    int version;
    std::string folder;
    bool pstConfig;
    const char* extractor;
    int32_t result;
    std::string error;
  } cases[] = {
      {0, 4, root.Join("pst"), true, "readpst", -8, "Exchange not detected on this machine"},
      {1, 4, "", true, "readpst", -4, "Required PST  extraction directory not configured"},
      {1, 4, root.Join("missing"), true, "readpst", -4,
       "Couldn't find required PST extraction directory '" + root.Join("missing") + "'"},
      {1, 4, "relative", true, "readpst", -4, "Exchange 2010 PST path 'relative' is not an absolute path"},
      {1, 4, root.Join("pst"), false, "readpst", -8, "Couldn't find required PST configuration 'pst.cfg'"},
      {1, 4, root.Join("pst"), true, "no-such-extractor", -8,
       "Couldn't find required PST extractor 'no-such-extractor'"},
      {1, 4, root.Join("pst"), true, "readpst", 0, ""},
      // Exchange 2007 exports into the program folder's temp/exchange/ by default.
      {1, 3, "", true, "readpst", 0, ""},
      {1, 2, "", false, "no-such-extractor", 0, ""},
  };
  for (const Case& c : cases) {
    SetExchangeForcePresent(c.forced);
    if (c.pstConfig) {
      WriteTestFile(root.Join("pst.cfg"), "[Archiver]\r\n\r\n");
    } else {
      fs::remove(root.Join("pst.cfg"));
    }
    CExchangeImporter configured;
    configured.version = c.version;
    configured.extractor.AssignCString(c.extractor);
    CStr error;
    EXPECT_EQ(configured.ConfigureExchange("", "", "", "", 0, 1, 1, 0, "", "pst.cfg", c.folder.c_str(), error),
              c.result)
        << c.version << " " << c.folder;
    EXPECT_EQ(std::string(error.GetTextOrEmpty()), c.error);
    if (c.version == 3 && c.result == 0) {
      EXPECT_EQ(std::string(configured.GetPSTFolder()), root.Join("temp/exchange/"));
      EXPECT_TRUE(fs::is_directory(root.Join("temp/exchange")));
    }
  }
  // The write test leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(root.Join("pst")));
}

// Items leave the mailboxes only when the export was limited to listed folders.
TEST_F(ExchangeImporterTest, ItemsAreDeletedOnlyWhenFoldersAreListed) {
  fs::create_directories(root.Join("pst"));
  WriteTestFile(root.Join("pst.cfg"), "[Archiver]\r\n\r\n");
  struct Case {
    std::vector<std::string> include;
    int32_t handling;
  } cases[] = {{{}, 0}, {{"*"}, 0}, {{"Inbox", "SUB(*)"}, 0}, {{"wild(*)"}, 0}, {{"/"}, 0},
               {{"Inbox"}, 1}, {{"Inbox", "Sent Items"}, 1}};
  for (const Case& c : cases) {
    exchange.folderInclude = c.include;
    CStr error;
    ASSERT_EQ(importer.ConfigureExchange("", "", "", "", 0, 1, 1, 1, "", "pst.cfg", root.Join("pst").c_str(), error),
              0)
        << error.GetTextOrEmpty();
    EXPECT_EQ(importer.GetItemHandling(), c.handling) << (c.include.empty() ? "" : c.include[0]);
  }
}

TEST_F(ExchangeImporterTest, OLEDBFolderNamesAreThePathInsideTheMailbox) {
  struct Case {
    int version;
    const char* url;
    const char* name;
  } cases[] = {
      {2, "file://./backofficestorage/admin/example.test/MBX/user/Inbox/Sub", "Inbox/Sub"},
      {5, "file://./backofficestorage/admin/example.test/MBX/user/Sent Items", "Sent Items"},
      {2, "Inbox/Sub", "Inbox/Sub"},
      {2, "file://./x/MBX/user", "file://./x/MBX/user"},
      {4, "file://./x/MBX/user/Inbox/Sub", "file://./x/MBX/user/Inbox/Sub"},
  };
  for (const Case& c : cases) {
    importer.version = c.version;
    CStr folder(c.url);
    importer.NormaliseFolderName(folder);
    EXPECT_STREQ(folder.GetTextOrEmpty(), c.name) << c.url;
  }
}

// Version 4 without PowerShell: a mailbox without its PST is passed over with the
// missing-PST line, the journal mailbox is not imported as a mailbox, and a hostile
// mailbox name stays one folder below the PST folder.
TEST_F(ExchangeImporterTest, PSTPathWithoutPSTFiles) {
  const std::string pst = root.Join("pst");
  fs::create_directories(pst);
  WriteTestFile(root.Join("pst.cfg"), "[Archiver]\r\n\r\n");
  CStr error;
  ASSERT_EQ(importer.ConfigureExchange("", "", "", "journal@example.test", 0, 1, 1, 0, "", "pst.cfg", pst.c_str(),
                                       error),
            0)
      << error.GetTextOrEmpty();
  struct Case {
    const char* mailbox;
    int32_t result;
    bool logged;
  } cases[] = {{"JOURNAL@example.test", 1, false}, {"jane@example.test", -1, true}, {"../../evil", -1, true}};
  for (const Case& c : cases) {
    exchange.log.lines.clear();
    CMailboxState state;
    ASSERT_EQ(importer.LoadMailboxState(c.mailbox, state), 0);
    EXPECT_EQ(importer.ImportMailbox(0, 0, state), c.result) << c.mailbox;
    EXPECT_EQ(exchange.Logged(std::string("ExchangeImport: Could not open mailbox ") + c.mailbox +
                              " (\nMissing extracted PST file '" + pst + "/"),
              c.logged)
        << exchange.log.Joined();
    if (c.logged) {
      EXPECT_TRUE(exchange.Logged("/mailbox.pst': The mailbox maybe empty")) << exchange.log.Joined();
    }
  }
  EXPECT_FALSE(fs::exists(root.Join("evil")));

  // A PST file the extractor cannot read: the reason is the mailbox's error, the done
  // file goes, and the PST file too unless "psdebug.txt" asks to keep it.
  for (const bool keep : {false, true}) {
    if (keep) WriteTestFile(root.Join(kExchangePSTDebugFile), "");
    const std::string file = pst + "/bob_example_test/mailbox.pst";
    fs::create_directories(pst + "/bob_example_test");
    WriteTestFile(file, "not a PST file");
    exchange.log.lines.clear();
    CMailboxState state;
    ASSERT_EQ(importer.LoadMailboxState("bob@example.test", state), 0);
    EXPECT_EQ(importer.ImportMailbox(0, 0, state), -1);
    EXPECT_TRUE(exchange.Logged("ExchangeImport: Could not open mailbox bob@example.test (Failed to extract PST ("))
        << exchange.log.Joined();
    EXPECT_FALSE(fs::exists(pst + "/bob_example_test/mailbox.done"));
    EXPECT_EQ(fs::exists(file), keep);
  }
  for (const auto& entry : fs::directory_iterator(pst)) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
    EXPECT_EQ(entry.path().parent_path(), fs::path(pst));
  }
}

// Version 4 with a real PST file in place of jane's export, the mailbox list from the
// directory: a pass cut short (the Input store refuses files and the import store holds
// one item) keeps the done file and the rest of the extracted tree and leaves the items
// in Exchange; the next pass hands the held item over and takes only the rest, so each of
// the PST's messages is archived once, and only then are the done file and the tree
// removed and the items deleted. "psdebug.txt" keeps the PST file.
TEST_F(ExchangeImporterTest, PSTPathImportsARealPSTOnceAndDeletesItemsOnlyWhenComplete) {
  std::string problem;
  const std::string sample = SamplePSTFile(&problem);
  ASSERT_FALSE(sample.empty()) << problem;
  ExchangeOrganisation organisation;
  ASSERT_TRUE(organisation.Start());
  organisation.Connect(importer);
  const std::string pst = root.Join("pst");
  fs::create_directories(pst);
  WriteTestFile(root.Join("pst.cfg"), "[Archiver]\r\n\r\n");
  // Listed folders: items leave the mailbox after a complete import.
  exchange.folderInclude = {"Inbox"};
  CStr error;
  ASSERT_EQ(importer.ConfigureExchange(organisation.Machine().c_str(), kSlapdAdminDN, kSlapdAdminPassword,
                                       "journal@example.test", 0, 1, 1, 1, "", "pst.cfg", pst.c_str(), error),
            0)
      << error.GetTextOrEmpty();
  ASSERT_EQ(importer.GetItemHandling(), 1);
  // An Exchange source passes over its mailboxes again and again.
  importer.SetSchedule(1, 0, 0);
  importer.SetUp();
  ASSERT_EQ(importer.GetMailboxCount(), 1);
  // Steps of the mailbox task until one took jane's mailbox.
  const auto visitJane = [this] {
    int32_t visited = 0;
    for (int step = 0; step < 10 && visited == 0; step++) importer.IterateMailboxesOnce(visited);
    return visited;
  };
  const std::string folder = pst + "/jane_example_test/";
  const std::string deleteTried = "ExchangeImport: Could not delete mailbox items (";

  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "psdebug.txt" : "no psdebug.txt");
    if (keep) WriteTestFile(root.Join(kExchangePSTDebugFile), "");
    fs::create_directories(folder);
    fs::copy_file(sample, folder + "mailbox.pst");
    for (const auto& entry : fs::directory_iterator(exchange.inputFolder)) fs::remove(entry.path());
    exchange.log.lines.clear();

    if (!keep) {
      importer.itemLimit = 1;
      exchange.refuseMoves = 1;
      ASSERT_EQ(visitJane(), 1);
      EXPECT_TRUE(exchange.Logged("ExchangeImport: PST extraction interrupted")) << exchange.log.Joined();
      EXPECT_FALSE(exchange.Logged(deleteTried)) << exchange.log.Joined();
      EXPECT_TRUE(fs::exists(folder + "mailbox.done"));
      size_t left = 0;
      for (const auto& entry : fs::recursive_directory_iterator(folder + "mailbox/folders")) {
        left += entry.path().extension() == ".eml" ? 1 : 0;
      }
      EXPECT_EQ(left, static_cast<size_t>(kSamplePSTMessages) - 1);
      EXPECT_TRUE(Imported().empty());
      exchange.log.lines.clear();
      exchange.refuseMoves = 0;
      importer.itemLimit = kImportItemLimit;
    }
    AgeStateFiles(importer);
    ASSERT_EQ(visitJane(), 1);
    EXPECT_TRUE(exchange.Logged("ExchangeImport: Clearing up PST extraction")) << exchange.log.Joined();
    EXPECT_TRUE(exchange.Logged(deleteTried)) << exchange.log.Joined();
    EXPECT_FALSE(fs::exists(folder + "mailbox.done"));
    EXPECT_FALSE(fs::exists(folder + "mailbox/folders"));
    EXPECT_EQ(fs::exists(folder + "mailbox.pst"), keep);
    std::set<std::string> ids;
    const std::vector<ImportedEmail> imported = Imported();
    for (const ImportedEmail& email : imported) {
      const size_t at = email.raw.find("\nMessage-ID: ");
      ASSERT_NE(at, std::string::npos) << email.raw.substr(0, 400);
      ids.insert(email.raw.substr(at + 13, email.raw.find('\r', at + 1) - at - 13));
    }
    EXPECT_EQ(imported.size(), static_cast<size_t>(kSamplePSTMessages));
    EXPECT_EQ(ids.size(), static_cast<size_t>(kSamplePSTMessages));
    AgeStateFiles(importer);
  }
  fs::remove(root.Join(kExchangePSTDebugFile));
}

}  // namespace
