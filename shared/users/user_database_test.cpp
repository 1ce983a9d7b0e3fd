// Tests of CUserDatabase: the file and its schema, passwords at rest, saving users with
// their satellite rows, and the reference counts checked by the sqlite3 shell.
#include "shared/users/user_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "shared/users/testing/user_database_fixture.h"
#include "shared/users/user.h"
#include "shared/users/user_query.h"

namespace {

using UserDatabaseTest = UserDatabaseFixture;

// The reference counts that the triggers keep, against the references counted afresh.
constexpr const char kRefMismatches[] =
    "SELECT count(*) FROM tabEA WHERE nEARefs <> "
    "(SELECT count(*) FROM tabUsers WHERE idUEA=uidEA) + "
    "(SELECT count(*) FROM tabUAlias WHERE idUAEMail=uidEA) + "
    "(SELECT count(*) FROM tabUEA WHERE idUEAEMail=uidEA) + "
    "(SELECT count(*) FROM tabRouteStats WHERE idRFrom=uidEA) + "
    "(SELECT count(*) FROM tabRouteStats WHERE idRTo=uidEA);";

TEST_F(UserDatabaseTest, CreatesTheSchemaInAPrivateFileAndTreatsAnEmptyFileAsNew) {
  struct stat info {};
  ASSERT_EQ(stat(UserDatabasePath().c_str(), &info), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // SQLite takes a double-quoted word that names no column as a string, which lets these queries
  // avoid single quotes. The inner ORDER BY gives the joined names a fixed order.
  EXPECT_EQ(Shell("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE "
                  "type=\"table\" AND name LIKE \"tab%\" ORDER BY name);"),
            "tabDom,tabEA,tabFields,tabRouteStats,tabUAlias,tabUEA,tabUsers\n");
  // One for each element of the triggers array; a new trigger changes this number.
  EXPECT_EQ(Shell("SELECT count(*) FROM sqlite_master WHERE type=\"trigger\";"), "9\n");

  // The old object must be gone before the file is emptied, because its destructor still commits
  // to it.
  db.reset();
  WriteTestFile(UserDatabasePath(), "");
  Reopen();
  EXPECT_EQ(Shell("SELECT count(*) FROM sqlite_master WHERE name=\"tabUsers\";"), "1\n");
}

TEST_F(UserDatabaseTest, AnExistingFileThatIsNoDatabaseIsReported) {
  db.reset();
  // A file with content skips the creation branch of Open. SQLite may notice the bad header only
  // at the first real access, so the failure can come from the open or from CreateSchema; both
  // give the same code.
  WriteTestFile(UserDatabasePath(), std::string(4096, 'x'));
  CUserDatabase broken;
  EXPECT_EQ(broken.Open(folder.Path().c_str(), "email"), kUserFileUnusable);
  std::unique_ptr<CUser> user;
  // A lookup on the failed object reports a database error, not an unknown user.
  EXPECT_EQ(broken.FindUser("anyone", user, true), kUserDatabaseError);
}

TEST_F(UserDatabaseTest, AnOlderFileGetsTheMissingPlainColumns) {
  db.reset();
  // nUMBoxQuota suits this test because it is defined without an index; SQLite will not drop an
  // indexed column.
  ASSERT_EQ(RunSqliteShell(UserDatabasePath(), "ALTER TABLE tabUsers DROP COLUMN nUMBoxQuota;"),
            "");
  Reopen();
  EXPECT_EQ(Shell("SELECT count(*) FROM pragma_table_info(\"tabUsers\") WHERE "
                  "name=\"nUMBoxQuota\";"),
            "1\n");
}

TEST_F(UserDatabaseTest, PasswordsAreStoredEncryptedAndReadBackInClear) {
  const std::string longPassword(150, 'L');
  const struct {
    const char* name;
    std::string password;
  } cases[] = {{"alice", "Sup3r-Secret-Passphrase"}, {"bob", longPassword}, {"carol", ""}};
  // The three passwords cover a usual one, a long one of 150 characters and an empty one, which
  // must come back empty.
  for (const auto& c : cases)
    MakeUser(c.name, (std::string(c.name) + "@example.com").c_str(), c.password.c_str());
  auto directory = MakeUser("dan", "dan@example.com", "$ldap$(Ab12Cd)");
  // The raw file is read next, so the rows have to leave the batch first; otherwise the searches
  // could pass just because nothing had been written.
  db->CommitTransaction();

  const std::string file = ReadTestFile(UserDatabasePath());
  EXPECT_EQ(file.find("Sup3r-Secret-Passphrase"), std::string::npos);
  // Searching for 40 of the 150 letters also catches a password that was stored only in part.
  EXPECT_EQ(file.find(std::string(40, 'L')), std::string::npos);
  // A directory marker is no secret to encrypt, and logins must recognize it, so it is stored as
  // given.
  EXPECT_EQ(Shell("SELECT szUPass FROM tabUsers WHERE szUName=\"dan\";"), "$ldap$(Ab12Cd)\n");

  // A new object has to decrypt from the file, so nothing kept in memory can make the comparison
  // pass.
  Reopen();
  for (const auto& c : cases) {
    std::unique_ptr<CUser> user;
    ASSERT_EQ(db->FindUser(c.name, user, true), 0) << c.name;
    EXPECT_EQ(user->GetPassword(), c.password) << c.name;
    // Saving a loaded record keeps the stored form working.
    user->SetDisplayName("changed");
    ASSERT_TRUE(db->SaveUserRecord(user.get(), true, false));
    ASSERT_EQ(db->FindUser(c.name, user, true), 0);
    EXPECT_EQ(user->GetPassword(), c.password) << c.name;
  }
  std::unique_ptr<CUser> user;
  ASSERT_EQ(db->FindUser("dan", user, true), 0);
  EXPECT_TRUE(IsDirectoryPassword(user->GetPassword()));
}

TEST_F(UserDatabaseTest, SavingStoresTheUserWithAddressFieldsAndPrimaryAlias) {
  auto user = MakeUser("Erin", "", "pw");
  EXPECT_GT(user->GetRowId(), 0);
  EXPECT_EQ(Shell("SELECT szEAEmail, nEARefs FROM tabEA;"), "<none>|2\n");
  // A user without custom fields gets a fields row all the same, with an empty blob.
  EXPECT_EQ(Shell("SELECT count(*) FROM tabFields WHERE acBlob=\"\";"), "1\n");

  auto second = MakeUser("frank", "Shared@Example.com", "pw");
  auto third = MakeUser("gina", "shared@example.com", "pw");
  // The two spellings meet in one lower-cased row: two users with two references each, the user
  // row and the primary alias, make 4.
  EXPECT_EQ(Shell("SELECT nEARefs FROM tabEA WHERE szEAEmail=\"shared@example.com\";"), "4\n");
  EXPECT_EQ(Shell("SELECT count(*) FROM tabDom WHERE szDom=\"example.com\";"), "1\n");

  // Custom fields: the external-account switch follows "p3denable".
  third->SetField("p3denable", "yes");
  // The value holds its own quotes and a backslash followed by t. After saving and loading, the
  // quotes are gone and the pair has become a real tab.
  third->SetField("note", "\"a\\tb\"");
  third->SetLastLogin(4102444800);  // 2100: past the 32-bit range
  // Read as one number with the first part highest, this address is 3,232,286,721, above the
  // signed 32-bit limit of 2,147,483,647, so a narrowed value would show.
  third->SetIPText("192.168.200.1");
  ASSERT_TRUE(db->SaveUserRecord(third.get(), false, true));
  std::unique_ptr<CUser> loaded;
  ASSERT_EQ(db->FindUserById(third->GetRowId(), loaded, true), 0);
  EXPECT_EQ(loaded->GetExternalAccount(), 1);
  // The field was set as note; asking for NOTE shows that names are matched without case.
  EXPECT_STREQ(loaded->GetField("NOTE"), "a\tb");
  EXPECT_EQ(loaded->GetLastLogin(), 4102444800);
  EXPECT_STREQ(loaded->GetField("ip"), "192.168.200.1");

  // The download account's password is stored protected and read back in clear; the
  // same password set again is no change.
  ASSERT_TRUE(loaded->SetField("p3dpassword", "Pop-Secret"));
  ASSERT_TRUE(db->SaveUserRecord(loaded.get(), false, true));
  db->CommitTransaction();
  // Only the value is protected: the blob no longer contains the clear text, while the next check
  // still finds the field's name in it.
  EXPECT_EQ(Shell("SELECT count(*) FROM tabFields WHERE acBlob LIKE \"%Pop-Secret%\";"), "0\n");
  EXPECT_EQ(Shell("SELECT count(*) FROM tabFields WHERE acBlob LIKE \"%p3dpassword=%\";"), "1\n");
  ASSERT_EQ(db->FindUserById(third->GetRowId(), loaded, true), 0);
  EXPECT_STREQ(loaded->GetField("p3dpassword"), "Pop-Secret");
  EXPECT_FALSE(loaded->SetField("p3dpassword", "Pop-Secret"));

  // A record that is already stored is saved on its own row, not copied.
  ASSERT_TRUE(db->AddUser(*third, false));
  EXPECT_EQ(Shell("SELECT count(*) FROM tabUsers WHERE szUName=\"gina\";"), "1\n");

  // A name owned by an inactive user gets a new row; an active one is reused.
  ASSERT_TRUE(db->DeactivateUserByName("gina", false));
  auto again = MakeUser("GINA", "g2@example.com", "pw");
  EXPECT_NE(again->GetRowId(), third->GetRowId());
  // The name is matched without case, so gina finds the active row that was just made for GINA,
  // not the older inactive one.
  auto same = MakeUser("gina", "g3@example.com", "pw");
  EXPECT_EQ(same->GetRowId(), again->GetRowId());
  EXPECT_EQ(db->CountFlaggedUsers(), 3);  // Erin, frank and the new gina
}

TEST_F(UserDatabaseTest, DeactivatingByListsNeverMeansEveryUser) {
  MakeUser("a", "a@x.org", "");
  MakeUser("b", "b@x.org", "");
  MakeUser("c", "c@x.org", "");
  int32_t count = -1;
  // With neither list there is nothing to select by. The call is refused, and all three users stay
  // active.
  EXPECT_FALSE(db->DeactivateUsers(nullptr, nullptr, count, false));
  EXPECT_EQ(db->CountFlaggedUsers(), 3);
  CSZList keep;
  keep.Add("a");
  // The apostrophe would end a string early if names were written into the SQL text instead of
  // bound.
  keep.Add("it's");
  // The second list names the users to keep, so everyone else is deactivated: b and c, which makes
  // 2, and a remains.
  ASSERT_TRUE(db->DeactivateUsers(nullptr, &keep, count, true));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(db->CountFlaggedUsers(), 1);
}

// A directory import keeps every user it saw: more names than one statement can bind
// (32,766 values in SQLite's default build, 250,000 in Debian's).
TEST_F(UserDatabaseTest, DeactivatingTakesListsLongerThanAStatementBinds) {
  MakeUser("a", "a@x.org", "");
  MakeUser("b", "b@x.org", "");
  MakeUser("c", "c@x.org", "");
  MakeUser("d", "d@x.org", "");
  CSZList keep;
  CSZList drop;
  // 260,000 names exceed both limits given above, so neither build could take the list in one
  // statement.
  for (int32_t index = 0; index < 260000; index++) {
    const std::string name = "user" + std::to_string(index);
    keep.Add(name.c_str());
    drop.Add(name.c_str());
  }
  keep.Add("a");
  drop.Add("b");
  drop.Add("c");
  int32_t count = -1;
  // The first list names the users to deactivate. The generated names belong to nobody and are not
  // counted, which leaves b and c.
  ASSERT_TRUE(db->DeactivateUsers(&drop, nullptr, count, false));
  EXPECT_EQ(count, 2);
  ASSERT_TRUE(db->DeactivateUsers(nullptr, &keep, count, true));
  EXPECT_EQ(count, 1);  // d; b and c are inactive already
  EXPECT_EQ(Shell("SELECT group_concat(szUName) FROM tabUsers WHERE nUFlags & 1;"), "a\n");
}

TEST_F(UserDatabaseTest, ReplacingAListWritesOnlyTheDifference) {
  auto user = MakeUser("h", "h@x.org", "");
  auto list = std::make_unique<CSZList>();
  for (const char* address : {"one@x.org", "two@x.org", "three@x.org"}) list->Add(address);
  ASSERT_TRUE(user->ReplaceAddressList(kWhiteList, std::move(list)));
  // Remembers the row of an address that is in both lists, to be compared after the replacement.
  const std::string before = Shell(
      "SELECT rowid FROM tabUEA WHERE idUEAEMail=(SELECT uidEA "
      "FROM tabEA WHERE szEAEmail=\"two@x.org\");");

  CSZList next;
  for (const char* address : {"two@x.org", "four@x.org", "one@x.org"}) next.Add(address);
  std::unique_ptr<CSZList> old;
  // Against the stored one, two, three, the new list drops three, adds four and keeps the other
  // two, whatever their order.
  ASSERT_EQ(db->ReplaceAddressList(user->GetRowId(), kWhiteList, old, &next), 0);
  EXPECT_EQ(Shell("SELECT group_concat(szEAEmail) FROM (SELECT szEAEmail FROM tabUEA, tabEA "
                  "WHERE uidEA=idUEAEMail ORDER BY szEAEmail);"),
            "four@x.org,one@x.org,two@x.org\n");
  // The same row id shows that the kept address was left in place, not deleted and inserted again.
  EXPECT_EQ(Shell("SELECT rowid FROM tabUEA WHERE idUEAEMail=(SELECT uidEA FROM tabEA WHERE "
                  "szEAEmail=\"two@x.org\");"),
            before);

  // More than one group of deletions.
  auto many = std::make_unique<CSZList>();
  for (int index = 0; index < 250; index++)
    many->Add(("m" + std::to_string(index) + "@x.org").c_str());
  ASSERT_TRUE(user->ReplaceAddressList(kBlackList, std::move(many)));
  auto one = std::make_unique<CSZList>();
  one->Add("keep@x.org");
  ASSERT_TRUE(user->ReplaceAddressList(kBlackList, std::move(one)));
  // Flag 2 is the black list. The white list written earlier for the same user is left out of the
  // count.
  EXPECT_EQ(Shell("SELECT count(*) FROM tabUEA WHERE nUEAFlag=2;"), "1\n");
}

TEST_F(UserDatabaseTest, RandomRunsKeepTheFileConsistentAndTheCountsRight) {
  // The fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937 random(20);
  std::vector<std::unique_ptr<CUser>> users;
  for (int step = 0; step < 400; step++) {
    // Forty local parts and five domains allow 200 addresses for 400 steps, so users, aliases,
    // lists and routes often share a row and its count rises above one.
    const std::string address =
        "a" + std::to_string(random() % 40) + "@d" + std::to_string(random() % 5) + ".org";
    switch (random() % 6) {
      case 0:
      case 1:
        users.push_back(MakeUser(("u" + std::to_string(step)).c_str(), address.c_str(), "pw"));
        break;
      case 2:
        if (!users.empty()) users[random() % users.size()]->AddAlias(address.c_str(), random() % 2);
        break;
      case 3:
        if (!users.empty()) {
          auto list = std::make_unique<CSZList>();
          list->Add(address.c_str());
          // 1 + random() % 2 gives 1 or 2, the white or the black list.
          users[random() % users.size()]->ReplaceAddressList(1 + random() % 2, std::move(list));
        }
        break;
      case 4:
        if (!users.empty()) {
          CUser& user = *users[random() % users.size()];
          // Changing the address of a stored user exercises the update trigger, which must move
          // one reference from the old address to the new.
          user.SetEmail(address.c_str());
          db->SaveUserRecord(&user, false, false);
        }
        break;
      default:
        if (!users.empty()) {
          const size_t index = random() % users.size();
          // Deleting straight in SQL goes round the class, so the triggers alone must remove the
          // aliases and lists and lower the counts.
          Shell("DELETE FROM tabUsers WHERE uidU=" + std::to_string(users[index]->GetRowId()) +
                ";");
          // The object goes with its row; otherwise a later step could pick it and write for a
          // user that no longer exists.
          users.erase(users.begin() + static_cast<long>(index));
        }
        break;
    }
    // Runs at steps 0, 50 and so on up to 350, eight times, so that routes hold references too.
    if (step % 50 == 0) db->UpdateRoute(false, address.c_str(), "a1@d1.org", 10, 2);
  }
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Shell("PRAGMA foreign_key_check;"), "");
  EXPECT_EQ(Shell(kRefMismatches), "0\n");
  EXPECT_EQ(Shell("SELECT count(*) FROM tabUAlias WHERE idUAUser NOT IN (SELECT uidU FROM "
                  "tabUsers);"),
            "0\n");
  ASSERT_EQ(db->PruneRoutes(nullptr), 0);
  EXPECT_EQ(Shell("PRAGMA foreign_key_check;"), "");
  // The triggers lower a count to 0 but leave the address row in place; after PruneRoutes no such
  // row may remain.
  EXPECT_EQ(Shell("SELECT count(*) FROM tabEA WHERE nEARefs=0;"), "0\n");
  // A vacuum rewrites the file without changing what it holds.
  const std::string before = Shell("SELECT count(*), sum(nEARefs) FROM tabEA;");
  ASSERT_EQ(db->Vacuum(), 0);
  EXPECT_EQ(Shell("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Shell("SELECT count(*), sum(nEARefs) FROM tabEA;"), before);
}

TEST_F(UserDatabaseTest, TheTimedCommitWritesALoneChange) {
  MakeUser("late", "late@x.org", "pw");
  // The batch holds the file: nobody else reads the row yet.
  EXPECT_NE(RunSqliteShell(UserDatabasePath(), "SELECT count(*) FROM tabUsers;"), "1\n");
  // A limit of 0 seconds makes the open batch due at once, so the test need not wait for the usual
  // two.
  db->GetConnection().batchMaxSeconds = 0;
  db->CommitIfDue();
  EXPECT_EQ(RunSqliteShell(UserDatabasePath(), "SELECT count(*) FROM tabUsers;"), "1\n");
}

}  // namespace
