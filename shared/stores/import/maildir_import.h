// CMaildirImport: a Maildir read as a mail import source (mail_import_source.h), for
// the tools that fill a server mailbox from another server's mail
// (CMailRoot::DeliverToMailbox). It gives the Maildir's folders one after another, the
// inbox (the root's own "cur" and "new") first and then the others by name, and per
// folder its messages one after another as e-mails, with a flag whose bit 0 marks a
// message of "new".
//
// Interface:
//   Open(path) -> 0, -2 when no mail folder lies below the path, -9 when the path is not
//     a readable folder. Lists the folders (the tree is read once, here);
//   NextFolder(&name) -> false when no folder is left; the name by the Maildir display
//     rule (maildir_layout.h: "Inbox", "Sent Items", "INBOX/Archive");
//   NextMessage(&flags) -> a new e-mail of the current folder (its bytes as the file
//     holds them, line ends made CR LF), or
//     null when the folder has no more; flags bit 0 (kMaildirMessageNew) for "new";
//   GetFolderCount().
// A Maildir++ folder that holds no mail yet (only its "maildirfolder" marker) is given
// without messages. Within a message folder the files go by name (Maildir names begin with the delivery
// time); names beginning with "." are not messages, nor are empty files. "tmp" and the
// files beside the folders (indexes, quota files) are never read.
//
// Security: only paths found by listing folders below the opened root are read; the
// message bytes are passed on unparsed apart from the header scan of CEmail.
#ifndef SHARED_STORES_IMPORT_MAILDIR_IMPORT_H
#define SHARED_STORES_IMPORT_MAILDIR_IMPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/stores/import/mail_import_source.h"

class CEmail;

inline constexpr int32_t kMaildirMessageNew = kImportMessageNew;

class CMaildirImport : public CMailImportSource {
 public:
  CMaildirImport() = default;
  ~CMaildirImport() override;

  int32_t Open(const char* path);
  bool NextFolder(CStr& name) override;
  std::unique_ptr<CEmail> NextMessage(int32_t& flags) override;
  int32_t GetFolderCount() const { return static_cast<int32_t>(folders.size()); }

 private:
  struct CMessageFile {
    std::string path;
    bool isNew = false;
  };
  struct CFolder {
    std::string name;
    std::vector<std::string> messageFolders;  // its "cur" and "new", paths ending in '/'
  };

  // Adds the mail folders at and below `folder` (relative path `relative`).
  void ListFolders(const std::string& folder, const std::string& relative);

  std::vector<CFolder> folders;
  size_t nextFolder = 0;
  std::vector<CMessageFile> messages;  // of the current folder
  size_t nextMessage = 0;
  std::vector<char> buffer;
};

#endif  // SHARED_STORES_IMPORT_MAILDIR_IMPORT_H
