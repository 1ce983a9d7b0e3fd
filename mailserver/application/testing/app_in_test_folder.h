// Test helper: a fixture with the mail server's application object in the test process,
// made in a fresh folder that is the current folder while the test runs, its components
// created (the user database among them) and the installation key pair in a folder of
// the suite's own.
//
// Interface: derive from AppInTestFolder; `app`, `root` (the folder).
#ifndef MAILSERVER_APPLICATION_TESTING_APP_IN_TEST_FOLDER_H
#define MAILSERVER_APPLICATION_TESTING_APP_IN_TEST_FOLDER_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

class AppInTestFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys = new ScopedCipherDataFolder(); }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }
  void SetUp() override {
    char current[PATH_MAX];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    previous = current;
    ASSERT_EQ(chdir(root.Path().c_str()), 0);
    app = std::make_unique<CMailServerApp>();
    app->ResetLog();
    app->CreateComponents();
    ASSERT_NE(app->GetUserDatabase(), nullptr);
  }
  void TearDown() override {
    app->DeleteComponents();
    app.reset();
    EXPECT_EQ(chdir(previous.c_str()), 0);
  }

  static inline ScopedCipherDataFolder* keys = nullptr;
  ScopedTestFolder root;
  std::string previous;
  std::unique_ptr<CMailServerApp> app;
};

#endif  // MAILSERVER_APPLICATION_TESTING_APP_IN_TEST_FOLDER_H
