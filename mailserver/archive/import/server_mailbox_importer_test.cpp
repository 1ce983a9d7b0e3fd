// Tests of the server mailbox importer over a real mail root: every mailbox is found,
// its messages up to the start time are archived whole (also one stored in several
// records) with the mailbox as recipient, and the start time is fixed by the first
// configuration.
#include "mailserver/archive/import/server_mailbox_importer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/archive/import/testing/import_fixture.h"
#include "shared/base/time/cached_clock.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/mailboxes/mail_root.h"

namespace {

class ServerMailboxImporterTest : public ImportTestBase {
 protected:
  void SetUp() override {
    ImportTestBase::SetUp();
    ASSERT_EQ(mailRoot.Open(root.Join("mailroot").c_str()), 0);
    mailRoot.SetCreateOnDelivery(true);
    Attach(importer);
  }

  void Deliver(const char* local, const std::string& message) {
    auto email = EmailOver(message, "ann@outside.example");
    ASSERT_EQ(mailRoot.DeliverEmail("site.example", local, *email), 0);
  }

  CMailRoot mailRoot;
  CServerMailboxImporter importer;
};

TEST_F(ServerMailboxImporterTest, ArchivesEveryMailboxUpToTheStartTime) {
  std::string longBody;
  for (int line = 0; line < 20000; line++) longBody += "line " + std::to_string(line) + " of a long message\r\n";
  const std::string longMessage = FolderTestMessage("Long", longBody);
  Deliver("bob", FolderTestMessage("First", "Hello.\r\n"));
  Deliver("bob", longMessage);
  Deliver("carol", FolderTestMessage("Third", "Hi.\r\n"));
  // Archiving of the mailboxes was switched on after these arrived.
  std::filesystem::create_directories(root.Join("data/brindlowboxes"));
  CMailboxState started;
  started.Load("./data/brindlowboxes", kServerImportStartedName);
  started.lastImportTime = ReadSystemClock() + 100;
  started.Save();
  importer.ConfigureServerImport(&mailRoot, 0);
  EXPECT_EQ(importer.GetStartTime(), started.lastImportTime);
  RunPass(importer);
  EXPECT_EQ(importer.GetMailboxCount(), 2);
  std::vector<ImportedEmail> imported = Imported();
  ASSERT_EQ(imported.size(), 3U);
  bool sawLong = false;
  for (const ImportedEmail& email : imported) {
    EXPECT_EQ(email.sender, "ann@outside.example");
    ASSERT_EQ(email.recipients.size(), 1U);
    EXPECT_EQ(email.source, email.recipients[0]);
    if (email.raw.find("Subject: Long") != std::string::npos) {
      sawLong = true;
      // Whole: the message as delivered, with the delivery's own header line added.
      const std::string delivered = "Delivered-To: " + email.recipients[0] + "\r\n";
      EXPECT_EQ(email.raw.size(), longMessage.size() + delivered.size());
      EXPECT_TRUE(email.raw.find(delivered + "\r\n" + longBody) != std::string::npos);
    }
  }
  EXPECT_TRUE(sawLong);
  // Each mailbox is done up to the start time; a later configuration keeps that time.
  CMailboxState bob;
  importer.LoadMailboxState("bob@site.example", bob);
  EXPECT_EQ(bob.lastImportTime, started.lastImportTime);
  importer.ConfigureServerImport(&mailRoot, 0);
  EXPECT_EQ(importer.GetStartTime(), started.lastImportTime);
}

// A folder that received mail after the start time still has its earlier mail
// archived; the later mail is left to the archiving of the mail pipeline.
TEST_F(ServerMailboxImporterTest, AFolderChangedAfterTheStartKeepsItsEarlierMail) {
  std::filesystem::create_directories(root.Join("data/brindlowboxes"));
  CMailboxState started;
  started.Load("./data/brindlowboxes", kServerImportStartedName);
  started.lastImportTime = ReadSystemClock();
  ASSERT_TRUE(started.Save());
  Deliver("bob", FolderTestMessage("After", "Came after the start.\r\n"));
  CMailFolder* inbox = mailRoot.FindMailbox("bob@site.example")->GetFolder("INBOX");
  ASSERT_NE(inbox, nullptr);
  auto earlier = EmailOver(FolderTestMessage("Earlier", "Was there before.\r\n"), "ann@outside.example");
  ASSERT_EQ(inbox->AddEmail(started.lastImportTime - 100, earlier.get(), 0, true, false), 0);
  ASSERT_GE(inbox->GetLastChangeTime(), started.lastImportTime);
  importer.ConfigureServerImport(&mailRoot, 0);
  RunPass(importer);
  std::vector<ImportedEmail> imported = Imported();
  ASSERT_EQ(imported.size(), 1U);
  EXPECT_NE(imported[0].raw.find("Subject: Earlier"), std::string::npos);
}

// An Input store whose first hand-over waits until the test lets it go.
class HeldImportTarget : public RecordingImportTarget {
 public:
  using RecordingImportTarget::RecordingImportTarget;
  int32_t MoveToInputStore(const char* path, int32_t copy) override {
    if (!entered.exchange(true)) {
      for (int wait = 0; wait < 60000 && !released; wait++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return RecordingImportTarget::MoveToInputStore(path, copy);
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
};

// A reconfiguration of the server does not wait for a mailbox being imported.
TEST_F(ServerMailboxImporterTest, ReconfiguringDoesNotWaitForAnImport) {
  Deliver("bob", FolderTestMessage("First", "Hello.\r\n"));
  Deliver("bob", FolderTestMessage("Second", "Hello again.\r\n"));
  std::filesystem::create_directories(root.Join("data/brindlowboxes"));
  CMailboxState started;
  started.Load("./data/brindlowboxes", kServerImportStartedName);
  started.lastImportTime = ReadSystemClock() + 100;
  ASSERT_TRUE(started.Save());
  HeldImportTarget held(root.Join("input"));
  importer.SetOwner(&held);
  importer.ConfigureServerImport(&mailRoot, 0);
  importer.SetUp();
  std::thread pass([&] {
    int32_t visited = 0;
    importer.IterateMailboxesOnce(visited);
  });
  for (int wait = 0; wait < 30000 && !held.entered; wait++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(held.entered);
  std::atomic<bool> configured{false};
  std::thread configuration([&] {
    importer.ConfigureServerImport(&mailRoot, 0);
    configured = true;
  });
  for (int wait = 0; wait < 30000 && !configured; wait++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(configured) << "the configuration waited for the import";
  held.released = true;
  configuration.join();
  pass.join();
  EXPECT_EQ(Imported().size(), 2U);
}

TEST_F(ServerMailboxImporterTest, WithoutMailboxesNothingIsListed) {
  importer.ConfigureServerImport(nullptr, 0);
  EXPECT_EQ(importer.FindMailboxes(), kImportMailboxesNone);
  // The first configuration fixed the start time in the "started" state file.
  CMailboxState started;
  EXPECT_EQ(started.Load("./data/brindlowboxes", kServerImportStartedName), 1);
  EXPECT_EQ(started.lastImportTime, importer.GetStartTime());
}

}  // namespace
