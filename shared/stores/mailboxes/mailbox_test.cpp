// Tests of the per-user mailbox: the folder list file (reading every line kind, free
// slots, rewriting with its backup), folder creation, deletion, renaming with children,
// subscriptions of own and shared folders, the listings, delivery with Delivered-To,
// duplicate Message-IDs, sessions, and exports that stay inside their target.
#include "shared/stores/mailboxes/mailbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shared/base/files/file_queries.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/mailboxes/folder_name_match.h"

namespace {

// Drives a real mailbox over a temporary directory and checks both what its methods return and the
// files they leave behind. The fixture can open several mailbox objects on the same directory, so
// a second object shows whether the first one's changes reached the disk. Listings are compared in
// slot order through Names, which turns a null list into an empty vector; where null itself is the
// expected answer, the tests compare the pointer. The pattern matcher is tested alone, without a
// mailbox.
std::vector<std::string> Names(const std::unique_ptr<CSZList>& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; list && i < list->GetCount(); i++) names.emplace_back(list->GetAt(i));
  return names;
}

class MailboxTest : public ::testing::Test {
 protected:
  // Each call gives a fresh object on the same root, so it knows nothing but what is on disk. The
  // compress option given here is the default that the option checks below look for.
  std::unique_ptr<CMailbox> OpenMailbox() {
    auto mailbox = std::make_unique<CMailbox>(nullptr);
    mailbox->SetOwner("example.org", "ann", root.Path().c_str(), kFolderOptionCompress, 0);
    return mailbox;
  }
  std::string ListFile() { return ReadTestFile(root.Join(kFolderListFileName)); }

  // A member of the fixture, so it outlives the mailboxes that the test bodies hold in local
  // variables, and each test starts with a directory of its own.
  ScopedTestFolder root;
};

TEST_F(MailboxTest, ReadsEveryLineKindAndKeepsFreeSlots) {
  // Slots count from the line after the version: the blank line is slot 3 and "broken line" is
  // slot 5, both free. The last name holds a ':' itself, so only the first one on a line may end
  // the prefix.
  const std::string original =
      "Ver1.00\r\ndefaultsubscribed0:INBOX\r\nfolder1:Work\r\nsentfolder2:Sent\r\n\r\n"
      "draftssubscribed4:My Drafts\r\nbroken line\r\nsubscribed6:a:b\r\n";
  WriteTestFile(root.Join(kFolderListFileName), original);
  auto mailbox = OpenMailbox();
  // Free slots are counted: five named folders and two free slots make 7.
  ASSERT_EQ(mailbox->GetFolderCount(), 7);
  EXPECT_EQ(Names(mailbox->ListFolderNames()),
            (std::vector<std::string>{"INBOX", "Work", "Sent", "My Drafts", "a:b"}));
  EXPECT_EQ(Names(mailbox->ListSubscribedFolders()), (std::vector<std::string>{"INBOX", "My Drafts", "a:b"}));
  for (int k : {0, 1, 2, 4, 6}) EXPECT_TRUE(IsDirectoryPath(root.Join("folder" + std::to_string(k)).c_str())) << k;
  // Lines without ':' name no folder and get no directory.
  EXPECT_FALSE(IsDirectoryPath(root.Join("folder3").c_str()));
  EXPECT_FALSE(IsDirectoryPath(root.Join("folder5").c_str()));
  // The kind lines set the special names: "sent" and "drafts" lead to these folders.
  EXPECT_STREQ(mailbox->GetSentFolder()->GetName(), "Sent");
  EXPECT_STREQ(mailbox->GetDraftsFolder()->GetName(), "My Drafts");
  // The drafts folder does not take the mailbox's compress option, while the ordinary folder on
  // the next line does.
  EXPECT_EQ(mailbox->GetDraftsFolder()->GetOptions(), 0u);
  EXPECT_EQ(mailbox->GetFolder("work")->GetOptions(), kFolderOptionCompress);

  // A new folder takes the first free slot, with a directory of its own.
  CMailFolder* created = nullptr;
  ASSERT_EQ(mailbox->CreateFolder("Jobs", &created, false, false), kMailboxOk);
  EXPECT_STREQ(created->GetPath(), root.Join("folder3/").c_str());
  // The rewrite gives each slot a line with its number: slot 3 now holds Jobs, and the broken line
  // has become an empty "folder5:", so the folders behind it keep their directories.
  EXPECT_EQ(ListFile(),
            "Ver1.00\r\ndefaultsubscribed0:INBOX\r\nfolder1:Work\r\nsentfolder2:Sent\r\nfolder3:Jobs\r\n"
            "draftssubscribed4:My Drafts\r\nfolder5:\r\nsubscribed6:a:b\r\n");
  // The backup holds the bytes from before the rewrite, including the broken line that the new
  // file has dropped.
  EXPECT_EQ(ReadTestFile(root.Join(kFolderListBackupFileName)), original);
}

