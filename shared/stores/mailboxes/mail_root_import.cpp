// CMailRoot::DeliverToMailbox: another server's mail (a Maildir, an mbox file) stored
// into one user's mailbox by the import tools (see mail_root.h).
#include <strings.h>

#include <ctime>

#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/import/mail_import_source.h"
#include "shared/stores/mailboxes/mail_root.h"

namespace {

constexpr char kDefaultRootFolder[] = "data/mailroot/";
constexpr int64_t kDefaultImportLimit = 500000000;
constexpr char kInboxName[] = "INBOX";

// The folder of that name, made when missing; the source's inbox (by any case) is the
// mailbox's own.
CMailFolder* ImportFolder(CMailbox& mailbox, const char* name) {
  if (strcasecmp(name, kInboxName) == 0) return mailbox.GetInbox();
  CMailFolder* folder = mailbox.GetFolder(name);
  if (folder == nullptr && mailbox.CreateFolder(name, &folder, false, true) != kMailboxOk) return nullptr;
  return folder != nullptr ? folder : mailbox.GetFolder(name);
}

}  // namespace

int64_t CMailRoot::DeliverToMailbox(const char* rootFolder, const char* address, CMailImportSource& source,
                                    int64_t limit, CLogFile* log) {
  const time_t began = std::time(nullptr);
  CMailRoot root;
  if (root.Open(rootFolder != nullptr && *rootFolder != 0 ? rootFolder : kDefaultRootFolder) != 0) {
    return kMailboxUnavailable;
  }
  CMailbox* mailbox = root.FindMailbox(address);
  if (mailbox == nullptr) {
    const int32_t created = root.CreateMailboxFor(address);
    if (created != kMailboxOk && created != kMailboxExists) return created;
    mailbox = root.FindMailbox(address);
  }
  if (mailbox == nullptr) return kMailboxNotFound;
  if (limit <= 0) limit = kDefaultImportLimit;
  int64_t delivered = 0;
  CStr name;
  while (delivered < limit && source.NextFolder(name)) {
    CMailFolder* folder = ImportFolder(*mailbox, name.GetTextOrEmpty());
    if (folder == nullptr) {
      if (log != nullptr) {
        log->Printf(kLogKindError, kLogLevelCritical, "Folder %s of mailbox %s could not be made", name.GetTextOrEmpty(),
                    address);
      }
      continue;
    }
    int32_t flags = 0;
    while (delivered < limit) {
      std::unique_ptr<CEmail> email = source.NextMessage(flags);
      if (!email) break;
      // A new message of the source stays new (recent, not seen); the others were read.
      const bool isNew = (flags & kImportMessageNew) != 0;
      if (folder->AddEmail(0, email.get(), isNew ? 0 : kFlagSeen, false, !isNew) == 0) delivered++;
    }
    folder->SaveAll();
  }
  const CStr directory(mailbox->GetDirectory());
  root.CloseAll();
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelCritical, "%ld mails delivered to mailbox %s (%s) in: %ld seconds",
                static_cast<long>(delivered), address, directory.GetTextOrEmpty(),
                static_cast<long>(std::time(nullptr) - began));
  }
  return delivered;
}
