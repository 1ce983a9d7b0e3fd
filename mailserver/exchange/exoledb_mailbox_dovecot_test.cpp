// The Exchange mailbox stand-in beside Dovecot on the same Maildir++ mailbox: Dovecot
// fills it, the folders and messages listed are Dovecot's, in Dovecot's received order,
// messages Dovecot moves on are still read, and a deleted message is gone for Dovecot.
#include "mailserver/exchange/exoledb_mailbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/exchange/exoledb_message_set.h"
#include "mailserver/exchange/exoledb_store.h"
#include "mailserver/exchange/testing/exoledb_mailbox_tree.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/time/date_parse.h"
#include "shared/stores/folders/testing/dovecot_peer.h"

namespace {

// Dovecot's name of a folder ("INBOX.Projects") as the stand-in's ("Inbox/Projects").
std::string ExchangeName(std::string name) {
  // Dots go first, then the prefix: "INBOX.Projects" becomes "INBOX/Projects", then
  // "Inbox/Projects". "Archive.2020" only turns into "Archive/2020".
  std::replace(name.begin(), name.end(), '.', '/');
  if (name.compare(0, 5, "INBOX") == 0) name.replace(0, 5, "Inbox");
  return name;
}

// Returns the id without its angle brackets, the form DovecotMessages also yields, so the two
// compare directly. A message lacking the header gives an empty string.
std::string MessageIdOf(const std::string& message) {
  const size_t at = message.find("Message-ID: <");
  if (at == std::string::npos) return "";
  // 13 is the length of "Message-ID: <", so start is the id's first character.
  const size_t start = at + 13;
  return message.substr(start, message.find('>', start) - start);
}

struct DovecotMessage {
  std::string id;
  TimeValue received = 0;
};

// Dovecot's messages of a folder in received order (UIDs break ties).
std::vector<DovecotMessage> DovecotMessages(const DovecotPeer& dovecot, const std::string& folder) {
  const ProgramRun run = dovecot.Doveadm({"-f", "tab", "fetch", "hdr.message-id date.received", "mailbox", folder});
  std::vector<DovecotMessage> messages;
  std::istringstream lines(run.output);
  std::string line;
  std::getline(lines, line);  // the titles
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    // A line without a tab holds no id and date pair and is skipped.
    if (tab == std::string::npos) continue;
    std::string id = line.substr(0, tab);
    if (id.size() > 2) id = id.substr(1, id.size() - 2);
    messages.push_back({id, ParseDateTime(line.substr(tab + 1).c_str())});
  }
  // Messages saved within the same second have equal times, so the sort has to be stable to keep
  // them in the order Dovecot printed them.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const DovecotMessage& a, const DovecotMessage& b) { return a.received < b.received; });
  return messages;
}

