// Test fixture of the user accounts: a user database "email" opened in a fresh folder,
// with the installation key pair of the whole test binary in a temporary data folder
// (made once, because generating a key takes a moment).
//
// Interface: UserDatabaseFixture (db, folder, DatabasePath(), Reopen(), MakeUser(name,
// address, password) -> a new added user, Shell(sql): the sqlite3 shell's answer on the
// committed file).
#ifndef SHARED_USERS_TESTING_USER_DATABASE_FIXTURE_H
#define SHARED_USERS_TESTING_USER_DATABASE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/storage/sql/testing/sql_test_folder.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

class UserDatabaseFixture : public SqlTestFolder {
 protected:
  static void SetUpTestSuite() { keys = new ScopedCipherDataFolder(); }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }
  void SetUp() override {
    SqlTestFolder::SetUp();
    db = std::make_unique<CUserDatabase>();
    ASSERT_EQ(db->Open(folder.Path().c_str(), "email"), 0);
  }
  void TearDown() override {
    db.reset();
    SqlTestFolder::TearDown();
  }
  std::string UserDatabasePath() const { return folder.Join("email.db"); }
  void Reopen() {
    db.reset();
    db = std::make_unique<CUserDatabase>();
    ASSERT_EQ(db->Open(folder.Path().c_str(), "email"), 0);
  }
  std::unique_ptr<CUser> MakeUser(const char* name, const char* address, const char* password) {
    auto user = std::make_unique<CUser>(db.get());
    user->SetName(name);
    user->SetEmail(address);
    user->SetPassword(password);
    EXPECT_TRUE(db->AddUser(*user, false)) << name;
    return user;
  }
  std::string Shell(const std::string& sql) {
    db->CommitTransaction();
    return RunSqliteShell(UserDatabasePath(), sql);
  }

  static inline ScopedCipherDataFolder* keys = nullptr;
  std::unique_ptr<CUserDatabase> db;
};

#endif  // SHARED_USERS_TESTING_USER_DATABASE_FIXTURE_H
