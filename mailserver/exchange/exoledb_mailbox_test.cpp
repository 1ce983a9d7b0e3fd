// The Exchange mailbox over the Maildir++ stand-in: the folder list, the message queries
// of a folder and of the Inbox, their log lines, and URLs that name nothing.
#include "mailserver/exchange/exoledb_mailbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mailserver/exchange/exoledb_message_set.h"
#include "mailserver/exchange/exoledb_store.h"
#include "mailserver/exchange/testing/exoledb_mailbox_tree.h"
#include "shared/base/lists/sz_list.h"
#include "shared/app/config/testing/capturing_log.h"

namespace {

// Runs the mailbox class against a real Maildir tree built on disk for each test. The fixture
// creates one mailbox and opens it through the store, then attaches a capturing log, so a test can
// compare returned URLs, log lines and the store's last error text. Folder and message files are
// created first and then queried through the mailbox, which ties the URL form to the directory
// names below it. Failures are checked in two places: the return code and the error text kept by
// the store.
std::vector<std::string> Entries(const CSZList& list) {
  std::vector<std::string> entries;
  for (int32_t index = 0; index < list.GetCount(); index++) entries.push_back(list.GetAt(index));
  return entries;
}

// The URL of the mailbox that SetUp makes: domain "example.test", local part "jm". Expected folder
// and message URLs are built on it.
constexpr char kUrl[] = "file://./backofficestorage/admin/example.test/MBX/jm";

class ExOleDBMailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tree.MakeMailbox("example.test", "jm");
    CStr error;
    // ASSERT stops SetUp when opening fails, so the next line does not use an empty mailbox
    // pointer.
    ASSERT_EQ(store.OpenMailbox("", "", "jm@example.test", &mailbox, &error), 0) << error.GetTextOrEmpty();
    mailbox->SetLog(&log);
  }

  ExOleDBMailboxTree tree;
  std::string root;
  CExOleDBStore store;
  // Filled by OpenMailbox and owned here. Declared after store, so it is destroyed before the
  // store it was opened from.
  std::unique_ptr<CExOleDBMailbox> mailbox;
  CCapturingLog log;
};

TEST_F(ExOleDBMailboxTest, FoldersAreTheMaildirRootAndItsMaildirPlusPlusFolders) {
  tree.MakeFolder(root, ".Sent Items");
  tree.MakeFolder(root, ".INBOX.Projects");
  tree.MakeFolder(root, ".Archive.2020");
  // Not folders: a folder without cur/new, Dovecot's files, a link, an empty level.
  std::filesystem::create_directories(root + ".notmail/tmp");
  WriteTestFile(root + "dovecot-uidlist", "3 V1 N1\n");
  ASSERT_EQ(symlink((root + ".Sent Items").c_str(), (root + ".Link").c_str()), 0);
  tree.MakeFolder(root, ".a..b");

  CSZList folders;
  ASSERT_EQ(mailbox->ListFolders(&folders), 0);
  const std::string url = kUrl;
  // The Inbox leads although its directory is the root itself; the others follow the order of
  // their directory names (.Archive.2020, .INBOX.Projects, .Sent Items). ".INBOX.Projects" comes
  // out as "Inbox/Projects".
  EXPECT_EQ(Entries(folders), (std::vector<std::string>{url + "/Inbox", url + "/Archive/2020",
                                                        url + "/Inbox/Projects", url + "/Sent Items"}));
  // One line for the query and one for each of the four folders.
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[0], "select   \"DAV:href\", \"DAV:isfolder\", \"DAV:ishidden\", \"DAV:iscollection\" "
                          "from scope ('deep traversal of \"" + url + "\"')  WHERE \"DAV:isfolder\" = true "
                          "AND \"DAV:ishidden\" = false");
  EXPECT_EQ(log.lines[1], "" + url + "/Inbox");

  // A template's every "%s" is the mailbox URL.
  log.lines.clear();
  CSZList again;
  ASSERT_EQ(mailbox->ListFolders(&again, "scope('%s') -- %s"), 0);
  EXPECT_EQ(log.lines[0], "scope('" + url + "') -- " + url);
}

TEST_F(ExOleDBMailboxTest, AMailboxWithoutFoldersListsNone) {
  // The mailbox object stays open while its directory is emptied: the directory exists again, but
  // without cur/ and new/ it no longer counts as an Inbox.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  CSZList folders;
  EXPECT_EQ(mailbox->ListFolders(&folders), 0);
  EXPECT_EQ(folders.GetCount(), 0);
  EXPECT_EQ(log.lines.back(), "There are no folders in the mailbox.");
  // Nor has it an Inbox.
  std::unique_ptr<CExOleDBMessageSet> set;
  EXPECT_EQ(mailbox->ListInboxMessages(&set), kExOleDBFailed);
  // A failed query still hands back a set object, so callers may use the pointer after
  // kExOleDBFailed.
  EXPECT_NE(set, nullptr);
  EXPECT_EQ(std::string(store.GetLastErrorText().GetTextOrEmpty()), "Open Mailbox Exception");
}