TEST_F(MailboxTest, CreatesDeletesAndReusesFolders) {
  auto mailbox = OpenMailbox();
  mailbox->CreateDefaultFolders();
  EXPECT_EQ(Names(mailbox->ListFolderNames()), (std::vector<std::string>{"INBOX", "Drafts", "Sent Items"}));
  CMailFolder* work = nullptr;
  ASSERT_EQ(mailbox->CreateFolder("Work", &work, false, false), kMailboxOk);
  CMailFolder* again = nullptr;
  // Names are compared without regard to case, and the existing folder is handed out along with
  // the error, so a caller can go on with it.
  EXPECT_EQ(mailbox->CreateFolder("WORK", &again, false, false), kMailboxExists);
  EXPECT_EQ(again, work);
  // The cut at the first line break leaves nothing of this name, so it is refused like an empty
  // one.
  EXPECT_EQ(mailbox->CreateFolder("\r\nx", nullptr, false, false), kMailboxBadArgument);
  // A line break would write folder lines of the client's choosing.
  ASSERT_EQ(mailbox->CreateFolder("Evil\r\ndefaultsubscribed9:Mine", nullptr, false, true), kMailboxOk);
  EXPECT_EQ(ListFile(),
            "Ver1.00\r\ndefaultsubscribed0:INBOX\r\ndraftssubscribed1:Drafts\r\nsentsubscribed2:Sent Items\r\n"
            "folder3:Work\r\nsubscribed4:Evil\r\n");

  auto email = EmailOver(FolderTestMessage("old", "old body\r\n"));
  ASSERT_EQ(work->AddEmail(0, email.get(), 0, true, false), 0);
  const uint32_t oldValidity = work->GetUIDValidity();
  EXPECT_EQ(mailbox->DeleteFolder("work"), kMailboxOk);
  EXPECT_EQ(mailbox->DeleteFolder("work"), kMailboxNotFound);
  // Deletion keeps the line with an empty name. Removing it would move every later folder down one
  // slot, and so onto another folder's directory.
  EXPECT_NE(ListFile().find("\r\nfolder3:\r\n"), std::string::npos);
  EXPECT_TRUE(IsDirectoryPath(root.Join("folder3").c_str()));
  EXPECT_EQ(CountTestFolderEntries(root.Join("folder3")), 0);

  // The reused slot is a new folder: nothing of the old one, and a UID validity of its
  // own so that clients do not take its messages for the old ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  CMailFolder* jobs = nullptr;
  ASSERT_EQ(mailbox->CreateFolder("Work", &jobs, false, false), kMailboxOk);
  EXPECT_STREQ(jobs->GetPath(), root.Join("folder3/").c_str());
  EXPECT_EQ(jobs->GetCount(), 0);
  // UIDs start again at 1 in the reused slot, which is why the validity has to differ: a client
  // that cached UID 1 of the old folder would otherwise take the new message for it.
  EXPECT_EQ(jobs->GetNextUID(), 1u);
  EXPECT_NE(jobs->GetUIDValidity(), oldValidity);
}

