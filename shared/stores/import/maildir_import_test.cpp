// Tests of the Maildir import source: on a tree written by the test (which folders are
// given, in which order and under which names, which files are messages, the new flag,
// the bytes), on a Maildir written by a private Dovecot (doveadm save, then an IMAP
// session that moves the mail from "new" to "cur") and on the Maildir++ tree mbsync
// pulls from it: the folders and the messages are the ones Dovecot lists.
#include "shared/stores/import/maildir_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/email/message/email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/stores/import/maildir_layout.h"

namespace {

struct Given {
  std::string folder;
  std::string messageId;
  int32_t flags = 0;
  std::string raw;
};

std::vector<Given> ReadAll(CMaildirImport& source) {
  std::vector<Given> out;
  CStr name;
  while (source.NextFolder(name)) {
    out.push_back(Given{name.GetTextOrEmpty(), "", -1, ""});  // the folder itself
    int32_t flags = 0;
    while (std::unique_ptr<CEmail> email = source.NextMessage(flags)) {
      std::unique_ptr<CStr> raw = email->ReadRawRange(0, static_cast<int32_t>(email->GetRawLength()));
      const char* id = email->GetMessageId();
      out.push_back(Given{name.GetTextOrEmpty(), id != nullptr ? id : "", flags,
                          raw ? std::string(raw->GetTextOrEmpty(), raw->GetLength()) : ""});
    }
  }
  return out;
}

std::string Message(const std::string& id, const std::string& lineEnd = "\n") {
  return "Message-ID: <" + id + ">" + lineEnd + "Subject: " + id + lineEnd + lineEnd + ".." + lineEnd + "a..b" +
         lineEnd + "end" + lineEnd;
}

TEST(MaildirImportTest, FoldersInboxFirstAndTheirMessages) {
  ScopedTestFolder root;
  auto write = [&](const std::string& relative, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(root.Join(relative)).parent_path());
    ASSERT_TRUE(WriteTestFile(root.Join(relative), content));
  };
  write("Maildir/.Sent/cur/3:2,S", Message("s1"));
  write("Maildir/.INBOX.Archive/new/4", Message("a1"));
  write("Maildir/.Drafts/maildirfolder", "");
  write("Maildir/cur/2:2,S", Message("i2"));
  write("Maildir/cur/1:2,S", Message("i1", "\r\n"));
  write("Maildir/cur/.hidden", Message("hidden"));
  write("Maildir/cur/empty", "");
  write("Maildir/new/5", Message("i3"));
  write("Maildir/tmp/6", Message("partial"));
  write("Maildir/dovecot-uidlist", "3 V1 N7\n");
  write("Maildir/maildirsize", Message("quota"));
  write("Maildir/fs/Nested/cur/7", Message("n1"));

  CMaildirImport source;
  EXPECT_EQ(source.Open(root.Join("missing").c_str()), -9);
  ASSERT_TRUE(std::filesystem::create_directories(root.Join("nomail/sub")));
  EXPECT_EQ(source.Open(root.Join("nomail").c_str()), kMaildirNoRoots);
  ASSERT_EQ(source.Open(root.Join("Maildir").c_str()), 0);
  EXPECT_EQ(source.GetFolderCount(), 5);
  std::vector<std::string> seen;
  for (const Given& given : ReadAll(source)) {
    seen.push_back(given.folder + " " + given.messageId + " " + std::to_string(given.flags));
    // LF line ends become CR LF, CR LF stays, lines of dots are kept.
    if (given.flags >= 0) {
      EXPECT_EQ(given.raw, Message(given.messageId, "\r\n"));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Inbox  -1", "Inbox i1 0", "Inbox i2 0", "Inbox i3 1", "Drafts  -1",
                                            "INBOX/Archive  -1", "INBOX/Archive a1 1", "Sent Items  -1",
                                            "Sent Items s1 0", "fs/Nested  -1", "fs/Nested n1 0"}));
  // Once every folder was given, nothing more comes.
  CStr name;
  EXPECT_FALSE(source.NextFolder(name));
  int32_t flags = 0;
  EXPECT_EQ(source.NextMessage(flags), nullptr);
}

// Dovecot's names as the Maildir display rule gives them.
std::string DisplayName(std::string dovecotName) {
  if (dovecotName == "INBOX") return "Inbox";
  if (dovecotName == "Sent") return "Sent Items";
  for (char& c : dovecotName) c = c == '.' ? '/' : c;
  return dovecotName;
}

