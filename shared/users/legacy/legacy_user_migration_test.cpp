// The migration of a legacy user store into a new user database, checked with the
// sqlite3 shell: users, addresses, lists and custom fields arrive, deleted users and clear
// passwords do not, the legacy files stay as they were, and it runs only once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "shared/users/legacy/legacy_user_store.h"
#include "shared/users/testing/legacy_user_files.h"
#include "shared/users/testing/user_database_fixture.h"

namespace {

// Builds a store of generated legacy users, lets Reopen migrate it, and compares the resulting
// tables through the sqlite3 shell. WriteLegacyStore must run before Reopen, because it removes
// the fixture's database and so makes the next opening start with a new one. LegacyFiles takes a
// snapshot of the store's files for a comparison afterwards. The second test skips the files and
// hands one entry straight to MigrateEntry.
constexpr int kUsers = 300;

class LegacyUserMigrationTest : public UserDatabaseFixture {
 protected:
  // Replaces the fixture's database by a store of legacy users beside a missing file.
  void WriteLegacyStore() {
    // The database object goes first, so that the file is no longer in use when it is removed.
    db.reset();
    std::filesystem::remove(UserDatabasePath());
    CLegacyUserStore legacy;
    ASSERT_EQ(legacy.Open(folder.Path().c_str(), "email", true), 0);
    for (int n = 0; n < kUsers; n++) {
      auto entry = std::make_unique<CLegacyUserEntry>();
      entry->FromText(LegacyUserText(n));
      entry->SetModified();
      ASSERT_TRUE(legacy.AddEntry(std::move(entry)));
    }
    // A text long enough for a continuation record.
    auto grown = legacy.GetEntry(LegacyUserName(1), true);
    // A first record of 1024 bytes cannot hold 3000 characters, so WriteEntry has to put the rest
    // into a second record.
    grown->SetField("note", std::string(3000, 'n'));
    ASSERT_TRUE(legacy.WriteEntry(*grown));
  }
  std::map<std::string, std::string> LegacyFiles() {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::directory_iterator(folder.Path())) {
      const std::string name = item.path().filename();
      // rfind with position 0 is a prefix test. It picks the key and data files of the store and
      // leaves out the database files, which the migration may change.
      if (name.rfind("emaili", 0) == 0 || name.rfind("emaild", 0) == 0) {
        files[name] = ReadTestFile(item.path());
      }
    }
    return files;
  }
};

TEST_F(LegacyUserMigrationTest, ANewDatabaseTakesTheActiveLegacyUsersOnce) {
  WriteLegacyStore();
  const std::map<std::string, std::string> before = LegacyFiles();
  // A leftover file of this name must not stop the migration, and it has to be gone at the end.
  WriteTestFile(UserDatabasePath() + ".new", "left by an interrupted run");
  Reopen();

  int active = 0;
  for (int n = 0; n < kUsers; n++) active += !IsLegacyUserDeleted(n);
  EXPECT_EQ(Shell("SELECT count(*) FROM tabUsers;"), std::to_string(active) + "\n");
  // The count alone would still fit if one wrong user were taken and another skipped, so two names
  // are checked directly.
  EXPECT_EQ(Shell("SELECT count(*) FROM tabUsers WHERE szUName IN (\"user0005\",\"user0016\");"),
            "0\n");
  // The address number is only compared with -1, the value stored for a user without one.
  EXPECT_EQ(Shell("SELECT szUDisp, nUIP<>-1, nUFlags, nULastlogin, nUSpamcount, nUSpamnew, "
                  "nUMBoxQuota, szEAEmail FROM tabUsers JOIN tabEA ON idUEA=uidEA "
                  "WHERE szUName IN (\"user0012\",\"user0013\",\"user0017\") ORDER BY szUName;"),
            "User 12|1|1281|1700000012|12|5|12|user0012@example.com\n"
            "User 13|1|33|1700000013|13|6|13|user0013@example.com\n"
            "User 17|1|17|1700000017|17|3|17|user0017@example.com\n");
  // The expected rows show the flags: 1 marks the primary address, 2 an alias and 4 a spam alias.
  EXPECT_EQ(Shell("SELECT nAFlag, szEAEmail FROM tabUAlias JOIN tabEA ON idUAEMail=uidEA "
                  "JOIN tabUsers ON idUAUser=uidU WHERE szUName=\"user0012\" "
                  "ORDER BY nAFlag, szEAEmail;"),
            "1|user0012@example.com\n2|user0012-alt@example.com\n2|x12@other.org\n"
            "4|spam-user0012@example.com\n");
  EXPECT_EQ(Shell("SELECT group_concat(szEAEmail) FROM (SELECT szEAEmail FROM tabUEA JOIN tabEA "
                  "ON idUEAEMail=uidEA JOIN tabUsers ON idUEAUser=uidU WHERE szUName=\"user0012\" "
                  "AND nUEAFlag=1 ORDER BY szEAEmail);"),
            "*@trusted.org,friend12@x.org\n");
  // The blob ends its last line with a line break and the shell adds another, hence two at the
  // end. All 3000 characters arrive only if both records were joined.
  EXPECT_EQ(Shell("SELECT acBlob FROM tabFields JOIN tabUsers ON idUFields=uidF "
                  "WHERE szUName=\"user0001\";"),
            "color=c1\nnote=" + std::string(3000, 'n') + "\n\n");
  EXPECT_EQ(Shell("SELECT szUPass FROM tabUsers WHERE szUName=\"user0013\";"), "$ldap$(Ab12Cd)\n");
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok\n");
  // This searches the raw bytes of the file, so a clear password would be found outside the
  // password column too.
  EXPECT_EQ(ReadTestFile(UserDatabasePath()).find("Secret-"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(UserDatabasePath() + ".new"));
  // The comparison has to come before the late user is added below, which changes these files.
  EXPECT_EQ(LegacyFiles(), before);

  // The password works as every password of the database does.
  std::unique_ptr<CUser> user;
  ASSERT_EQ(db->FindUser("user0012", user, true), 0);
  CStr errorText;
  int32_t code = 0;
  EXPECT_EQ(db->Authenticate(user.get(), LegacyUserPassword(12).c_str(), errorText, code), 0);

  // Opening the file again migrates nothing more.
  {
    // The block ends this store's life before the database is opened again.
    CLegacyUserStore legacy;
    ASSERT_EQ(legacy.Open(folder.Path().c_str(), "email", false), 0);
    auto late = std::make_unique<CLegacyUserEntry>();
    late->FromText("u=late\ne=late@example.com");
    ASSERT_TRUE(legacy.AddEntry(std::move(late)));
  }
  Reopen();
  EXPECT_EQ(Shell("SELECT count(*) FROM tabUsers;"), std::to_string(active) + "\n");
}

TEST_F(LegacyUserMigrationTest, AnEntryWithoutAddressOrIPStillBecomesAUser) {
  CLegacyUserEntry entry;
  // An alias list of a single comma holds only empty items, so it adds no row to the one counted
  // below.
  entry.FromText("u=plain\np=\nalias=,\nspamwlist=");
  ASSERT_TRUE(db->MigrateEntry(entry, true));
  EXPECT_EQ(Shell("SELECT nUIP, nUFlags, szUPass, szEAEmail FROM tabUsers JOIN tabEA ON "
                  "idUEA=uidEA WHERE szUName=\"plain\";"),
            "-1|1||<none>\n");
  EXPECT_EQ(Shell("SELECT count(*) FROM tabUAlias JOIN tabUsers ON idUAUser=uidU "
                  "WHERE szUName=\"plain\";"),
            "1\n");
}

}  // namespace