TEST_F(MailboxTest, RenamesAFolderWithItsChildrenByTheirLeadingName) {
  auto mailbox = OpenMailbox();
  // The creation order fixes the slots: "a" is folder1, "a/data" folder2, "ab" folder3. "ab" is
  // there to show that sharing leading letters does not make a folder a child.
  for (const char* name : {"INBOX", "a", "a/data", "ab", "Work", "Work/2024", "Work/2024/Q1", "x"}) {
    ASSERT_EQ(mailbox->CreateFolder(name, nullptr, false, false), kMailboxOk) << name;
  }
  const struct {
    const char* from;
    const char* to;
    int32_t result;
  } cases[] = {
      {"a", "b", kMailboxOk},            // "a/data" becomes "b/data", not "b/dbtb"; "ab" stays
      {"Work", "Jobs", kMailboxOk},      // every level below follows
      {"Jobs", "JOBS", kMailboxExists},  // the same name
      {"x", "ab", kMailboxExists},       // an existing name
      {"missing", "y", kMailboxNotFound},
      {"", "y", kMailboxNotFound},
      {"x", "", kMailboxBadArgument},
      {"x", "b/data", kMailboxExists},
      {"x", "z\r\nfolder9:injected", kMailboxOk},
  };
  // The rows run in order on one mailbox, and later ones rely on earlier ones: "b/data" is taken
  // only because the first row renamed "a/data" to it.
  for (const auto& c : cases) EXPECT_EQ(mailbox->RenameFolder(c.from, c.to), c.result) << c.from << " -> " << c.to;
  // A renamed folder keeps its slot, so the list order is still the order of creation.
  const std::vector<std::string> expected{"INBOX", "b", "b/data", "ab", "Jobs", "Jobs/2024", "Jobs/2024/Q1", "z"};
  EXPECT_EQ(Names(mailbox->ListFolderNames()), expected);
  // The directories stay where they were; the list file says the same after a reload.
  EXPECT_STREQ(mailbox->FindOpenFolder("b/data")->GetPath(), root.Join("folder2/").c_str());
  auto reloaded = OpenMailbox();
  EXPECT_EQ(Names(reloaded->ListFolderNames()), expected);
}

TEST_F(MailboxTest, SubscribesOwnAndSharedFolders) {
  auto mailbox = OpenMailbox();
  mailbox->CreateDefaultFolders();
  ASSERT_EQ(mailbox->CreateFolder("Work", nullptr, false, false), kMailboxOk);
  EXPECT_EQ(mailbox->SetFolderSubscribed("Other Users/bob/Shared", true), kMailboxOk);
  // Subscribing a second time succeeds without adding a second entry; the file checked below names
  // this folder once.
  EXPECT_EQ(mailbox->SetFolderSubscribed("Other Users/bob/Shared", true), kMailboxOk);
  EXPECT_EQ(mailbox->SetFolderSubscribed("Other Users/eve/x", true), kMailboxOk);
  // The namespace itself is accepted but not stored, so it appears in neither the file nor the
  // listing.
  EXPECT_EQ(mailbox->SetFolderSubscribed("Other Users", true), kMailboxOk);
  EXPECT_EQ(mailbox->SetFolderSubscribed("work", true), kMailboxOk);
  EXPECT_EQ(mailbox->SetFolderSubscribed("Drafts", false), kMailboxOk);
  EXPECT_EQ(mailbox->SetFolderSubscribed("missing", true), kMailboxNotFound);
  // Unsubscribing a folder that does not exist succeeds, as the wanted state is already there;
  // subscribing one, as in the line above, fails.
  EXPECT_EQ(mailbox->SetFolderSubscribed("missing", false), kMailboxOk);
  // Shared subscriptions have a file of their own, with '\n' between the names and none after the
  // last.
  EXPECT_EQ(ReadTestFile(root.Join(kPublicShareFileName)), "Other Users/bob/Shared\nOther Users/eve/x");

  // Everything is on disk at once: a fresh object reads the same.
  auto reloaded = OpenMailbox();
  // Own folders come first in slot order, then the shared ones in the order they were subscribed.
  EXPECT_EQ(Names(reloaded->ListSubscribedFolders()),
            (std::vector<std::string>{"INBOX", "Sent Items", "Work", "Other Users/bob/Shared", "Other Users/eve/x"}));
  EXPECT_EQ(reloaded->SetFolderSubscribed("Other Users/bob/Shared", false), kMailboxOk);
  EXPECT_EQ(reloaded->SetFolderSubscribed("Other Users/eve/x", false), kMailboxOk);
  EXPECT_EQ(ReadTestFile(root.Join(kPublicShareFileName)), "");
  for (const char* name : {"INBOX", "Sent Items", "Work"}) reloaded->SetFolderSubscribed(name, false);
  // With no subscription left the answer is a null pointer, not an empty list.
  EXPECT_EQ(reloaded->ListSubscribedFolders(), nullptr);
}

