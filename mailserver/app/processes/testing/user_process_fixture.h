// Test helper of the e-mail processes that read users: ProcessTestBase with a cipher
// data folder for the test suite and a user database in the test's folder.
//
// Interface: UserProcessTestBase (a gtest fixture): OpenUsers() opens the database in
// `users`; AddUser(name, address, fields) adds an active user with the fields set.
#ifndef MAILSERVER_APP_PROCESSES_TESTING_USER_PROCESS_FIXTURE_H
#define MAILSERVER_APP_PROCESSES_TESTING_USER_PROCESS_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "mailserver/app/processes/testing/process_fixture.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

class UserProcessTestBase : public ProcessTestBase {
 protected:
  static void SetUpTestSuite() { keys = new ScopedCipherDataFolder(); }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }

  void OpenUsers() {
    users = std::make_unique<CUserDatabase>();
    ASSERT_EQ(users->Open(root.Path().c_str(), "email"), 0);
  }
  void AddUser(const char* name, const char* address, const std::vector<std::pair<const char*, const char*>>& fields) {
    CUser user(users.get());
    user.SetName(name);
    user.SetEmail(address);
    user.SetPassword("pw");
    ASSERT_TRUE(users->AddUser(user, false));
    for (const auto& [field, value] : fields) user.SetField(field, value);
    ASSERT_TRUE(users->SaveUserRecord(&user, false, true));
  }

  static inline ScopedCipherDataFolder* keys = nullptr;
  std::unique_ptr<CUserDatabase> users;
};

#endif  // MAILSERVER_APP_PROCESSES_TESTING_USER_PROCESS_FIXTURE_H
