// Tests of stranded e-mails: a store given a recovery store hands the files of the
// e-mails noted as stranded back to it, the file as it is, forgets those whose file has
// gone, and keeps noted one the recovery store cannot take yet; a store without a
// recovery store notes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

class EmailStoreStrandedTest : public EmailStoreTestBase {};

TEST_F(EmailStoreStrandedTest, NotedEmailsGoBackToTheRecoveryStoreOnceItTakesThem) {
  std::unique_ptr<CEmailStore> process = OpenStore("", "Process", 0);
  std::unique_ptr<CEmailStore> in = OpenStore("", "In", 0);
  for (const char* id : {"stuck", "gone", "current"}) {
    auto email = MakeTestEmail(id, "ann@example.org", {"bob@example.net"});
    ASSERT_EQ(process->AddEmail(email.get()), kQueueOk);
  }
  std::vector<std::string> moved;
  process->NoteStranded("stuck");
  EXPECT_EQ(process->RequeueStranded(moved), 0);
  EXPECT_TRUE(moved.empty());

  process->SetRecoveryStore(in.get());
  process->NoteStranded("stuck");
  process->NoteStranded("gone");
  ASSERT_EQ(process->RemoveByName("gone"), kQueueOk);
  // The In folder can take no file (as on a full disk): "stuck" stays noted.
  const std::string inFolder = root.Join("In");
  std::filesystem::rename(inFolder, inFolder + ".aside");
  ASSERT_TRUE(WriteTestFile(inFolder, "no room\n"));
  EXPECT_EQ(process->RequeueStranded(moved), 1);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(StoreFolderFiles(root.Join("Process")),
            (std::set<std::string>{"Process_current.qzml", "Process_stuck.qzml"}));

  std::filesystem::remove(inFolder);
  std::filesystem::rename(inFolder + ".aside", inFolder);
  EXPECT_EQ(process->RequeueStranded(moved), 0);
  EXPECT_EQ(moved, std::vector<std::string>{"stuck"});
  EXPECT_EQ(StoreFolderFiles(root.Join("Process")), std::set<std::string>{"Process_current.qzml"});
  std::unique_ptr<CEmail> given = in->GetFirstEmail();
  ASSERT_NE(given, nullptr);
  EXPECT_STREQ(given->GetId(), "stuck");
  moved.clear();
  EXPECT_EQ(process->RequeueStranded(moved), 0);
  EXPECT_TRUE(moved.empty());
}

}  // namespace
