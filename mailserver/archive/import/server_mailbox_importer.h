// CServerMailboxImporter ("BrindlowImport"): archives the mail already lying in this
// server's own mailboxes (the mail root) once archiving of them is switched on. Mail that
// arrives later is archived on its way through the pipeline, so each mailbox is taken
// once, up to the moment the importer was first configured: that moment is kept in the
// state file of the pseudo-mailbox "started" and is the importer's start time.
//
// Interface: ConfigureServerImport(mail root, option) -> 0 (null root: the server keeps
//   no mailboxes); FindMailboxes lists every mailbox address of the root; ImportMailbox
//   imports each folder's messages dated before the start time (and from the folder's
//   time on), waiting while a folder is being compacted; ImportMailFolder(folder, since,
//   until, state, &earliest, &latest) -> 0 imported some / 1 nothing.
//
// Concurrency: the mailbox is found and held (a session named "Vault") under the root's
// lock; its folders are read through their own locks, shared with webmail and IMAP.
#ifndef MAILSERVER_ARCHIVE_IMPORT_SERVER_MAILBOX_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_SERVER_MAILBOX_IMPORTER_H

#include "mailserver/archive/import/mailbox_importer.h"
#include "shared/stores/mailboxes/mailbox.h"

class CMailFolder;
class CMailRoot;

inline constexpr char kServerImportName[] = "BrindlowImport";
inline constexpr char kServerImportDataName[] = "brindlowboxes";
inline constexpr char kServerImportStoreName[] = "brindlow";
inline constexpr char kServerImportStartedName[] = "started";
inline constexpr int32_t kCompactionWaitMs = 2000;

class CServerMailboxImporter : public CMailboxImporter {
 public:
  CServerMailboxImporter() : CMailboxImporter(kServerImportName) {}
  ~CServerMailboxImporter() override;

  int32_t RunOnce() override;
  int32_t FindMailboxes() override;
  int32_t ImportMailbox(TimeValue since, TimeValue until, CMailboxState& state) override;

  int32_t ConfigureServerImport(CMailRoot* root, int32_t option);
  int32_t ImportMailFolder(CMailFolder& folder, TimeValue since, TimeValue until, CMailboxState& state,
                           TimeValue& earliest, TimeValue& latest);

 private:
  CMailRoot* mailRoot = nullptr;  // borrowed from the application; null = no mailboxes
  CMailboxSession hold;
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_SERVER_MAILBOX_IMPORTER_H