// Runs in three stages on one set of files: Dovecot creates and fills the folders, both sides'
// listings are compared folder by folder, then one Inbox message is flagged by Dovecot and deleted
// through the message set.
TEST(ExOleDBMailboxDovecot, FoldersMessagesAndDeletionAgreeWithDovecot) {
  ExOleDBMailboxTree tree;
  DovecotPeer dovecot(tree.Folder() + "dovecot", false, "maildir");
  ASSERT_EQ(dovecot.Problem(), "");
  ASSERT_EQ(dovecot.Doveadm({"mailbox", "create", "Sent Items", "Archive", "Archive.2020", "INBOX.Projects"}).exitCode, 0);
  int number = 0;
  // Saves one message with the next id, m1 upwards. A failed ASSERT inside the lambda leaves only
  // the lambda, so the test itself runs on to the later checks.
  auto save = [&](const std::string& folder) {
    const std::string id = "m" + std::to_string(++number) + "@example.test";
    const std::string path = tree.Folder() + id + ".eml";
    ASSERT_TRUE(WriteTestFile(path, "From: a@example.test\nSubject: " + folder + "\nMessage-ID: <" + id +
                                        ">\nDate: Tue, 15 Dec 2026 14:45:55 +0100\n\nBody of " + id + "\n"));
    dovecot.GiveToPeer(path);
    const ProgramRun run = dovecot.Doveadm({"save", "-m", folder}, false, 60000, path);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
  };
  // The Inbox gets m1, m3 and m6 and the other three folders one message each, which gives the
  // counts of 3 and 6 checked below.
  for (const char* folder : {"INBOX", "Sent Items", "INBOX", "INBOX.Projects", "Archive.2020", "INBOX"}) save(folder);
  std::filesystem::create_directories(tree.Folder() + "data/exchange/example.test");
  ASSERT_EQ(symlink(dovecot.MailFolder().c_str(), (tree.Folder() + "data/exchange/example.test/jm").c_str()), 0);

  CExOleDBStore store;
  std::unique_ptr<CExOleDBMailbox> mailbox;
  CStr error;
  ASSERT_EQ(store.OpenMailbox("", "", "jm@example.test", &mailbox, &error), 0) << error.GetTextOrEmpty();
  // With the trailing slash included, cutting this prefix off a folder URL leaves a bare name such
  // as "Inbox/Projects".
  const std::string url = std::string(mailbox->GetMailboxUrl().GetTextOrEmpty()) + "/";
  CSZList folders;
  ASSERT_EQ(mailbox->ListFolders(&folders), 0);
  std::vector<std::string> ours;
  for (int32_t index = 0; index < folders.GetCount(); index++) {
    const std::string folder = folders.GetAt(index);
    ASSERT_EQ(folder.compare(0, url.size(), url), 0) << folder;
    ours.push_back(folder.substr(url.size()));
  }
  std::vector<std::string> theirs;
  std::map<std::string, std::string> dovecotName;
  std::istringstream list(dovecot.Doveadm({"mailbox", "list"}).output);
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    theirs.push_back(ExchangeName(line));
    // Keeps the way back to Dovecot's own spelling, which its fetch command needs later.
    dovecotName[ExchangeName(line)] = line;
  }
  // Both lists are sorted because only the set of folders has to agree, not the listing order.
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  // Stops the test on a mismatch, as the loop below looks up each of our names in dovecotName,
  // where an unknown one would yield an empty mailbox name.
  ASSERT_EQ(ours, theirs);

  size_t compared = 0;
  for (const std::string& folder : ours) {
    SCOPED_TRACE(folder);
    const std::vector<DovecotMessage> expected = DovecotMessages(dovecot, dovecotName[folder]);
    std::unique_ptr<CExOleDBMessageSet> set;
    ASSERT_EQ(mailbox->ListMessages((url + folder).c_str(), &set), 0);
    // Equal counts are required before the loop, which advances the set once per expected message
    // and so must not outrun it.
    ASSERT_EQ(set->GetCount(), static_cast<int32_t>(expected.size()));
    for (const DovecotMessage& message : expected) {
      TimeValue date = 0;
      TimeValue received = 0;
      ASSERT_EQ(set->GetDates(&date, &received), 0);
      // Two zero times would pass the equality check below without proving anything.
      EXPECT_NE(received, 0);
      EXPECT_EQ(received, message.received);
      // The Date header's 14:45:55 +0100 is 13:45:55 UTC on 15 December 2026, or 1797342355
      // seconds since 1970.
      EXPECT_EQ(date, 1797342355);
      CMemoryStream file;
      ASSERT_EQ(set->GetEmail(nullptr, &file, nullptr, nullptr, nullptr), 0);
      CStr bytes;
      // The message was just written to the stream, so reading has to restart from its beginning.
      file.Rewind();
      file.ReadAll(bytes);
      EXPECT_EQ(MessageIdOf(bytes.GetTextOrEmpty()), message.id);
      set->MoveNext();
      ++compared;
    }
  }
  // 3 + 1 + 1 + 1 messages; the total shows that the loops really compared something and did not
  // pass on empty folders.
  EXPECT_EQ(compared, 6u);

  // Dovecot marks the Inbox's first message seen after it was listed (its file moves and
  // is renamed); it is still read, then deleted, and Dovecot no longer finds it.
  std::unique_ptr<CExOleDBMessageSet> inbox;
  // The set has to be loaded before the flag changes, so that it still holds what was listed
  // before the file moved.
  ASSERT_EQ(mailbox->ListInboxMessages(&inbox), 0);
  ASSERT_EQ(inbox->GetCount(), 3);
  const std::vector<DovecotMessage> before = DovecotMessages(dovecot, "INBOX");
  // Ties UID 1, flagged next, to the message under the set's cursor: m1 was the first one saved to
  // the Inbox.
  ASSERT_EQ(before[0].id, "m1@example.test");
  ASSERT_EQ(dovecot.Doveadm({"flags", "add", "\\Seen", "mailbox", "INBOX", "uid", "1"}).exitCode, 0);
  CMemoryStream file;
  ASSERT_EQ(inbox->GetEmail(nullptr, &file, nullptr, nullptr, nullptr), 0);
  // The cursor has not moved since the listing, so this deletes the message just read, m1.
  ASSERT_EQ(inbox->DeleteCurrent(), 0) << store.GetLastErrorText().GetTextOrEmpty();
  const std::vector<DovecotMessage> after = DovecotMessages(dovecot, "INBOX");
  // Two left of three, neither of them m1, shows that exactly the intended message went.
  ASSERT_EQ(after.size(), 2u);
  for (const DovecotMessage& message : after) EXPECT_NE(message.id, before[0].id);
  const ProgramRun search = dovecot.Doveadm({"search", "mailbox", "INBOX", "header", "message-id", before[0].id});
  EXPECT_EQ(search.output, "");
}

}  // namespace
