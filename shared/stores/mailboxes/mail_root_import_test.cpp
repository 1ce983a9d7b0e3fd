// Tests of the mailbox import: a Maildir written by the test goes into a new user's
// mailbox with its folders made by name, the Maildir's inbox into the mailbox's own,
// read messages seen and new ones recent, up to the message limit; an mbox file written
// by Python's mailbox.mbox goes into the INBOX, every message stored as get_bytes gives
// it (CR LF line ends), in order, seen.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/import/maildir_import.h"
#include "shared/stores/import/mbox_import.h"
#include "shared/stores/import/testing/python_mbox.h"
#include "shared/stores/mailboxes/mail_root.h"

namespace {

std::string Message(const std::string& subject) {
  return "From: ann@example.org\nSubject: " + subject + "\nMessage-ID: <" + subject + "@example.org>\n\nBody.\n";
}

bool HasMessageId(const std::string& message) {
  std::string header = "\n" + message.substr(0, message.find("\r\n\r\n"));
  for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return header.find("\nmessage-id:") != std::string::npos;
}

TEST(MailRootImportTest, MaildirFoldersIntoAMailbox) {
  ScopedTestFolder base;
  auto write = [&](const std::string& relative, const std::string& subject) {
    std::filesystem::create_directories(std::filesystem::path(base.Join(relative)).parent_path());
    ASSERT_TRUE(WriteTestFile(base.Join(relative), Message(subject)));
  };
  write("Maildir/cur/1:2,S", "read-1");
  write("Maildir/cur/2:2,S", "read-2");
  write("Maildir/new/3", "unread");
  write("Maildir/.Sent/cur/4:2,S", "sent");
  write("Maildir/.INBOX.Archive/cur/5:2,S", "archived");
  const std::string rootFolder = base.Join("mailroot/");

  struct Row {
    int64_t limit;
    int64_t delivered;
  };
  for (const Row& row : {Row{2, 2}, Row{0, 5}}) {
    SCOPED_TRACE(row.limit);
    std::filesystem::remove_all(rootFolder);
    CMaildirImport source;
    ASSERT_EQ(source.Open(base.Join("Maildir").c_str()), 0);
    EXPECT_EQ(CMailRoot::DeliverToMailbox(rootFolder.c_str(), "bob@example.org", source, row.limit, nullptr),
              row.delivered);
  }
  // Read back from a root opened afresh: folder, subject and flags of each message.
  CMailRoot root;
  ASSERT_EQ(root.Open(rootFolder.c_str()), 0);
  CMailbox* mailbox = root.FindMailbox("bob@example.org");
  ASSERT_NE(mailbox, nullptr);
  std::map<std::string, std::string> found;
  for (const char* name : {"INBOX", "Sent Items", "INBOX/Archive"}) {
    CMailFolder* folder = mailbox->GetFolder(name);
    ASSERT_NE(folder, nullptr) << name;
    for (int32_t number = 1; number <= folder->GetCount(); number++) {
      const std::string text = ReadBack(*folder, folder->GetUID(number));
      uint8_t flags = 0;
      ASSERT_EQ(folder->GetFlags(number, flags), 0);
      const size_t at = text.find("Subject: ");
      ASSERT_NE(at, std::string::npos) << text;
      const std::string subject = text.substr(at + 9, text.find('\r', at) - at - 9);
      found[subject] = std::string(name) + ((flags & kFlagSeen) != 0 ? " seen" : "") +
                       ((flags & kFlagRecent) != 0 ? " recent" : "");
    }
  }
  EXPECT_EQ(found, (std::map<std::string, std::string>{{"read-1", "INBOX seen"},
                                                       {"read-2", "INBOX seen"},
                                                       {"unread", "INBOX recent"},
                                                       {"sent", "Sent Items seen"},
                                                       {"archived", "INBOX/Archive seen"}}));
}

TEST(MailRootImportTest, MboxWrittenByPythonIntoTheInbox) {
  ScopedTestFolder base;
  const std::string path = base.Join("bob.mbox");
  std::vector<PythonMboxMessage> written;
  ASSERT_EQ(WritePythonMbox(path, 3000, 1767261600, written), "");
  // The mailbox exists already, with its INBOX: the mail goes in beside what is there.
  const std::string rootFolder = base.Join("mailroot/");
  {
    CMailRoot root;
    ASSERT_EQ(root.Open(rootFolder.c_str()), 0);
    ASSERT_EQ(root.CreateMailboxFor("bob@example.org"), 0);
  }
  CMboxImport source;
  ASSERT_EQ(source.Open(path.c_str()), 0);
  EXPECT_EQ(CMailRoot::DeliverToMailbox(rootFolder.c_str(), "bob@example.org", source, 0, nullptr),
            static_cast<int64_t>(written.size()));
  CMailRoot root;
  ASSERT_EQ(root.Open(rootFolder.c_str()), 0);
  CMailbox* mailbox = root.FindMailbox("bob@example.org");
  ASSERT_NE(mailbox, nullptr);
  CMailFolder* inbox = mailbox->GetInbox();
  ASSERT_NE(inbox, nullptr);
  ASSERT_EQ(inbox->GetCount(), static_cast<int32_t>(written.size()));
  int wrong = 0;
  for (int32_t number = 1; number <= inbox->GetCount() && wrong < 5; number++) {
    std::string stored = ReadBack(*inbox, inbox->GetUID(number));
    const std::string want = LineFeedsToCrLf(written[static_cast<size_t>(number - 1)].bytes);
    // A message without a Message-ID is given one in front when stored.
    if (!HasMessageId(want) && stored.rfind("Message-ID: <", 0) == 0) stored.erase(0, stored.find("\r\n") + 2);
    uint8_t flags = 0;
    ASSERT_EQ(inbox->GetFlags(number, flags), 0);
    if (stored != want || (flags & kFlagSeen) == 0 || (flags & kFlagRecent) != 0) {
      wrong++;
      ADD_FAILURE() << "message " << number << ": " << stored.size() << " bytes for " << want.size() << ", flags "
                    << static_cast<int>(flags) << ", begins " << stored.substr(0, 60);
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
