// Test helper of the SMTP server: SMTPLoginTest, the server fixture with a user database
// that holds "alice" (address alice@example.test, password "Wonder-1") set on the server,
// and the key folder the database's secrets need (Base64 comes with smtp_test_client.h).
#ifndef MAILSERVER_SMTP_TESTING_SMTP_LOGIN_FIXTURE_H
#define MAILSERVER_SMTP_TESTING_SMTP_LOGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "mailserver/smtp/testing/smtp_server_fixture.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/strings/str.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

class SMTPLoginTest : public SMTPServerTest {
 protected:
  static void SetUpTestSuite() { keys = new ScopedCipherDataFolder(); }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SMTPServerTest::SetUp());
    database = std::make_unique<CUserDatabase>();
    ASSERT_EQ(database->Open(std::filesystem::current_path().string().c_str(), "email"), 0);
    CUser alice(database.get());
    alice.SetName("alice");
    alice.SetEmail("alice@example.test");
    alice.SetPassword("Wonder-1");
    ASSERT_TRUE(database->AddUser(alice, false));
    server.SetUserDatabase(database.get());
  }
  void TearDown() override {
    SMTPServerTest::TearDown();
    database.reset();
  }

  static inline ScopedCipherDataFolder* keys = nullptr;
  std::unique_ptr<CUserDatabase> database;
};

#endif  // MAILSERVER_SMTP_TESTING_SMTP_LOGIN_FIXTURE_H
