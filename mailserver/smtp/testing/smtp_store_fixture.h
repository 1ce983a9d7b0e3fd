// Test helper of the SMTP server: SMTPStoreTest, the login fixture whose server writes
// received messages into Recv and In stores below the test folder; Files(folder) lists a
// folder's files and Stored() reads back every e-mail of the In store as the processor
// reads them.
#ifndef MAILSERVER_SMTP_TESTING_SMTP_STORE_FIXTURE_H
#define MAILSERVER_SMTP_TESTING_SMTP_STORE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/smtp/testing/smtp_login_fixture.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/folder_object_queue.h"
#include "shared/stores/email_store.h"

class SMTPStoreTest : public SMTPLoginTest {
 protected:
  static void SetUpTestSuite() {
    SMTPLoginTest::SetUpTestSuite();
    RegisterEmailObjectType();
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SMTPLoginTest::SetUp());
    recvFolder = std::filesystem::absolute("recv").string();
    inFolder = std::filesystem::absolute("in").string();
    std::filesystem::create_directories(recvFolder);
    std::filesystem::create_directories(inFolder);
    recv = std::make_unique<CEmailStore>("smtprecv", 0);
    in = std::make_unique<CEmailStore>("smtpin", 0);
    ASSERT_EQ(recv->SetNameAndFolder("recv", recvFolder.c_str(), 0, -1), 0);
    ASSERT_EQ(in->SetNameAndFolder("in", inFolder.c_str(), 0, -1), 0);
    server.SetStores(recv.get(), in.get());
  }

  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::vector<std::unique_ptr<CQueuedEmail>> Stored() {
    std::vector<std::unique_ptr<CQueuedEmail>> emails;
    CFolderObjectQueue queue("in", inFolder.c_str(), 0);
    for (std::unique_ptr<CStoredObject> object = queue.GetFirst(0); object != nullptr;
         object = queue.GetNext(0)) {
      if (auto* email = dynamic_cast<CQueuedEmail*>(object.get())) {
        object.release();
        emails.emplace_back(email);
      }
    }
    return emails;
  }

  std::string recvFolder;
  std::string inFolder;
  std::unique_ptr<CEmailStore> recv;
  std::unique_ptr<CEmailStore> in;
};

#endif  // MAILSERVER_SMTP_TESTING_SMTP_STORE_FIXTURE_H
