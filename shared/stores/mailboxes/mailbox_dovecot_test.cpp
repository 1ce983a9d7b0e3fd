// The mailbox's folder operations beside a private Dovecot (separator '/'): after each
// row of a table of creations, renames (with children), deletions and subscription
// changes, the folders and the subscribed folders that the mailbox lists are the ones
// `doveadm mailbox list` and `doveadm mailbox list -s` give, and so are the folders that
// IMAP LIST patterns select.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/stores/mailboxes/mail_root.h"

namespace {

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Sorted(const std::unique_ptr<CSZList>& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; list && i < list->GetCount(); i++) names.emplace_back(list->GetAt(i));
  std::sort(names.begin(), names.end());
  return names;
}

struct Operation {
  // create, createsub, rename, renamesub (a subscribed folder: the subscription
  // moves along), delete, subscribe, unsubscribe
  const char* verb;
  const char* name;
  const char* target;
};

// Runs one row on the mailbox and the matching doveadm command; false when either side
// refused it.
bool Apply(CMailbox& mailbox, const DovecotPeer& dovecot, const Operation& operation) {
  const std::string verb = operation.verb;
  int32_t ours = kMailboxOk;
  std::vector<std::string> theirs;
  if (verb == "create" || verb == "createsub") {
    ours = mailbox.CreateFolder(operation.name, nullptr, false, verb == "createsub");
    theirs = {"mailbox", "create"};
    if (verb == "createsub") theirs.push_back("-s");
    theirs.push_back(operation.name);
  } else if (verb == "rename" || verb == "renamesub") {
    ours = mailbox.RenameFolder(operation.name, operation.target);
    theirs = {"mailbox", "rename"};
    if (verb == "renamesub") theirs.push_back("-s");
    theirs.insert(theirs.end(), {operation.name, operation.target});
  } else if (verb == "delete") {
    ours = mailbox.DeleteFolder(operation.name);
    theirs = {"mailbox", "delete", "-s", operation.name};
  } else {
    ours = mailbox.SetFolderSubscribed(operation.name, verb == "subscribe");
    theirs = {"mailbox", verb, operation.name};
  }
  const ProgramRun run = dovecot.Doveadm(theirs);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return ours == kMailboxOk && run.exitCode == 0;
}

TEST(MailboxDovecotTest, FolderOperationsListLikeDovecot) {
  ScopedTestFolder base;
  DovecotPeer dovecot(base.Join("dovecot"));
  ASSERT_EQ(dovecot.Problem(), "");
  ASSERT_EQ(dovecot.Doveadm({"mailbox", "subscribe", "INBOX"}).exitCode, 0);
  CMailRoot root;
  ASSERT_EQ(root.Open(base.Join("root").c_str()), 0);
  ASSERT_EQ(root.CreateMailbox("example.org", "ann"), kMailboxOk);
  CMailbox& mailbox = *root.FindMailbox("ann@example.org");

  // Dovecot keeps a subscription where it was when a parent is renamed, the mailbox
  // keeps it on the folder: the children of renamed folders stay unsubscribed here. Its
  // "rename -s" subscribes the new name whatever the old one was: only subscribed
  // folders are renamed with it.
  const Operation operations[] = {
      {"createsub", "Work", nullptr},
      {"create", "Work/2024", nullptr},
      {"create", "Work/2024/Q1", nullptr},
      {"createsub", "Private", nullptr},
      {"create", "Archive", nullptr},
      {"create", "Workshop", nullptr},
      {"subscribe", "Archive", nullptr},
      {"renamesub", "Work", "Jobs"},
      {"delete", "Private", nullptr},
      {"createsub", "Receipts", nullptr},
      {"unsubscribe", "Archive", nullptr},
      {"rename", "Archive", "Old"},
      {"rename", "Jobs/2024", "Jobs/Done"},
      {"create", "Old/Letters", nullptr},
      {"delete", "Workshop", nullptr},
      {"createsub", "Work", nullptr},
  };
  for (const Operation& operation : operations) {
    const std::string row = std::string(operation.verb) + " " + operation.name;
    ASSERT_TRUE(Apply(mailbox, dovecot, operation)) << row;
    EXPECT_EQ(Sorted(mailbox.ListFolderNames()), SortedLines(dovecot.Doveadm({"mailbox", "list"}).output)) << row;
    EXPECT_EQ(Sorted(mailbox.ListSubscribedFolders()), SortedLines(dovecot.Doveadm({"mailbox", "list", "-s"}).output))
        << row;
  }
  for (const char* pattern : {"*", "%", "Jobs/%", "Jobs/*", "*/*", "%/%", "R*", "*e*", "Old/%/x"}) {
    EXPECT_EQ(Sorted(mailbox.ListMatchingFolders(pattern)),
              SortedLines(dovecot.Doveadm({"mailbox", "list", pattern}).output))
        << pattern;
  }
}

}  // namespace