TEST_F(ExOleDBMailboxTest, MessageQueriesListInReceivedOrder) {
  const std::string sent = tree.MakeFolder(root, ".Sent Items");
  // The three messages are added out of order and spread over cur/ and new/, so listing one
  // directory after the other would give the wrong order. The last argument is the modification
  // time the sort goes by.
  tree.AddMessage(sent, "cur", "1700000300.M1P1.host,S=20:2,S", "Subject: third\n\nc\n", 1700000300);
  tree.AddMessage(sent, "new", "1700000100.M2P1.host", "Subject: first\n\na\n", 1700000100);
  tree.AddMessage(sent, "cur", "1700000200.M3P1.host:2,", "Subject: second\n\nb\n", 1700000200);
  WriteTestFile(sent + "cur/.hidden", "not a message");
  // Lies in the mailbox root, so it must appear in the Inbox query only and not among the three of
  // Sent Items.
  tree.AddMessage(root, "new", "1700000400.M4P1.host", "Subject: inbox\n\nd\n", 1700000400);

  const std::string url = std::string(kUrl) + "/Sent Items";
  std::unique_ptr<CExOleDBMessageSet> set;
  ASSERT_EQ(mailbox->ListMessages(url.c_str(), &set, "from \"%s\" where %s"), 0);
  EXPECT_EQ(log.lines.back(), "from \"" + url + "\" where " + url);
  EXPECT_EQ(set->GetCount(), 3);
  std::vector<std::string> hrefs;
  // A loaded set already stands on its first row, hence the read before the first MoveNext.
  do {
    CStr href;
    ASSERT_EQ(set->GetEmail(&href, nullptr, nullptr, nullptr, nullptr), 0);
    hrefs.push_back(href.GetTextOrEmpty());
  } while (set->MoveNext() == 0);
  // The URL loses everything from the colon on: "1700000300.M1P1.host,S=20:2,S" ends in ",S=20",
  // because the size field stands before the colon.
  EXPECT_EQ(hrefs, (std::vector<std::string>{url + "/1700000100.M2P1.host", url + "/1700000200.M3P1.host",
                                             url + "/1700000300.M1P1.host,S=20"}));

  ASSERT_EQ(mailbox->ListInboxMessages(&set), 0);
  EXPECT_EQ(std::string(set->GetFolderUrl().GetTextOrEmpty()), std::string(kUrl) + "/Inbox");
  EXPECT_EQ(set->GetCount(), 1);
  EXPECT_EQ(log.lines.back(),
            "select   \"DAV:href\", \"DAV:isfolder\", \"DAV:ishidden\", \"DAV:iscollection\", "
            "\"urn:schemas:httpmail:datereceived\" from \"" + std::string(kUrl) + "/Inbox\"  WHERE "
            "\"DAV:isfolder\" = false AND \"DAV:ishidden\" = false AND \"DAV:iscollection\" = false "
            "ORDER BY \"urn:schemas:httpmail:datereceived\"");
}

TEST_F(ExOleDBMailboxTest, UrlsThatNameNoFolderFail) {
  tree.MakeFolder(root, ".Sent Items");
  // The second mailbox really exists, so the ".." URLs below fail because they match no listed
  // folder and not because their target is missing.
  tree.MakeMailbox("example.test", "other");
  const std::string url = kUrl;
  // In turn: a folder that is not there, two paths through "..", the bare mailbox URL with no
  // folder name, a wrong level in place of "MBX", and a name without the URL prefix.
  for (const std::string& folder :
       {url + "/Drafts", url + "/../other/Inbox", url + "/Sent Items/../../other/Inbox", url,
        std::string("file://./backofficestorage/admin/example.test/XYZ/jm/Inbox"), std::string("Inbox")}) {
    std::unique_ptr<CExOleDBMessageSet> set;
    EXPECT_EQ(mailbox->ListMessages(folder.c_str(), &set), kExOleDBFailed) << folder;
    EXPECT_NE(set, nullptr) << folder;
    EXPECT_EQ(std::string(store.GetLastErrorText().GetTextOrEmpty()), "Open Mailbox Exception");
  }
  // Folder names are compared without regard to case, as Exchange does.
  std::unique_ptr<CExOleDBMessageSet> set;
  EXPECT_EQ(mailbox->ListMessages((url + "/sent items").c_str(), &set), 0);
}

}  // namespace
