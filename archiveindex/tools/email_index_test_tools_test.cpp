// The e-mail index's test tools over a folder tree of mail object files: the folder walk
// honours its limit and leaves out files marked deleted, the indexing test adds the tree
// once per round with a rate line each, and the deletion test removes nothing (the index
// keeps every mail) and leaves an index that opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/testing/mail_object_file.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/folder_object_queue.h"

namespace {

void StoreMail(CFolderObjectQueue& queue, const std::string& id) {
  StoreMailObject(queue, id,
                  "Message-ID: <" + id + "@tools.example>\r\nFrom: ann@example.org\r\nSubject: " + id + "\r\n\r\nbody\r\n",
                  "ann@example.org");
}

class EmailIndexTestTools : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    std::filesystem::create_directories(folder.Join("mails/sub"));
    CFolderObjectQueue top("In Store", folder.Join("mails").c_str(), 0);
    for (const char* id : {"a", "b", "c", "gone"}) StoreMail(top, id);
    ASSERT_EQ(top.MarkDeletedById("gone"), 0);
    CFolderObjectQueue sub("In Store", folder.Join("mails/sub").c_str(), 0);
    StoreMail(sub, "d");
    arguments.Add("kovra");
    arguments.Add("-option");
    arguments.Add(folder.Join("test/").c_str());
    arguments.Add(folder.Join("mails").c_str());
  }

  ScopedTestFolder folder;
  CSZList arguments;
};

TEST_F(EmailIndexTestTools, FolderWalkStopsAtItsLimit) {
  CEmailIndex index;
  ASSERT_EQ(index.Open("emlindexer", folder.Join("walk/").c_str(), 0x8000000), 0);
  EXPECT_EQ(CEmailIndex::IndexFolderTree(index.GetHeader().nextRecordId, 100, nullptr, index, folder.Join("mails").c_str()), 4);
  const uint64_t start = index.GetHeader().nextRecordId;
  index.SetDuplicateCheck(false);
  EXPECT_EQ(CEmailIndex::IndexFolderTree(start, 2, nullptr, index, folder.Join("mails").c_str()), 2);
}

TEST_F(EmailIndexTestTools, IndexAndDeleteTestsLeaveIndexesThatOpen) {
  ScopedCurrentFolder current(folder.Path());
  EXPECT_EQ(CEmailIndex().TestIndexEml(arguments), 40);
  const std::string log = ReadTestFile(folder.Join("emailindexer.log"));
  EXPECT_EQ(log.rfind("Initializing...\n", 0), 0u);
  const std::regex rate("[0-9]+ [0-9]+ Added 4 emails in [0-9]+ seconds: [0-9]+ emails/second\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), rate), std::sregex_iterator()), 10) << log;
  {
    CEmailIndex index;
    ASSERT_EQ(index.Open("emlindexer", folder.Join("test/emlindex").c_str(), 0x8000000), 0);
    EXPECT_EQ(index.GetEmailCount(), 40);
  }

  EXPECT_EQ(CEmailIndex().TestDeleteEml(arguments, 3), 9);
  CEmailIndex index;
  ASSERT_EQ(index.Open("emlindexer", folder.Join("test/emailindex").c_str(), 0x8000000), 0);
  EXPECT_TRUE(index.HasDatabase());
  // The e-mail index removes nothing; its duplicate check keeps one of each.
  EXPECT_EQ(index.GetEmailCount(), 3);
}

}  // namespace