TEST_F(MailboxTest, FindsSpecialFoldersAndListsChildren) {
  auto mailbox = OpenMailbox();
  ASSERT_EQ(mailbox->CreateFolder("INBOX", nullptr, true, true), kMailboxOk);
  // Only INBOX has been created so far: asking for the special name "drafts" creates the folder,
  // unsubscribed, while the unknown name below yields null.
  CMailFolder* drafts = mailbox->GetFolder("drafts");
  ASSERT_NE(drafts, nullptr);
  EXPECT_STREQ(drafts->GetName(), "Drafts");
  EXPECT_FALSE(drafts->IsSubscribed());
  EXPECT_EQ(mailbox->GetFolder("unknown"), nullptr);
  for (const char* name : {"Work", "Work/2024", "Work/2024/Q1", "Workshop", "Private\\Notes"}) {
    mailbox->CreateFolder(name, nullptr, false, false);
  }
  // Children of every depth are listed. "Workshop" starts with the same four letters, but its
  // fifth is 's' and not a separator, so it stays out.
  EXPECT_EQ(Names(mailbox->ListChildFolders("work")), (std::vector<std::string>{"Work/2024", "Work/2024/Q1"}));
  EXPECT_EQ(Names(mailbox->ListChildFolders("Private")), (std::vector<std::string>{"Private\\Notes"}));
  EXPECT_EQ(mailbox->ListChildFolders("Workshop"), nullptr);
  // INBOX, the Drafts folder made by GetFolder, and the five from the loop make 7; the failed
  // lookup of "unknown" has left no folder behind.
  EXPECT_EQ(Names(mailbox->ListChildFolders("*")).size(), 7u);
  // Unlike ListChildFolders, '%' stops at the next '/', so "Work/2024/Q1" is not selected.
  EXPECT_EQ(Names(mailbox->ListMatchingFolders("Work/%")), (std::vector<std::string>{"Work/2024"}));
  EXPECT_EQ(mailbox->ListMatchingFolders(""), nullptr);
}