TEST(MaildirImportTest, GivesWhatDovecotLists) {
  ScopedTestFolder base;
  DovecotPeer dovecot(base.Join("dovecot"), false, "maildir");
  ASSERT_EQ(dovecot.Problem(), "");
  ASSERT_EQ(dovecot.Doveadm({"mailbox", "create", "Sent", "Archive", "Archive.2024", "Empty"}).exitCode, 0);
  auto save = [&](const std::string& folder, const std::string& id) {
    const std::string path = base.Join(id + ".eml");
    ASSERT_TRUE(WriteTestFile(path, Message(id)));
    dovecot.GiveToPeer(path);
    const ProgramRun run = dovecot.Doveadm({"save", "-m", folder}, false, 60000, path);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
  };
  save("INBOX", "inbox-1");
  save("INBOX", "inbox-2");
  save("Sent", "sent-1");
  save("Archive.2024", "old-1");
  ASSERT_EQ(dovecot.Doveadm({"flags", "add", "\\Seen", "mailbox", "INBOX", "uid", "1"}).exitCode, 0);
  // An IMAP session takes the mail it sees from "new" into "cur".
  const ProgramRun session = RunProgram(
      {"sh", "-c",
       "printf 'a SELECT INBOX\\r\\nb SELECT Sent\\r\\nc SELECT Archive.2024\\r\\nd LOGOUT\\r\\n' | " +
           dovecot.ImapShellCommand()},
      60000);
  ASSERT_NE(session.output.find("d OK"), std::string::npos) << session.output << session.errors;
  save("INBOX", "inbox-3");  // stays in "new"
  save("Archive", "archive-1");

  std::set<std::string> expectedFolders;
  std::istringstream list(dovecot.Doveadm({"mailbox", "list"}).output);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) expectedFolders.insert(DisplayName(line));
  }
  std::multiset<std::string> expectedMessages;
  std::istringstream fetched(dovecot.Doveadm({"-f", "tab", "fetch", "mailbox hdr.message-id", "all"}).output);
  std::string line;
  std::getline(fetched, line);  // the titles
  while (std::getline(fetched, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string id = line.substr(tab + 1);
    if (id.size() > 2) id = id.substr(1, id.size() - 2);
    expectedMessages.insert(DisplayName(line.substr(0, tab)) + " " + id);
  }
  ASSERT_EQ(expectedMessages.size(), 6U);

  // Each tree gives Dovecot's folders and messages, with the bytes of its files and the
  // new flag for the messages of its "new" folders.
  auto check = [&](const std::string& tree, const std::set<std::string>& newMessages) {
    SCOPED_TRACE(tree);
    CMaildirImport source;
    ASSERT_EQ(source.Open(tree.c_str()), 0);
    std::set<std::string> folders;
    std::multiset<std::string> messages;
    for (const Given& given : ReadAll(source)) {
      if (given.flags < 0) {
        folders.insert(given.folder);
        continue;
      }
      messages.insert(given.folder + " " + given.messageId);
      // mbsync adds its transfer header; nothing else differs.
      const std::regex transferHeader("X-TUID: [^\r]*\r\n");
      EXPECT_EQ(std::regex_replace(given.raw, transferHeader, ""), Message(given.messageId, "\r\n")) << given.messageId;
      EXPECT_EQ(given.flags, newMessages.count(given.messageId) != 0 ? kMaildirMessageNew : 0) << given.messageId;
    }
    EXPECT_EQ(folders, expectedFolders);
    EXPECT_EQ(messages, expectedMessages);
  };
  // What no session saw yet is new.
  check(dovecot.MailFolder(), {"inbox-3", "archive-1"});

  // The same mail pulled by mbsync through Dovecot's imap program into a Maildir++ tree
  // of its own.
  const std::string pulled = base.Join("mbsync/Maildir");
  ASSERT_TRUE(WriteTestFile(base.Join("mbsyncrc"), "IMAPAccount far\nTunnel \"" + dovecot.ImapShellCommand() +
                                                       "\"\n\nIMAPStore far\nAccount far\n\nMaildirStore near\n"
                                                       "Inbox " + pulled + "\nSubFolders Maildir++\n\n"
                                                       "Channel all\nFar :far:\nNear :near:\nPatterns *\n"
                                                       "Create Near\nSync Pull\nSyncState *\n"));
  const ProgramRun pull = RunProgram({"mbsync", "-c", base.Join("mbsyncrc"), "-a"}, 120000);
  ASSERT_EQ(pull.exitCode, 0) << pull.output << pull.errors;
  // mbsync chooses "new" or "cur" by the flags it pulled.
  std::set<std::string> pulledNew;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pulled)) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() == "new") {
      const std::string text = ReadTestFile(entry.path());
      const size_t open = text.find("Message-ID: <");
      if (open != std::string::npos) pulledNew.insert(text.substr(open + 13, text.find('>', open) - open - 13));
    }
  }
  EXPECT_FALSE(pulledNew.empty());
  check(pulled, pulledNew);
}

}  // namespace
