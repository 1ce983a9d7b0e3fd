// User files against real data: CSV written and read by Python's csv module, white
// lists, ".user" folders, and what imports do to existing users.
#include "shared/users/user_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "shared/base/files/file_queries.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/users/testing/user_database_fixture.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

// Gives the tests a database from the base fixture, a scratch folder, and short forms of the
// lookups and of the CSV import. Calls made through Import also record their callbacks in
// announced.
class UserFilesTest : public UserDatabaseFixture {
 protected:
  std::unique_ptr<CUser> Find(const char* name) { return FindUserByExactName(db.get(), name); }
  // Joins the alias list with commas so that content and order are checked in one comparison. A
  // missing user and a user without list both give an empty string.
  std::string Aliases(const char* name) {
    std::unique_ptr<CUser> user = Find(name);
    std::string joined;
    const CSZList* list = user != nullptr ? user->GetAliasList(0) : nullptr;
    for (int32_t index = 0; list != nullptr && index < list->GetCount(); index++) {
      joined += std::string(index > 0 ? "," : "") + list->GetAt(index);
    }
    return joined;
  }
  int32_t Import(const char* text, bool removeAdditional = false) {
    // The importers append to message, so text from an earlier call has to go first. Tests that
    // call the importers directly empty it themselves.
    message.Empty();
    UserImportOptions options;
    options.removeAdditional = removeAdditional;
    // Each announced user adds a letter, N for new and C for changed, in import order. The string
    // is not reset between calls.
    return ImportUsersCSV(db.get(), text, options, message,
                          [this](CUser*, int32_t isNew) { announced += isNew ? "N" : "C"; });
  }
  CStr message;
  std::string announced;
  ScopedTestFolder files;
};

// Python writes the rows with its csv module (quoting what needs it); we import them,
// export them again, and Python reads our export back to the same rows.
TEST_F(UserFilesTest, CsvRoundTripsThroughPythonsCsvModule) {
  const std::string source = files.Join("in.csv");
  const std::string exported = files.Join("out.csv");
  // The rows are chosen for what forces quoting: a comma in a password, quotes in a display name,
  // and a line break inside another. Bob's empty display name tests that an empty column is kept.
  const char* writer =
      "import csv,sys\n"
      "rows=[['ann','pw,1','ann@example.test','Ann \"A\" Smith','ann2@example.test'],\n"
      "      ['bob','pw2','bob@example.test','','b1@example.test','b2@example.test'],\n"
      "      ['cid','pw3','cid@example.test','Line\\r\\nBreak, Inc.']]\n"
      "with open(sys.argv[1],'w',newline='') as f: csv.writer(f).writerows(rows)\n";
  ProgramRun wrote = RunProgram({"python3", "-c", writer, source}, 20000, nullptr);
  ASSERT_EQ(wrote.exitCode, 0) << wrote.errors;

  // The default options have removeAdditional on; Deleted stays 0 because the file names all users
  // there are.
  UserImportOptions options;
  ASSERT_EQ(ImportUsersCSVFile(db.get(), source.c_str(), options, message, nullptr), 0);
  EXPECT_STREQ(message.GetTextOrEmpty(), "Added 3, Updated 0, Deleted 0");
  std::unique_ptr<CUser> ann = Find("ann");
  ASSERT_NE(ann, nullptr);
  EXPECT_STREQ(ann->GetPassword(), "pw,1");
  EXPECT_STREQ(ann->GetDisplayName(), "Ann \"A\" Smith");
  EXPECT_STREQ(ann->GetEmail(), "ann@example.test");
  // An empty display name keeps its column: the aliases stay aliases (the list holds the
  // primary address first).
  std::unique_ptr<CUser> bob = Find("bob");
  EXPECT_STREQ(bob->GetDisplayName(), "");
  EXPECT_EQ(Aliases("bob"), "bob@example.test,b1@example.test,b2@example.test");
  EXPECT_STREQ(Find("cid")->GetDisplayName(), "Line\r\nBreak, Inc.");

  message.Empty();
  ASSERT_EQ(ExportUsersCSV(db.get(), exported.c_str(), message), 0);
  EXPECT_STREQ(message.GetTextOrEmpty(), "");
  struct stat status{};
  ASSERT_EQ(stat(exported.c_str(), &status), 0);
  // Masking with 0777 leaves the permission bits, which must equal kUserExportFileMode.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The reader prints the row without its password column, then whether that column starts with
  // "pw". All three clear passwords do, so False shows that none was written as it is.
  const char* reader =
      "import csv,sys\n"
      "for r in csv.reader(open(sys.argv[1],newline='')):\n"
      "  print(repr([r[0]]+r[2:]), r[1].startswith('pw'))\n";
  ProgramRun read = RunProgram({"python3", "-c", reader, exported}, 20000, nullptr);
  ASSERT_EQ(read.exitCode, 0) << read.errors;
  // The password column is the stored cipher text, never the clear password.
  EXPECT_EQ(read.output,
            "['ann', 'ann@example.test', 'Ann \"A\" Smith', 'ann@example.test', "
            "'ann2@example.test'] False\n"
            "['bob', 'bob@example.test', '', 'bob@example.test', 'b1@example.test', "
            "'b2@example.test'] False\n"
            "['cid', 'cid@example.test', 'Line\\r\\nBreak, Inc.', 'cid@example.test'] False\n");

  // The export imports back onto the same users, passwords included.
  message.Empty();
  // Importing the export must be neutral: the cipher text is decrypted back to the same password,
  // and the repeated primary address is not added as another alias.
  ASSERT_EQ(ImportUsersCSVFile(db.get(), exported.c_str(), options, message, nullptr), 0);
  EXPECT_STREQ(message.GetTextOrEmpty(), "Added 0, Updated 3, Deleted 0");
  EXPECT_STREQ(Find("ann")->GetPassword(), "pw,1");
  EXPECT_EQ(Aliases("bob"), "bob@example.test,b1@example.test,b2@example.test");
}