TEST(FolderNameMatchTest, FollowsImapListWildcards) {
  // '*' crosses '/' and '%' does not, which is why "*b" matches "a/b" and "%b" fails. Either may
  // stand for nothing, letters match in any case, and '?' is an ordinary character.
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*", "a/b/c", true},       {"%", "a", true},           {"%", "a/b", false},
      {"a/%", "a/b", true},       {"a/%", "a/b/c", false},    {"a/*", "a/b/c", true},
      {"a/*", "a", false},        {"%/%", "a/b", true},       {"inbox", "INBOX", true},
      {"W*k", "Work", true},      {"W*k", "Works", false},    {"%b", "a/b", false},
      {"*b", "a/b", true},        {"a%c", "abbc", true},      {"", "", true},
      {"a", "", false},           {"**%%*", "x/y", true},     {"a?c", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  // A pattern of many stars against a long name ends at once.
  const std::string stars(2000, '*');
  // The final "x" cannot match a name made only of 'a', so the matcher must give up; trying every
  // way to share the letters among 2000 stars would never finish.
  EXPECT_FALSE(FolderNameMatches((stars + "x").c_str(), std::string(2000, 'a').c_str()));
}

TEST_F(MailboxTest, DeliversIntoTheInboxWithOneDeliveredToLine) {
  auto mailbox = OpenMailbox();
  const std::string original = FolderTestMessage("hello", "text\r\n", "Delivered-To: relay@example.net\r\n");
  auto email = EmailOver(original);
  // Nothing here creates an INBOX first, so the delivery has to come up with one.
  ASSERT_EQ(mailbox->DeliverToInbox(*email), kMailboxOk);
  CMailFolder* inbox = mailbox->GetInbox();
  ASSERT_EQ(inbox->GetCount(), 1);
  const std::string stored = ReadBack(*inbox, inbox->GetUID(1));
  const size_t end = original.find("\r\n\r\n");
  // The new line goes to the end of the header: end + 2 is just past the line break of the last
  // header line, in front of the blank line. The relay's own Delivered-To line stays.
  EXPECT_EQ(stored, original.substr(0, end + 2) + "Delivered-To: ann@example.org\r\n" + original.substr(end + 2));
  EXPECT_EQ(mailbox->GetDeliveryCount(), 1);

  // A message that names the mailbox already gets no second line.
  const std::string named = FolderTestMessage("again", "text\r\n", "Delivered-To: Ann@Example.org\r\n");
  auto second = EmailOver(named);
  ASSERT_EQ(mailbox->DeliverToInbox(*second), kMailboxOk);
  // The address is compared without regard to case, so the message is stored byte for byte as it
  // came.
  EXPECT_EQ(ReadBack(*inbox, inbox->GetUID(2)), named);

  mailbox->SetFolderNames("", "Drafts", "Sent Items");
  auto third = EmailOver(original);
  EXPECT_EQ(mailbox->DeliverToInbox(*third), kMailboxNoInbox);
}

TEST_F(MailboxTest, ReportsRepeatedMessageIds) {
  {
    auto mailbox = OpenMailbox();
    // The id stands on a continuation line and in mixed case, so the first row below matches only
    // if the header is unfolded and case is ignored.
    auto first = EmailOver("Subject: one\r\nMessage-ID: \r\n <Folded@Example.org>\r\n\r\n1\r\n");
    ASSERT_EQ(mailbox->DeliverToInbox(*first), kMailboxOk);
  }
  // The first object is gone by now, so its id must be found again from the stored INBOX.
  auto mailbox = OpenMailbox();
  const struct {
    std::string message;
    int32_t duplicate;
  } cases[] = {
      {"Message-ID: <folded@example.org>\r\nSubject: s\r\n\r\nb\r\n", 1},  // in the INBOX already
      {"Message-ID: <new@example.org>\r\nSubject: s\r\n\r\nb\r\n", 0},
      {"Message-ID: <NEW@example.org>\r\nSubject: s\r\n\r\nb\r\n", 1},
      {"Subject: no id\r\n\r\nb\r\n", 0},
      {"Subject: no id\r\n\r\nb\r\n", 0},
  };
  for (const auto& c : cases) {
    auto email = EmailOver(c.message);
    // Asking also records the id: nothing is delivered between the rows, yet "NEW" repeats "new".
    // Messages without an id are not taken for repeats of each other.
    EXPECT_EQ(mailbox->IsDuplicateMessageId(*email), c.duplicate) << c.message;
  }
}

TEST_F(MailboxTest, SessionsHoldTheMailboxOpen) {
  auto mailbox = OpenMailbox();
  auto other = std::make_unique<CMailbox>(nullptr);
  ScopedTestFolder otherRoot;
  other->SetOwner("example.org", "bob", otherRoot.Path().c_str(), kFolderOptionCompress, 0);
  mailbox->CreateDefaultFolders();
  // The baseline is an object on the same directory that has loaded nothing; the closed mailbox
  // must come back to this figure.
  const int64_t closedMemory = [&] {
    auto probe = OpenMailbox();
    return probe->GetMemoryUsage();
  }();

  CMailboxSession imap;
  CMailboxSession web;
  imap.Attach("imap", mailbox.get());
  // The second Attach raises the use count to 2 but adds no second entry, so "imap" is listed once
  // below.
  imap.Attach("imap", mailbox.get());
  web.Attach("web", mailbox.get());
  EXPECT_EQ(Names(mailbox->ListClientNames()), (std::vector<std::string>{"imap", "web"}));
  EXPECT_TRUE(mailbox->IsRecentlyActive());
  EXPECT_FALSE(mailbox->IsUnused());
  EXPECT_EQ(imap.Release(false), 0);
  EXPECT_EQ(imap.GetUseCount(), 1);
  // The count goes from 2 to 1 to released: Release returns 1 only for the call that detaches, and
  // a further call returns 0 without effect.
  EXPECT_EQ(imap.Release(false), 1);
  EXPECT_EQ(imap.Release(false), 0);

  // Another mailbox: the session moves; the last session out closes the mailbox.
  web.Attach("web", other.get());
  EXPECT_EQ(mailbox->ListClientNames(), nullptr);
  EXPECT_TRUE(mailbox->IsUnused());
  EXPECT_EQ(mailbox->GetMemoryUsage(), closedMemory);
  web.Attach("web", other.get());
  // The count is 2 here; force drops both uses in one call.
  EXPECT_EQ(web.Release(true), 1);
  EXPECT_EQ(web.GetMailbox(), nullptr);

  {
    // The destructor detaches the session at the end of this block; otherwise the mailbox would
    // keep a pointer to a destroyed object.
    CMailboxSession held;
    held.Attach("gone", other.get());
  }
  EXPECT_EQ(other->ListClientNames(), nullptr);
}

TEST_F(MailboxTest, ExportsStayInsideTheTarget) {
  auto mailbox = OpenMailbox();
  // One message goes into each folder, so the totals returned below equal the number of folders
  // exported.
  for (const char* name : {"INBOX", "../../escape", "a/b", "..", "x/../y"}) {
    CMailFolder* folder = nullptr;
    ASSERT_EQ(mailbox->CreateFolder(name, &folder, false, false), kMailboxOk) << name;
    auto email = EmailOver(FolderTestMessage(name, "body\r\n"));
    ASSERT_EQ(folder->AddEmail(0, email.get(), 0, true, false), 0);
  }
  ScopedTestFolder outside;
  const std::string target = outside.Join("export/");
  // Lists from the parent of the export directory, so that a file written one level above the
  // target would show.
  const auto listing = [&outside] { return RunCommand("cd '" + outside.Path() + "' && find . | sort"); };

  // A name with a level ".." is not exported as a path at all.
  EXPECT_EQ(mailbox->ExportFolders(target.c_str(), true, false, true), 2);
  EXPECT_EQ(listing(), ".\n./export\n./export/INBOX\n./export/INBOX/1.eml\n./export/a\n./export/a/b\n"
                       "./export/a/b/1.eml\n");
  // Clears the target so that the next listing shows one export alone.
  ASSERT_TRUE(std::filesystem::remove_all(target) > 0);
  // Safe names fold each folder name into a single level, so all five can be exported: "x/../y"
  // becomes "x_.._y", and a bare "..", which would still mean the parent, becomes "__".
  EXPECT_EQ(mailbox->ExportFolders(target.c_str(), true, true, true), 5);
  EXPECT_EQ(listing(), ".\n./export\n./export/.._.._escape\n./export/.._.._escape/1.eml\n./export/INBOX\n"
                       "./export/INBOX/1.eml\n./export/__\n./export/__/1.eml\n./export/a_b\n./export/a_b/1.eml\n"
                       "./export/x_.._y\n./export/x_.._y/1.eml\n");
  ASSERT_TRUE(std::filesystem::remove_all(target) > 0);
  // Without subdirectories the folder name becomes a file name prefix, which keeps the messages
  // numbered 1 apart: "__" and "_1.eml" give "___1.eml".
  EXPECT_EQ(mailbox->ExportFolders(target.c_str(), false, false, true), 5);
  EXPECT_EQ(RunCommand("cd '" + target + "' && ls -A | sort"),
            ".._.._escape_1.eml\nINBOX_1.eml\n___1.eml\na_b_1.eml\nx_.._y_1.eml\n");
}

}  // namespace
