// Test helper: Exchange mailboxes of the Maildir++ stand-in in a temporary program folder
// (the current folder while the object lives): data/exchange/<domain>/<local>/ with its
// Inbox and sub-folders, and messages with chosen received times.
//
// Interface: ExOleDBMailboxTree tree; tree.MakeMailbox(domain, local) -> its folder;
// tree.MakeFolder(mailbox, ".Sent Items") -> the sub-folder; tree.AddMessage(folder,
// "cur" or "new", file name, bytes, received time) -> the file's path; tree.Folder()
// (the program folder); MailboxUrl(domain, local).
#ifndef MAILSERVER_EXCHANGE_TESTING_EXOLEDB_MAILBOX_TREE_H
#define MAILSERVER_EXCHANGE_TESTING_EXOLEDB_MAILBOX_TREE_H

#include <filesystem>
#include <string>

#include "shared/platform/file_system.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

class ExOleDBMailboxTree {
 public:
  ExOleDBMailboxTree() : here(folder.Join("")) {}

  std::string Folder() const { return folder.Join(""); }

  std::string MakeMailbox(const std::string& domain, const std::string& local) {
    const std::string path = folder.Join("data/exchange/" + domain + "/" + local + "/");
    MakeMaildir(path);
    return path;
  }

  std::string MakeFolder(const std::string& mailbox, const std::string& name) {
    const std::string path = mailbox + name + "/";
    MakeMaildir(path);
    return path;
  }

  std::string AddMessage(const std::string& maildir, const std::string& sub, const std::string& name,
                         const std::string& bytes, int64_t received) {
    const std::string path = maildir + sub + "/" + name;
    WriteTestFile(path, bytes);
    FsSetTimes(path.c_str(), received, received);
    return path;
  }

 private:
  static void MakeMaildir(const std::string& path) {
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(path + sub);
  }

  ScopedTestFolder folder;
  ScopedCurrentFolder here;
};

#endif  // MAILSERVER_EXCHANGE_TESTING_EXOLEDB_MAILBOX_TREE_H
