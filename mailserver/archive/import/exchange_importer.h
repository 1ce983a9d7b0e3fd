// CExchangeImporter ("ExchangeImport"): archives the Exchange server of this machine. Two
// tasks share its thread: the journal task archives what Exchange copies into its journal
// mailbox (and, by default, deletes it there once handed over); the mailbox task imports
// the older content of every user mailbox, up to the earliest journal date. Exchange 2007
// and 2010 (versions 3 and 4) export a mailbox into a PST file through their shell, which
// the PST extractor (readpst) turns into a tree of .eml files; the other versions are read
// through the Exchange OLE DB store (mailserver/exchange, over its Maildir++ stand-in).
// The directory (journal recipient, mailbox list) is read through CADSIClient over LDAP.
//
// Interface (after CPSTScanImporter's):
//   ConfigureExchange(machine, admin, password, journal mailbox, option, import mailboxes,
//     delete journal, delete after export, move-to folder, "pst.cfg" path, PST folder,
//     &error) -> 0, -4 (PST folder unusable) or -8 (Exchange or a requirement missing);
//   SetExchangeAccount(machine, admin, password, journal mailbox);
//   ExportMailboxPST(since, until, state, delete after export, move-to folder, journal,
//     &output folder, &done file, &error) -> 0 when the extraction's done file exists;
//   ImportExOLEDBFolder(set, since, until, state, &earliest, &latest, delete after
//     import, maximum) -> 1 finished / 0 stopped early;
//   NormaliseFolderName: an OLE DB folder URL ".../MBX/<user>/Inbox/Sub" is "Inbox/Sub".
//
// Items leave Exchange only once they are safe: a journal message is deleted when its
// item reached the Input store or stays in the import store for a retry; exported
// mailbox items are deleted or moved only after the extracted tree was imported whole.
//
// Security: the administrator password is kept in memory only and never logged. A
// mailbox address from the directory becomes one sanitised file name below the PST
// folder, so no address writes or deletes outside it. Programs run from argument
// vectors, never through a shell.
#ifndef MAILSERVER_ARCHIVE_IMPORT_EXCHANGE_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_EXCHANGE_IMPORTER_H

#include <cstdint>
#include <memory>

#include "mailserver/archive/import/pst_scan_importer.h"
#include "shared/users/adsi_client.h"

class CExOleDBMessageSet;
class CExOleDBStore;

inline constexpr char kExchangeImportName[] = "ExchangeImport";
inline constexpr char kExchangeOLEDBDataName[] = "exoledb";
inline constexpr char kExchangeShellDataName[] = "expshell";
inline constexpr char kExchangeStoreName[] = "exchange";
inline constexpr char kExchangePSTDebugFile[] = "psdebug.txt";
inline constexpr int32_t kExchangeStartDelayMs = 60000;
inline constexpr int32_t kExchangeJournalLimit = 512;
inline constexpr int32_t kExchangeEnvelopeJournaling = 512;
// Versions that export through the Exchange shell into PST files.
inline constexpr int32_t kExchange2007Version = 3;
inline constexpr int32_t kExchange2010Version = 4;

class CExchangeImporter : public CPSTScanImporter {
 public:
  CExchangeImporter();
  ~CExchangeImporter() override;

  int32_t OnInit() override;
  int32_t RunOnce() override;
  // The journal task owns the start time.
  void SetStartTime(TimeValue time) override { (void)time; }
  int32_t FindMailboxes() override;
  int32_t ImportMailbox(TimeValue since, TimeValue until, CMailboxState& state) override;
  void NormaliseFolderName(CStr& folder) override;

  int32_t ConfigureExchange(const char* machine, const char* admin, const char* password, const char* journal,
                            int32_t option, int32_t importMailboxes, int32_t deleteJournal, int32_t deleteAfterExport,
                            const char* moveTo, const char* pstConfig, const char* pstFolder, CStr& error);
  void SetExchangeAccount(const char* machine, const char* admin, const char* password, const char* journal);
  int32_t ExportMailboxPST(TimeValue since, TimeValue until, CMailboxState& state, int32_t deleteAfterExport,
                           const char* moveTo, int32_t journal, CStr& outputFolder, CStr& doneFile, CStr& error);
  int32_t ImportExOLEDBFolder(CExOleDBMessageSet& set, TimeValue since, TimeValue until, CMailboxState& state,
                              TimeValue& earliest, TimeValue& latest, int32_t deleteAfterImport, int32_t maximum);

  bool IsShellVersion() const { return version == kExchange2007Version || version == kExchange2010Version; }
  const char* GetJournalMailbox();
  int32_t GetItemHandling();
  const char* GetPSTFolder();

  CStr errorText;
  // The version a forced presence answers with (the registry tells none then).
  int32_t version = kExchange2010Version;
  // The directory client; its transport is the caller's to set.
  CADSIClient directory;

 private:
  int32_t ImportOLEDBMailbox(TimeValue since, TimeValue until, CMailboxState& state);
  int32_t ImportShellMailbox(TimeValue since, TimeValue until, CMailboxState& state);
  // The journal task of one step; true when the journal was handled.
  bool RunJournalTask();
  bool RunOLEDBJournal(const char* journal, CMailboxState& journalState);
  bool RunShellJournal(const char* journal, CMailboxState& journalState);
  // The extraction's output of a complete import removed.
  void ClearExtraction(const char* doneFile, const char* outputFolder);
  void FindJournalInDirectory(const char* machineCopy, const char* adminCopy, const char* passwordCopy);
  // Deletes or moves the exported items of a mailbox whose tree was imported whole.
  void HandleExportedItems(const char* mailbox, int32_t deleteAfterExport, const char* moveTo);

  CStr journalMailbox;
  CStr directoryMachine;
  CStr adminAccount;
  CStr adminPassword;
  std::unique_ptr<CExOleDBStore> exchangeStore;
  CStr pstFolder;
  CStr pstConfigPath;
  int32_t itemHandling = 0;
  CStr moveToFolder;
  int32_t importMailboxes = 1;
  int32_t deleteJournal = 1;
  uint8_t filtersLogged = 0;
  // The items to delete or move after the import of the extracted tree.
  int32_t pendingHandling = 0;
  CStr pendingMoveTo;
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_EXCHANGE_IMPORTER_H