TEST_F(UserFilesTest, CsvImportResultsAndMessages) {
  // The rows separate the ways to get -1. Empty text returns without a message, blank lines report
  // that nothing was found, and lines that are read but rejected still reach Finish and its
  // counters. The last row shows that one good line outweighs a bad one.
  struct Case {
    const char* text;
    int32_t result;
    const char* message;
  } cases[] = {
      {"", -1, ""},
      {"\r\n\r\n", -1, "No user entries found in data"},
      {"a,b,c\r\nd,e,f\r\n", -1, "Added 0, Updated 0, Deleted 0"},
      {",pw,x@example.test,X\r\n", -1, "Added 0, Updated 0, Deleted 0"},
      // skipNoEmail: a line without primary address makes no user.
      {"nomail,pw,,Display\r\n", -1, "Added 0, Updated 0, Deleted 0"},
      {"a,b,c\nnew,pw,new@example.test,New\n", 0, "Added 1, Updated 0, Deleted 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Import(c.text), c.result) << c.text;
    EXPECT_STREQ(message.GetTextOrEmpty(), c.message) << c.text;
  }
}

TEST_F(UserFilesTest, CsvImportUpdatesReactivatesAndRemovesTheRest) {
  MakeUser("old", "old@example.test", "secret");
  MakeUser("keep", "keep@example.test", "secret");
  std::unique_ptr<CUser> keep = Find("keep");
  // The user is deactivated first so that the import has to find an inactive record and revive it
  // instead of adding a new one.
  ASSERT_TRUE(db->DeactivateUser(keep.get(), false));
  ASSERT_EQ(Import("keep,new-pw,keep2@example.test,Keep,a1@example.test,keep2@example.test\r\n"
                   "fresh,pw,fresh@example.test,Fresh\r\n",
                   true),
            0);
  EXPECT_STREQ(message.GetTextOrEmpty(), "Added 1, Updated 1, Deleted 1");
  // C stands for keep and N for fresh, in the order of the lines. Deactivating old is not
  // announced.
  EXPECT_EQ(announced, "CN");
  // The user is fetched again because the import worked on an object of its own, and the one held
  // here still has the earlier values.
  keep = Find("keep");
  EXPECT_TRUE(keep->IsActive());
  EXPECT_STREQ(keep->GetPassword(), "new-pw");
  EXPECT_STREQ(keep->GetEmail(), "keep2@example.test");
  // The primary address is not stored twice.
  EXPECT_EQ(Aliases("keep"), "keep2@example.test,a1@example.test");
  EXPECT_FALSE(Find("old")->IsActive());
  // Committed before the call answered.
  EXPECT_EQ(Shell("SELECT szUName FROM tabUsers WHERE nUFlags & 1 ORDER BY szUName;"),
            "fresh\nkeep\n");
}

TEST_F(UserFilesTest, WhiteListsMergeClearSkipAndExport) {
  MakeUser("ann", "ann@example.test", "pw");
  MakeUser("bob", "bob@example.test", "pw");
  ASSERT_EQ(ImportWhiteListsCSV(db.get(),
                                "ann,x@example.test,\"o&apos;neil@example.test\",x@example.test\r\n"
                                "ghost,y@example.test\r\n",
                                false, message),
            0);
  EXPECT_STREQ(message.GetTextOrEmpty(), "Skipped 1 lines naming no user");
  std::unique_ptr<CSZList> list;
  auto whiteList = [&](const char* name) {
    std::unique_ptr<CUser> user = Find(name);
    // The list is read back from the database by row id, so the checks see what was saved.
    db->GetAddressList(user->GetRowId(), kWhiteList, list);
    std::string joined;
    for (int32_t index = 0; list != nullptr && index < list->GetCount(); index++) {
      joined += std::string(index > 0 ? "," : "") + list->GetAt(index);
    }
    return joined;
  };
  EXPECT_EQ(whiteList("ann"), "x@example.test,o'neil@example.test");
  message.Empty();
  // The same line is imported twice, first without clear, where z joins the two older addresses,
  // then with clear, where it alone remains.
  ASSERT_EQ(ImportWhiteListsCSV(db.get(), "ann,z@example.test\r\n", false, message), 0);
  EXPECT_EQ(whiteList("ann"), "x@example.test,o'neil@example.test,z@example.test");
  ASSERT_EQ(ImportWhiteListsCSV(db.get(), "ann,z@example.test\r\n", true, message), 0);
  EXPECT_EQ(whiteList("ann"), "z@example.test");

  const std::string path = files.Join("white.csv");
  message.Empty();
  ASSERT_EQ(ExportWhiteListsCSV(db.get(), path.c_str(), message), 0);
  // A user without white list is its bare name, which an import skips.
  EXPECT_EQ(ReadTestFile(path), "ann,z@example.test\r\nbob\r\n");
  // The result is 0 thanks to ann's line; bob's bare name adds nothing to it, as the next check
  // shows by importing that line alone.
  EXPECT_EQ(ImportWhiteListsFile(db.get(), path.c_str(), true, message), 0);
  EXPECT_EQ(ImportWhiteListsCSV(db.get(), "bob\r\n", false, message), -1);
  message.Empty();
  EXPECT_EQ(ImportWhiteListsCSV(db.get(), "", false, message), -1);
  EXPECT_STREQ(message.GetTextOrEmpty(), "No user whitelist entries found in data");
}

TEST_F(UserFilesTest, UserFilesExportImportAndStayInTheirFolder) {
  // The name contains a parent step on purpose: used unchanged as a file name, it would land in
  // "export" beside the users folder.
  std::unique_ptr<CUser> sly = MakeUser("../sly", "sly@example.test", "pw");
  MakeUser("ann", "ann@example.test", "ann-pw");
  // Neither level of this folder has been created by the test, so the export has to make the path
  // itself.
  const std::string folder = files.Join("export/users");
  ASSERT_EQ(ExportUserFiles(db.get(), folder.c_str(), message), 0);
  EXPECT_STREQ(message.GetTextOrEmpty(), "");
  EXPECT_TRUE(FileExists((folder + "/.._sly.user").c_str()));
  EXPECT_FALSE(FileExists(files.Join("export/sly.user").c_str()));
  struct stat status{};
  ASSERT_EQ(stat((folder + "/ann.user").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The stored cipher text, never the clear password.
  EXPECT_EQ(ReadTestFile(folder + "/ann.user").find("ann-pw"), std::string::npos);

  // The second path hides its parent steps behind an ordinary component, so checking just the
  // start of the path would not refuse it.
  for (const char* bad : {"../out", "a/../../b"}) {
    message.Empty();
    EXPECT_EQ(ExportUserFiles(db.get(), bad, message), -1);
    EXPECT_STREQ(message.GetTextOrEmpty(), (std::string("Invalid export file '") + bad + "'").c_str());
  }

  Reopen();
  std::unique_ptr<CUser> ann = Find("ann");
  ann->SetPassword("changed");
  db->SaveUserRecord(ann.get(), true, true);
  // This user is created after the export and so has no file, which makes it the one user the
  // import should deactivate.
  MakeUser("local", "local@example.test", "pw");
  message.Empty();
  UserImportOptions options;
  ASSERT_EQ(ImportUserFiles(db.get(), folder.c_str(), options, message, nullptr), 0);
  // The two updates are ann and "../sly". The latter is matched by the login name inside the file,
  // since its file name was altered.
  EXPECT_STREQ(message.GetTextOrEmpty(), "Added 0, Updated 2, Deleted 1");
  EXPECT_STREQ(Find("ann")->GetPassword(), "ann-pw");
  EXPECT_FALSE(Find("local")->IsActive());
  // A folder that does not exist yields no entries, so the result keeps its initial -1.
  EXPECT_EQ(ImportUserFiles(db.get(), files.Join("none").c_str(), options, message, nullptr), -1);
}

}  // namespace
