// The folder search's walks: one folder (numbers or UIDs, unreadable positions skipped)
// and every folder of a mailbox (each result tagged with its folder's place in the list,
// free places skipped), and the result list's growth.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/stores/search/imap_search.h"
#include "shared/stores/search/search_result_list.h"

namespace {

// Flattens the results to (folderIndex, value) in list order, so one comparison checks the tag,
// the number or UID, and the order of the matches.
std::vector<std::pair<int32_t, uint32_t>> Pairs(const CSearchResultList& results) {
  std::vector<std::pair<int32_t, uint32_t>> pairs;
  for (int32_t i = 0; i < results.GetCount(); i++) pairs.emplace_back(results.GetAt(i).folderIndex, results.GetAt(i).value);
  return pairs;
}

class FolderSearchWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mailbox = std::make_unique<CMailbox>(&mailRoot);
    mailbox->SetOwner("example.org", "ann", root.Path().c_str(), kFolderOptionCompress, 0);
    mailbox->SetFolderNames("INBOX", "Drafts", "Sent Items");
    ASSERT_NE(mailbox->GetInbox(), nullptr);
    for (const char* name : {"Gone", "Work", "Empty"}) {
      CMailFolder* made = nullptr;
      ASSERT_EQ(mailbox->CreateFolder(name, &made, false, true), kMailboxOk);
    }
    // "Gone" leaves a free place in the list, which the walk passes over.
    ASSERT_EQ(mailbox->DeleteFolder("Gone"), kMailboxOk);
    // The matches for "apple" lie at different numbers: 1 and 3 in INBOX, 2 in Work. "Empty" gets
    // no messages, so the walk also meets a folder that adds nothing.
    File("INBOX", {"apple pie", "banana", "apple tart", "cherry"});
    File("Work", {"no fruit", "apple cider"});
  }
  void TearDown() override { mailbox->Close(); }

  // Has to return void, because the ASSERT macros leave the function with a plain return.
  void File(const char* name, const std::vector<std::string>& subjects) {
    CMailFolder* folder = mailbox->GetFolder(name);
    ASSERT_NE(folder, nullptr) << name;
    for (const std::string& subject : subjects) {
      auto email = EmailOver(FolderTestMessage(subject, "body\r\n"));
      ASSERT_EQ(folder->AddEmail(0, email.get(), 0, true, true), kFolderOk);
    }
  }
  // Looks the place up by name, so the tests fix no list order. A name that isn't found gives -2,
  // which differs from the -1 tag of a one-folder search. A std::string is built from the name at
  // each place passed, so none of these names may be null.
  int32_t PlaceOf(const char* name) {
    for (int32_t i = 0; i < mailbox->GetFolderCount(); i++) {
      if (std::string(mailbox->GetFolderNameAt(i)) == name) return i;
    }
    return -2;
  }

  // Members are destroyed in reverse order: the mailbox goes first, then the mail root whose
  // address it was given, and last the folder on disk.
  ScopedTestFolder root;
  CMailRoot mailRoot;
  std::unique_ptr<CMailbox> mailbox;
};

TEST_F(FolderSearchWalkTest, OneFolderGivesNumbersOrUIDsAndAMailboxTagsEachResultWithItsFolder) {
  CMailFolder* inbox = mailbox->GetInbox();
  // UIDs differ from numbers once a message left the folder.
  ASSERT_EQ(inbox->RemoveByUID(2), kFolderOk);

  CFolderSearch search;
  ASSERT_EQ(search.Run("ann", nullptr, "apple"), 0);
  CSearchResultList results;
  EXPECT_EQ(search.SearchFolder(false, kSearchedFolder, *inbox, results), 2);
  // With UID 2 gone, numbers 1, 2, 3 stand for UIDs 1, 3, 4. "apple tart" is therefore number 2
  // here and UID 3 in the next search.
  EXPECT_EQ(Pairs(results), (std::vector<std::pair<int32_t, uint32_t>>{{-1, 1}, {-1, 2}}));
  results.Clear();
  // The 7 is no real place: SearchFolder copies the index it is given into the results without
  // looking it up.
  EXPECT_EQ(search.SearchFolder(true, 7, *inbox, results), 2);
  EXPECT_EQ(Pairs(results), (std::vector<std::pair<int32_t, uint32_t>>{{7, 1}, {7, 3}}));

  results.Clear();
  // Run is not repeated, as the parsed terms serve any number of walks. The total is two matches
  // from INBOX plus one from Work.
  EXPECT_EQ(search.SearchAllFolders(false, *mailbox, results), 3);
  const int32_t inboxPlace = PlaceOf("INBOX");
  const int32_t workPlace = PlaceOf("Work");
  ASSERT_GE(inboxPlace, 0);
  ASSERT_GE(workPlace, 0);
  EXPECT_EQ(Pairs(results),
            (std::vector<std::pair<int32_t, uint32_t>>{{inboxPlace, 1}, {inboxPlace, 2}, {workPlace, 2}}));
  // Each result's folder is the one at its place.
  EXPECT_EQ(mailbox->GetFolderAt(workPlace), mailbox->GetFolder("Work"));
  EXPECT_EQ(mailbox->GetFolderAt(PlaceOf("")), nullptr);
  // Places run from 0 to the count less one, so one past the end and a negative index both have to
  // give null.
  EXPECT_EQ(mailbox->GetFolderAt(mailbox->GetFolderCount()), nullptr);
  EXPECT_EQ(mailbox->GetFolderAt(-1), nullptr);
}

TEST(SearchResultListTest, GrowsByItsCapacityUpTo2048PlusEightWhenFewerThanFourPlacesAreFree) {
  CSearchResultList results;
  std::vector<int32_t> capacities;
  for (uint32_t i = 0; i < 9000; i++) {
    const int32_t before = results.GetCapacity();
    results.Append(kSearchedFolder, i);
    if (results.GetCapacity() != before) capacities.push_back(results.GetCapacity());
  }
  // Each step adds the capacity, at most 2048, plus 8: 8 + 8 + 8 = 24 and 2040 + 2040 + 8 = 4088,
  // but 4088 + 2048 + 8 = 6144. The last step to 10256 is needed because 8200 places can't hold
  // 9000 results.
  EXPECT_EQ(capacities, (std::vector<int32_t>{8, 24, 56, 120, 248, 504, 1016, 2040, 4088, 6144, 8200, 10256}));
  ASSERT_EQ(results.GetCount(), 9000);
  EXPECT_EQ(results.GetAt(8999).value, 8999u);
  results.Clear();
  EXPECT_EQ(results.GetCount(), 0);
}

}  // namespace
