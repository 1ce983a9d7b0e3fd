// CExchangeImporter: the journal task, the mailbox task over Exchange's OLE DB store or
// its PST exports, and the configuration (see exchange_importer.h).
#include "mailserver/archive/import/exchange_importer.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailserver/archive/import/import_requirements.h"
#include "mailserver/archive/import/import_target.h"
#include "mailserver/exchange/exoledb_mailbox.h"
#include "mailserver/exchange/exoledb_message_set.h"
#include "mailserver/exchange/exoledb_store.h"
#include "shared/application/exchange_iis_integration.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"

namespace {

// NormaliseFolderName searches for this text and then steps over it; sizeof also counts the
// terminating zero, hence the minus one there.
constexpr char kMailboxPart[] = "/MBX/";
constexpr char kDefaultPSTFolder[] = "temp/exchange/";
constexpr char kExportBase[] = "mailbox";
constexpr char kOutputFolder[] = "folders/";
constexpr int32_t kConnectFailurePauseMs = 1000;
constexpr int32_t kEmptyFolderPauseMs = 200;
constexpr int32_t kExportStartPauseMs = 100;
constexpr int32_t kExportCheckMs = 2000;
constexpr int32_t kExportQuietCheckMs = 4000;
// Upper bound for the wait on one export. A check is followed by 2 s of sleep while the size
// changes and 4 s while it stands still, so 7200 checks last between 4 and 8 hours.
constexpr int32_t kExportChecks = 7200;
constexpr int32_t kMailboxFolderPauseMs = 50;

bool HasText(const char* text) { return text != nullptr && *text != '\0'; }

// An export that lists folders restricts what leaves the mailbox; one that takes every
// folder would delete or move the whole mailbox.
bool IsWholeMailboxEntry(const char* entry) {
  for (const char* whole : {"*", "sub(*)", "wild(*)", "/*", "/", "\\"}) {
    if (strcasecmp(entry, whole) == 0) return true;
  }
  return false;
}

// One whole-mailbox entry spoils the entire list: "Inbox" and "Sent" give true, "Inbox" and "*"
// give false. A null or empty list restricts nothing and gives false too. ConfigureExchange
// permits deleting and moving on the strength of this answer.
bool ListsFolders(const CSZList* include) {
  if (include == nullptr || include->GetCount() == 0) return false;
  for (int32_t index = 0; index < include->GetCount(); index++) {
    if (IsWholeMailboxEntry(include->GetAt(index))) return false;
  }
  return true;
}

}  // namespace

CExchangeImporter::CExchangeImporter()
    : CPSTScanImporter(kExchangeImportName), exchangeStore(std::make_unique<CExOleDBStore>()) {
  startDelayMs = kExchangeStartDelayMs;
  directory.Load();
}

// Stop has to run here and not be left to the base destructor: by then the members of this class
// are gone and virtual calls no longer reach its overrides.
CExchangeImporter::~CExchangeImporter() { Stop(); }

// Each initialisation starts with a fresh store object, put in place before the base class
// initialises.
int32_t CExchangeImporter::OnInit() {
  exchangeStore = std::make_unique<CExOleDBStore>();
  return CMailboxImporter::OnInit();
}

const char* CExchangeImporter::GetJournalMailbox() {
  CSingleLock guard(&objectLock, 1);
  return journalMailbox.GetTextOrEmpty();
}

int32_t CExchangeImporter::GetItemHandling() {
  CSingleLock guard(&objectLock, 1);
  return itemHandling;
}

const char* CExchangeImporter::GetPSTFolder() {
  CSingleLock guard(&objectLock, 1);
  return pstFolder.GetTextOrEmpty();
}

// Reduces an OLE DB folder address to the path inside the mailbox: "x/MBX/ann/Inbox/Work" becomes
// "Inbox/Work". The text is left as it is for shell versions, when the mailbox part is absent, or
// when no slash follows the mailbox name.
void CExchangeImporter::NormaliseFolderName(CStr& folder) {
  if (IsShellVersion()) return;
  const char* text = folder.GetTextOrEmpty();
  const char* part = std::strstr(text, kMailboxPart);
  if (part == nullptr) return;
  const char* slash = std::strchr(part + sizeof kMailboxPart - 1, '/');
  if (slash == nullptr) return;
  // The tail is copied first because it points into the text that the assignment to folder
  // replaces.
  CStr inside(slash + 1);
  folder.AssignCString(inside.GetTextOrEmpty());
}

// --- Configuration -------------------------------------------------------------------------

void CExchangeImporter::SetExchangeAccount(const char* machine, const char* admin, const char* password,
                                           const char* journal) {
  // The lock stays held while the saved states are read, so a reader under the same lock sees the
  // new accounts together with the start time that belongs to them. Null arguments are stored as
  // empty text.
  CSingleLock guard(&objectLock, 1);
  directoryMachine.AssignCString(machine != nullptr ? machine : "");
  adminAccount.AssignCString(admin != nullptr ? admin : "");
  adminPassword.AssignCString(password != nullptr ? password : "");
  journalMailbox.AssignCString(journal != nullptr ? journal : "");
  // The start time belongs to the journal mailbox, so the old value is dropped before looking for
  // a saved one. It remains 0 when no journal is named or neither data folder holds a state for
  // it.
  startTime = 0;
  if (journalMailbox.GetLength() == 0) return;
  // Both data folders are tried because ConfigureExchange calls this before it has detected the
  // version, so the access path is not settled yet. The OLE DB state wins if both exist.
  for (const char* dataName : {kExchangeOLEDBDataName, kExchangeShellDataName}) {
    CStr folder;
    folder.Format("./data/%s", dataName);
    CMailboxState journalState;
    journalState.Load(folder.GetTextOrEmpty(), journalMailbox.GetTextOrEmpty());
    // A nonzero file time tells that a state was really loaded; lastImportTime alone could not,
    // since 0 is a valid value for it.
    if (journalState.stateFileTime != 0) {
      startTime = journalState.lastImportTime;
      return;
    }
  }
}

// Returns 0 on success, -8 when Exchange, the extractor or its configuration is missing, and -4
// for a problem with the PST folder; error then holds the text. A failure does not roll back: the
// accounts and the move folder have been replaced by then, while importMailboxes and deleteJournal
// keep their earlier values until everything has passed.
int32_t CExchangeImporter::ConfigureExchange(const char* machine, const char* admin, const char* password,
                                             const char* journal, int32_t option, int32_t importFlag,
                                             int32_t deleteJournalFlag, int32_t deleteAfterExport,
                                             const char* moveTo, const char* pstConfig, const char* folderSetting,
                                             CStr& error) {
  SetExchangeAccount(machine, admin, password, journal);
  {
    CSingleLock guard(&objectLock, 1);
    moveToFolder.AssignCString(moveTo != nullptr ? moveTo : "");
    // Clearing the flags lets messages that are logged once appear again under the new
    // configuration; FindMailboxes tests filtersLogged this way.
    skipLogged = 0;
    filtersLogged = 0;
  }
  error.Empty();
  // Detection works on a local copy, so version changes only when Exchange was found.
  int32_t detected = version;
  if (DetectExchangeVersion(&detected, nullptr) == 0) {
    error.AssignCString("Exchange not detected on this machine");
    errorText.AssignCString(error.GetTextOrEmpty());
    return -8;
  }
  version = detected;
  CStr folder(folderSetting != nullptr ? folderSetting : "");
  // The default folder is filled in for Exchange 2007 alone. With another shell version an empty
  // setting stays empty and ends in the "not configured" error below.
  if (version == kExchange2007Version) {
    if (folder.GetLength() == 0) folder.AssignCString(kDefaultPSTFolder);
    // The returned buffer belongs to the caller and is released with free. On null the folder
    // keeps the text it had.
    char* absolute = MakeAbsolutePath(folder.GetTextOrEmpty());
    if (absolute != nullptr) {
      folder.AssignCString(absolute);
      std::free(absolute);
    }
    // Only the default folder is created here. A folder named in the settings must exist already,
    // so a mistyped path is reported further down instead of being silently created.
    if (folderSetting == nullptr || *folderSetting == '\0') {
      if (folder.LastChar() != '/') folder.AppendChar('/');
      if (!IsDirectoryPath(folder.GetTextOrEmpty())) CreateDirectoryPath(folder.GetTextOrEmpty(), kPrivateFolderMode);
    }
  }
  // The OLE DB path reads messages straight from the store, so it needs neither an extractor nor a
  // PST folder and skips those checks.
  if (!IsShellVersion()) {
    ConfigureStore(kExchangeOLEDBDataName, kExchangeStoreName, option);
    CSingleLock guard(&objectLock, 1);
    importMailboxes = importFlag;
    deleteJournal = deleteJournalFlag;
    return 0;
  }
  CImportRestrictionLists lists;
  if (owner != nullptr) owner->CopyRestrictionLists(lists);
  {
    CSingleLock guard(&objectLock, 1);
    // Deleting and moving are allowed only with an include list that really narrows the export.
    // With an empty list or an entry such as "*", the delete setting becomes 0 and the move folder
    // is cleared, which makes HandleExportedItems return without touching the mailbox.
    if (ListsFolders(lists.folderInclude.get())) {
      itemHandling = deleteAfterExport;
    } else {
      itemHandling = 0;
      moveToFolder.Empty();
    }
    pstFolder.AssignCString(folder.GetTextOrEmpty());
    pstConfigPath.AssignCString(pstConfig != nullptr ? pstConfig : "");
  }
  ConfigureStore(kExchangeShellDataName, kExchangeStoreName, option);
  int32_t result = 0;
  // The first failing check supplies the message, so the order runs from the general to the
  // particular: tools, then a folder name, then the folder's existence, and last a trial write
  // into it.
  if (!IsProgramOnPath(extractor.GetTextOrEmpty())) {
    error.Format("Couldn't find required PST extractor '%s'", extractor.GetTextOrEmpty());
    result = -8;
  } else if (pstConfig == nullptr || !FileExists(pstConfig)) {
    error.Format("Couldn't find required PST configuration '%s'", pstConfig != nullptr ? pstConfig : "");
    result = -8;
  } else if (folder.GetLength() == 0) {
    error.AssignCString("Required PST  extraction directory not configured");
    result = -4;
  } else if (!IsDirectoryPath(folder.GetTextOrEmpty())) {
    error.Format("Couldn't find required PST extraction directory '%s'", folder.GetTextOrEmpty());
    result = -4;
  } else if (version == kExchange2010Version && !IsAbsolutePath(folder.GetTextOrEmpty())) {
    // Exchange 2010 writes the export itself, from its own working folder: only a path
    // that names the same place from anywhere (a mounted share) reaches this folder.
    error.Format("Exchange 2010 PST path '%s' is not an absolute path", folder.GetTextOrEmpty());
    result = -4;
  } else if (TestFolderWrite(folder.GetTextOrEmpty()) != kFolderWritable) {
    error.Format("Couldn't write to PST directory '%s'", folder.GetTextOrEmpty());
    result = -4;
  }
  // On success error is still empty, so this also clears a message left by an earlier
  // configuration.
  errorText.AssignCString(error.GetTextOrEmpty());
  if (result != 0) return result;
  CSingleLock guard(&objectLock, 1);
  importMailboxes = importFlag;
  deleteJournal = deleteJournalFlag;
  return 0;
}

// --- The mailbox list ------------------------------------------------------------------------

int32_t CExchangeImporter::FindMailboxes() {
  // Returns 0 on every path; the outcome shows in the mailbox list. The list is replaced after a
  // successful query, emptied when mailbox import is off, and otherwise left as it was, so a
  // failed directory query does not lose the mailboxes known so far.
  int32_t detected = version;
  if (DetectExchangeVersion(&detected, nullptr) == 0) {
    Log(kLogKindWarning, kLogLevelCritical, "Exchange not detected: Exchange archiving disabled");
    return 0;
  }
  version = detected;
  CStr machine;
  CStr admin;
  CStr password;
  CStr journal;
  int32_t importFlag = 1;
  {
    // The settings are copied so that the shell and directory calls below run without the lock and
    // do not hold up other threads.
    CSingleLock guard(&objectLock, 1);
    machine.AssignCString(directoryMachine.GetTextOrEmpty());
    admin.AssignCString(adminAccount.GetTextOrEmpty());
    password.AssignCString(adminPassword.GetTextOrEmpty());
    journal.AssignCString(journalMailbox.GetTextOrEmpty());
    importFlag = importMailboxes;
  }
  if (IsShellVersion()) {
    CPowerShell shell;
    CStr output;
    shell.PSSetupJournalMailbox(version, journal, &output, 0, 0);
    // The folder filters are logged on the first pass after a configuration, not on each one:
    // filtersLogged is set below and cleared by ConfigureExchange.
    if (version == kExchange2010Version && filtersLogged == 0) {
      CImportRestrictionLists lists;
      if (owner != nullptr) owner->CopyRestrictionLists(lists);
      CStr filter;
      PSBuildFolderFilter(version, lists.folderInclude.get(), filter, nullptr, 0, 1);
      if (filter.GetLength() > 0) {
        Log(kLogKindConfig, kLogLevelDebug, "Using Exchange IncludeFolders matches %s", filter.GetTextOrEmpty());
      }
      PSBuildFolderFilter(version, lists.folderExclude.get(), filter, nullptr, 0, 1);
      if (filter.GetLength() > 0) {
        Log(kLogKindConfig, kLogLevelDebug, "Using Exchange ExcludeFolders matches %s", filter.GetTextOrEmpty());
      }
      filtersLogged = 1;
    }
  } else {
    FindJournalInDirectory(machine.GetTextOrEmpty(), admin.GetTextOrEmpty(), password.GetTextOrEmpty());
    // Read again because the directory lookup may just have replaced the configured journal
    // mailbox.
    journal.AssignCString(GetJournalMailbox());
  }
  if (importFlag == 0) {
    CSingleLock guard(&objectLock, 1);
    mailboxes.Reset();
    return 0;
  }
  // Without a journal mailbox the OLE DB path does not ask for mailboxes at all; the shell path
  // goes on without one.
  if (!IsShellVersion() && journal.GetLength() == 0) return 0;
  CSZList found;
  uint32_t code = 0;
  // A result of 0 means success, and only then is the old list exchanged for the new one under the
  // lock.
  if (directory.ListExchangeMailboxes(nullptr, machine.GetTextOrEmpty(), admin.GetTextOrEmpty(),
                                      password.GetTextOrEmpty(), &found, code) == 0) {
    CSingleLock guard(&objectLock, 1);
    mailboxes.Reset();
    mailboxes.AddAll(&found);
  }
  return 0;
}

// Lets the journal recipient registered in Exchange take precedence over the configured one. If
// the query fails or names no recipient, the member is not touched and the configured mailbox
// stays in force.
void CExchangeImporter::FindJournalInDirectory(const char* machine, const char* admin, const char* password) {
  CStr configured(GetJournalMailbox());
  CStr dn;
  int32_t heuristics = 0;
  CStr detail;
  const int32_t found = directory.GetExchangeJournalRecipient(nullptr, machine, admin, password, -1, dn, heuristics,
                                                              detail);
  if (found != 0 || dn.GetLength() == 0) {
    if (found != 0) {
      Log(kLogKindError, kLogLevelCritical, "Couldn't get journal mailbox from Exchange (%s)",
          detail.GetTextOrEmpty());
    } else {
      Log(kLogKindError, kLogLevelCritical,
          "Journaling not setup in Exchange. If you wish to archive emails from Exchange use the Brindlow admin to "
          "setup journaling or configure Exchange journaling directly");
    }
    if (configured.GetLength() > 0) {
      Log(kLogKindConfig, kLogLevelCritical, "Using override journal mailbox from config %s",
          configured.GetTextOrEmpty());
    }
    return;
  }
  // Another journaling mode is only warned about; the lookup goes on and the mailbox is still
  // used.
  if (heuristics != kExchangeEnvelopeJournaling) {
    Log(kLogKindWarning, kLogLevelCritical,
        "'Envelope journaling' not enabled in Exchange (heuristics=%ld). SMTP Sender and Recipients will not be "
        "archived. Use the journal controls in the Brindlow admin to setup Exchange correctly, or use the "
        "'exejcfg.exe' tool from Microsoft. See the help file (F1) for details.",
        static_cast<long>(heuristics));
  }
  // The address starts as the DN and is stored at the end even if the lookup fails, so the DN
  // serves as the mailbox name unless the lookup wrote something else.
  CStr address(dn.GetTextOrEmpty());
  uint32_t code = 0;
  if (directory.ListADUserAddresses(nullptr, machine, admin, password, dn.GetTextOrEmpty(), address, code) != 0) {
    Log(kLogKindError, kLogLevelCritical, "Couldn't find Exchange journal mailbox for user DN (%s), (Error 0x%x)",
        dn.GetTextOrEmpty(), static_cast<unsigned>(code));
  } else {
    CLogFile* log = owner != nullptr ? owner->GetImportLog() : nullptr;
    // The DN is added to the message only when the log runs at debug level; otherwise the address
    // alone is logged at the verbose level.
    if (log != nullptr && log->level >= kLogLevelDebug) {
      Log(kLogKindConfig, kLogLevelDebug, "Using journal mailbox from exchange %s DN (%s)", address.GetTextOrEmpty(),
          dn.GetTextOrEmpty());
    } else {
      Log(kLogKindConfig, kLogLevelVerbose, "Using journal mailbox from exchange %s", address.GetTextOrEmpty());
    }
  }
  CSingleLock guard(&objectLock, 1);
  journalMailbox.AssignCString(address.GetTextOrEmpty());
}

// --- One step ----------------------------------------------------------------------------------

int32_t CExchangeImporter::RunOnce() {
  // One step of the import loop, which returns 1 on each path. While the owner is not ready it
  // merely pauses.
  if (owner == nullptr || owner->IsReadyForImport() == 0) {
    SleepUnlessStopped(kImportNotReadyPauseMs);
    return 1;
  }
  // The journal goes first, and a step that handled it leaves the mailboxes for the next one. They
  // still get their turn, because RunJournalTask returns false until a full pass interval has gone
  // by.
  if (RunJournalTask()) {
    SleepUnlessStopped(MailboxPause());
    return 1;
  }
  int32_t importFlag = 1;
  {
    CSingleLock guard(&objectLock, 1);
    importFlag = importMailboxes;
  }
  if (importFlag == 0) {
    SleepUnlessStopped(MailboxPause());
    return 1;
  }
  int32_t visited = 0;
  IterateMailboxesOnce(visited);
  // A short pause follows while mailboxes were visited or remain in the list. Otherwise the step
  // rests for a tenth of the pass interval, for example 60 s of a 600 s interval, so the journal
  // is looked at several times within it.
  if (visited != 0 || currentIndex < GetMailboxCount()) {
    SleepUnlessStopped(MailboxPause());
  } else {
    SleepUnlessStopped(PassInterval() / 10);
  }
  return 1;
}

// Returns true when the journal was handled, and false when there is none, its state cannot be
// loaded, it is not due yet, or it could not be opened or exported.
bool CExchangeImporter::RunJournalTask() {
  CStr journal(GetJournalMailbox());
  if (journal.GetLength() == 0) return false;
  CMailboxState journalState;
  if (LoadMailboxState(journal.GetTextOrEmpty(), journalState) != 0) return false;
  // The interval is in milliseconds and the clock in seconds, hence the division: with 600000 the
  // journal rests until its state file is more than 600 s old. A file time of 0 means no saved
  // state, so the first run starts at once.
  if (journalState.stateFileTime != 0 && ReadSystemClock() - journalState.stateFileTime <= PassInterval() / 1000) {
    return false;
  }
  const bool handled = IsShellVersion() ? RunShellJournal(journal.GetTextOrEmpty(), journalState)
                                        : RunOLEDBJournal(journal.GetTextOrEmpty(), journalState);
  // Saved whether or not the journal was handled, because the shell path moves lastImportTime
  // forward after an empty export too.
  journalState.Save();
  return handled;
}

bool CExchangeImporter::RunOLEDBJournal(const char* journal, CMailboxState& journalState) {
  std::unique_ptr<CExOleDBMailbox> mailbox;
  CStr error;
  if (exchangeStore->OpenMailbox("", "", journal, &mailbox, &error) != 0 || mailbox == nullptr) {
    if (error.GetLength() > 0) {
      Log(kLogKindError, kLogLevelCritical, "%s: Couldn't connect to journal account: %s", GetObjectName(),
          error.GetTextOrEmpty());
    } else {
      Log(kLogKindError, kLogLevelCritical, "%s: Couldn't connect to journal account", GetObjectName());
    }
    // The pause keeps an unreachable server from being tried in a tight loop.
    SleepUnlessStopped(kConnectFailurePauseMs);
    return false;
  }
  std::unique_ptr<CExOleDBMessageSet> inbox;
  if (mailbox->ListInboxMessages(&inbox) != 0 || inbox == nullptr) {
    Log(kLogKindError, kLogLevelCritical, "%s: Couldn't open journal inbox", GetObjectName());
    SleepUnlessStopped(kConnectFailurePauseMs);
    return false;
  }
  Log(kLogKindMessage, kLogLevelDebug, "%s: Iterating journal", GetObjectName());
  int32_t deleteFlag = 0;
  TimeValue start = 0;
  {
    CSingleLock guard(&objectLock, 1);
    deleteFlag = deleteJournal;
    start = startTime;
  }
  TimeValue earliest = 0;
  TimeValue latest = 0;
  // Both window limits are 0, so messages of any date in the inbox are taken. The first run, with
  // no start time known, has no limit on the count; later runs stop after kExchangeJournalLimit
  // imported messages.
  ImportExOLEDBFolder(*inbox, 0, 0, journalState, earliest, latest, deleteFlag,
                      start != 0 ? kExchangeJournalLimit : 0);
  // The start time only moves back: with 5000 stored, an earliest message of 4000 sets it to 4000
  // and one of 6000 changes nothing. It is written to the journal state as well, from where
  // SetExchangeAccount restores it after a restart.
  if (earliest != 0 && (start == 0 || earliest < start)) {
    CSingleLock guard(&objectLock, 1);
    startTime = earliest;
    journalState.lastImportTime = earliest;
  }
  return true;
}

bool CExchangeImporter::RunShellJournal(const char* journal, CMailboxState& journalState) {
  Log(kLogKindMessage, kLogLevelDebug, "%s: Iterating journal", GetObjectName());
  // Taken before the export, so mail that arrives while the export runs falls into the next
  // window.
  const TimeValue now = ReadSystemClock();
  int32_t deleteFlag = 0;
  {
    CSingleLock guard(&objectLock, 1);
    deleteFlag = deleteJournal;
  }
  CStr outputFolder;
  CStr doneFile;
  CStr error;
  bool handled = false;
  const TimeValue since = journalState.lastImportTime;
  if (ExportMailboxPST(since, 0, journalState, deleteFlag, "", 1, outputFolder, doneFile, error) == 0 &&
      outputFolder.GetLength() > 0) {
    // A result of 1 means the whole tree was imported, and only then are the files removed and the
    // journal items deleted. After an interruption the done file and the tree stay, and
    // ExportMailboxPST reuses them without a new export.
    if (ImportExtractedTree(outputFolder.GetTextOrEmpty(), since, 0, journalState) == 1) {
      Log(kLogKindMessage, kLogLevelDebug, "%s: Clearing up PST extraction", GetObjectName());
      ClearExtraction(doneFile.GetTextOrEmpty(), outputFolder.GetTextOrEmpty());
      HandleExportedItems(journal, deleteFlag, "");
    } else {
      Log(kLogKindMessage, kLogLevelDebug, "%s: PST extraction interrupted", GetObjectName());
    }
    handled = true;
    CSingleLock guard(&objectLock, 1);
    // The first shell journal run fixes the start time; later runs leave it alone.
    if (startTime == 0) startTime = now;
  } else {
    Log(kLogKindWarning, kLogLevelCritical, "%s: Journal inbox contained no email (%s)", GetObjectName(),
        error.GetTextOrEmpty());
    SleepUnlessStopped(kConnectFailurePauseMs);
  }
  journalState.lastImportTime = now;
  return handled;
}

// --- Mailboxes --------------------------------------------------------------------------------

int32_t CExchangeImporter::ImportMailbox(TimeValue since, TimeValue until, CMailboxState& mailboxState) {
  return IsShellVersion() ? ImportShellMailbox(since, until, mailboxState)
                          : ImportOLEDBMailbox(since, until, mailboxState);
}

// Imports a mailbox folder by folder. A mailbox that cannot be opened or listed is logged and
// gives 0 like any other, with its lastImportTime unchanged.
int32_t CExchangeImporter::ImportOLEDBMailbox(TimeValue since, TimeValue until, CMailboxState& mailboxState) {
  CStr admin;
  CStr password;
  {
    CSingleLock guard(&objectLock, 1);
    admin.AssignCString(adminAccount.GetTextOrEmpty());
    password.AssignCString(adminPassword.GetTextOrEmpty());
  }
  const char* name = mailboxState.GetMailboxName();
  const TimeValue opened = ReadSystemClock();
  std::unique_ptr<CExOleDBMailbox> mailbox;
  CStr error;
  if (exchangeStore->OpenMailbox(admin.GetTextOrEmpty(), password.GetTextOrEmpty(), name, &mailbox, &error) != 0 ||
      mailbox == nullptr) {
    Log(kLogKindWarning, kLogLevelVerbose, "%s: Couldn't connect for mailbox '%s':%s", GetObjectName(), name,
        error.GetTextOrEmpty());
    return 0;
  }
  CSZList folders;
  if (mailbox->ListFolders(&folders) != 0) {
    Log(kLogKindWarning, kLogLevelVerbose, "%s: Couldn't retrieve folders for mailbox '%s'", GetObjectName(), name);
    return 0;
  }
  TimeValue mailboxLatest = 0;
  for (int32_t index = 0; index < folders.GetCount() && IsStopRequested() == 0; index++) {
    const char* address = folders.GetAt(index);
    // Two names are kept for a folder: the full address opens it in the store, while the shortened
    // one is matched against the folder restrictions and is the key for its saved time.
    CStr folder(address);
    NormaliseFolderName(folder);
    if (CheckFolder(folder.GetTextOrEmpty()) != 1) continue;
    const TimeValue folderTime = mailboxState.GetFolderTime(folder.GetTextOrEmpty());
    std::unique_ptr<CExOleDBMessageSet> set;
    if (mailbox->ListMessages(address, &set) != 0 || set == nullptr) {
      Log(kLogKindWarning, kLogLevelVerbose, "%s: Error opening '%s' (%s)", GetObjectName(), folder.GetTextOrEmpty(),
          address);
      continue;
    }
    Log(kLogKindMessage, kLogLevelDebug, "%s: Importing '%s'", GetObjectName(), folder.GetTextOrEmpty());
    TimeValue earliest = 0;
    TimeValue latest = 0;
    // A folder with a saved time continues from there instead of from the mailbox's own date. The
    // last two zeros mean that nothing is deleted from the mailbox and that the count is not
    // limited.
    ImportExOLEDBFolder(*set, folderTime != 0 ? folderTime : since, until, mailboxState, earliest, latest, 0, 0);
    if (latest > mailboxLatest) mailboxLatest = latest;
    // A latest time of 0 means no dated message was seen. The folder then gets the current time,
    // so the next pass starts from now; mailboxLatest was updated before this and is not affected
    // by the substitute.
    if (latest == 0) {
      SleepUnlessStopped(kEmptyFolderPauseMs);
      latest = ReadSystemClock();
    }
    mailboxState.SetFolderTime(folder.GetTextOrEmpty(), latest);
  }
  // A stopped run records 0, meaning no finished import, though the folder times saved so far
  // still apply. Otherwise the journal's start time is used if known, then the newest message
  // seen, and for a mailbox without any the time it was opened.
  if (IsStopRequested() != 0) {
    mailboxState.lastImportTime = 0;
  } else if (GetStartTime() != 0) {
    mailboxState.lastImportTime = GetStartTime();
  } else {
    mailboxState.lastImportTime = mailboxLatest != 0 ? mailboxLatest : opened;
  }
  return 0;
}

int32_t CExchangeImporter::ImportShellMailbox(TimeValue since, TimeValue until, CMailboxState& mailboxState) {
  const char* name = mailboxState.GetMailboxName();
  CStr journal(GetJournalMailbox());
  // The journal mailbox can appear in the directory list too; RunShellJournal deals with it, so it
  // is passed over here.
  if (strcasecmp(name, journal.GetTextOrEmpty()) == 0) return 1;
  int32_t handling = 0;
  CStr moveTo;
  {
    CSingleLock guard(&objectLock, 1);
    handling = itemHandling;
    moveTo.AssignCString(moveToFolder.GetTextOrEmpty());
  }
  // Noted before the export starts, so that the next window also covers mail arriving during it.
  const TimeValue began = ReadSystemClock();
  CStr outputFolder;
  CStr doneFile;
  CStr error;
  const int32_t exported = ExportMailboxPST(since, until, mailboxState, handling, moveTo.GetTextOrEmpty(), 0,
                                            outputFolder, doneFile, error);
  if (exported != 0) {
    Log(kLogKindMessage, kLogLevelDebug, "%s: Could not open mailbox %s (%s)", GetObjectName(), name,
        error.GetTextOrEmpty());
    mailboxState.lastImportTime = ReadSystemClock();
    return exported;
  }
  // Items deleted after the export take the whole mailbox: no date window.
  if (ImportExtractedTree(outputFolder.GetTextOrEmpty(), handling != 0 ? 0 : since, handling != 0 ? 0 : until,
                          mailboxState) == 1) {
    Log(kLogKindMessage, kLogLevelDebug, "%s: Clearing up PST extraction", GetObjectName());
    // The order matters: the mailbox items are deleted or moved only after the extracted tree was
    // imported whole, since until then Exchange may hold the only copy.
    ClearExtraction(doneFile.GetTextOrEmpty(), outputFolder.GetTextOrEmpty());
    HandleExportedItems(name, handling, moveTo.GetTextOrEmpty());
    const TimeValue start = GetStartTime();
    mailboxState.lastImportTime = start != 0 ? start : began;
  } else {
    mailboxState.lastImportTime = began;
    Log(kLogKindMessage, kLogLevelDebug, "%s: PST extraction interrupted", GetObjectName());
  }
  return 0;
}

// Both have to go together. A done file left behind would make the next ExportMailboxPST skip the
// export and report the old extraction as ready.
void CExchangeImporter::ClearExtraction(const char* doneFile, const char* outputFolder) {
  DeleteFileIfExists(doneFile);
  RemoveFolderTree(outputFolder);
}

// Applies the delete or move setting to the folders of the include list; deleting wins if both are
// set. A failure is only logged, which leaves the items in the mailbox.
void CExchangeImporter::HandleExportedItems(const char* mailbox, int32_t deleteAfterExport, const char* moveTo) {
  if (deleteAfterExport == 0 && !HasText(moveTo)) return;
  CImportRestrictionLists lists;
  if (owner != nullptr) owner->CopyRestrictionLists(lists);
  CPowerShell shell;
  CStr output;
  if (deleteAfterExport != 0) {
    if (shell.PSDeleteItems(version, mailbox, lists.folderInclude.get(), &output, 0, 0) != 0) {
      Log(kLogKindWarning, kLogLevelDebug, "%s: Could not delete mailbox items (%s)", GetObjectName(),
          shell.error.GetTextOrEmpty());
    }
  } else if (shell.PSMoveItems(version, mailbox, lists.folderInclude.get(), moveTo, &output, 0, 0) != 0) {
    Log(kLogKindWarning, kLogLevelDebug, "%s: Could not move mailbox items (%s)", GetObjectName(),
        shell.error.GetTextOrEmpty());
  }
}

// Picks up wherever an earlier call stopped. A done file means the tree is ready and nothing is
// run, a PST without one needs only the extraction, and with neither the export starts from the
// beginning. Returns 0 when the done file exists at the end, otherwise -1 with the reason in
// error.
int32_t CExchangeImporter::ExportMailboxPST(TimeValue since, TimeValue until, CMailboxState& mailboxState,
                                            int32_t deleteAfterExport, const char* moveTo, int32_t journal,
                                            CStr& outputFolder, CStr& doneFile, CStr& error) {
  (void)moveTo;  // items are moved only after the extracted tree was imported whole
  errorText.Empty();
  CImportRestrictionLists lists;
  if (owner != nullptr) owner->CopyRestrictionLists(lists);
  CStr folder;
  {
    CSingleLock guard(&objectLock, 1);
    folder.AssignCString(pstFolder.GetTextOrEmpty());
  }
  // The address from the directory names one folder below the PST folder, and no other.
  CStr component(mailboxState.GetMailboxName());
  component.SanitizeFileName(true, true);
  if (folder.LastChar() != '/') folder.AppendChar('/');
  folder.AppendCStr(component);
  folder.AppendChar('/');
  if (!IsDirectoryPath(folder.GetTextOrEmpty())) {
    CreateDirectoryPath(folder.GetTextOrEmpty(), kPrivateFolderMode);
    SleepUnlessStopped(kMailboxFolderPauseMs);
  }
  // With the PST folder "/p" and the mailbox "ann" the base is "/p/ann/mailbox": the export goes
  // to "/p/ann/mailbox.pst" and the extracted tree to "/p/ann/mailbox/folders/".
  CStr base(folder.GetTextOrEmpty());
  base.Append(kExportBase);
  CStr pstFile(base.GetTextOrEmpty());
  pstFile.Append(".pst");
  doneFile.AssignCString(base.GetTextOrEmpty());
  doneFile.Append(kPSTDoneSuffix);
  outputFolder.AssignCString(base.GetTextOrEmpty());
  outputFolder.AppendChar('/');
  outputFolder.Append(kOutputFolder);
  if (!FileExists(doneFile.GetTextOrEmpty())) {
    if (!FileExists(pstFile.GetTextOrEmpty())) {
      Log(kLogKindMessage, kLogLevelDebug, "%s: Exporting PST", GetObjectName());
      // Without PowerShell no export is made, and the call falls through to the missing file
      // message below.
      if (IsPowerShellInstalled(nullptr) != 0) {
        CPowerShell shell;
        CStr output;
        // If the items are to be deleted later, the date window is dropped: what will be removed
        // must have been exported first, whatever its date.
        const TimeValue exportSince = deleteAfterExport != 0 ? 0 : since;
        const TimeValue exportUntil = deleteAfterExport != 0 ? 0 : until;
        // The items are deleted only after the import (HandleExportedItems), never by the
        // export itself.
        if (shell.PSGrantExportRights(version, mailboxState.GetMailboxName(), exportSince, exportUntil,
                                      lists.sizeMinimumKB * 1024, lists.sizeMaximumKB, lists.subjectInclude.get(),
                                      lists.subjectExclude.get(), lists.folderInclude.get(),
                                      lists.folderExclude.get(), exportSince == 0 ? 1 : 0, 0,
                                      pstFile.GetTextOrEmpty(), &output, 0, 0) != 0) {
          errorText.AssignCString(shell.error.GetTextOrEmpty());
        }
        SleepUnlessStopped(kExportStartPauseMs);
        // The export is done when the file stopped growing and nobody writes it any more.
        int64_t previous = -1;
        int32_t check = 0;
        for (; check < kExportChecks && IsStopRequested() == 0; check++) {
          const bool exists = FileExists(pstFile.GetTextOrEmpty());
          const int64_t size = exists ? GetFileSize(pstFile.GetTextOrEmpty()) : -1;
          const bool quiet =
              !exists || ReadSystemClock() - GetFileModifiedTime(pstFile.GetTextOrEmpty()) >= kPSTSettledSeconds;
          // Two equal sizes in a row are not enough, as a writer may just be pausing. With sizes
          // 100, 200, 200 the third check ends the wait if the file was last modified at least
          // kPSTSettledSeconds ago; otherwise the loop sleeps 4 s and looks again.
          if (size == previous && quiet) break;
          SleepUnlessStopped(size == previous ? kExportQuietCheckMs : kExportCheckMs);
          previous = size;
        }
        // The count reaches the limit only when no check ended the wait, so this tells a timeout
        // from a finished export or a stop request.
        if (check == kExportChecks) {
          Log(kLogKindMessage, kLogLevelDebug, "%s: Exporting PST: Timeout", GetObjectName());
        } else {
          errorText.Empty();
        }
      }
    }
    if (IsStopRequested() == 0 && FileExists(pstFile.GetTextOrEmpty())) {
      Log(kLogKindMessage, kLogLevelDebug, "%s: Extracting PST", GetObjectName());
      ExtractPST(pstFile.GetTextOrEmpty(), outputFolder.GetTextOrEmpty(), doneFile.GetTextOrEmpty(), journal != 0);
      if (IsStopRequested() == 0 && !IsPSTExtractionComplete(doneFile.GetTextOrEmpty())) {
        // The done file is read before it is deleted because its text explains the failure.
        // Deleting it makes this call return -1 and keeps a later one from taking the broken tree
        // for a finished one.
        std::unique_ptr<CStr> outcome = ReadFileToStr(doneFile.GetTextOrEmpty(), nullptr, nullptr, "rb");
        DeleteFileIfExists(doneFile.GetTextOrEmpty());
        errorText.Format("Failed to extract PST (%s)", outcome != nullptr ? outcome->GetTextOrEmpty() : "");
      }
      // The PST is removed even after a failed extraction, so the next attempt exports afresh. If
      // the debug file exists the PST is kept, and a later call without a done file goes straight
      // to extracting it.
      if (!FileExists(kExchangePSTDebugFile)) DeleteFileIfExists(pstFile.GetTextOrEmpty());
    } else if (IsStopRequested() == 0) {
      errorText.Format(
          "\nMissing extracted PST file '%s': The mailbox maybe empty or you may not have Outlook installed on this "
          "machine",
          pstFile.GetTextOrEmpty());
    }
  }
  error.AssignCString(errorText.GetTextOrEmpty());
  return FileExists(doneFile.GetTextOrEmpty()) ? 0 : -1;
}

// --- An OLE DB message set ------------------------------------------------------------------

int32_t CExchangeImporter::ImportExOLEDBFolder(CExOleDBMessageSet& set, TimeValue since, TimeValue until,
                                               CMailboxState& mailboxState, TimeValue& earliest, TimeValue& latest,
                                               int32_t deleteAfterImport, int32_t maximum) {
  // An empty set leaves earliest and latest untouched; callers pass them in as 0 and read 0 as
  // nothing seen.
  if (set.GetCount() == 0) return 1;
  if (since != 0 && until != 0) {
    Log(kLogKindMessage, kLogLevelDebug, "Exchange: Importing email between dates %ld and %ld",
        static_cast<long>(since), static_cast<long>(until));
  } else if (until != 0) {
    Log(kLogKindMessage, kLogLevelDebug, "Exchange: Importing email before date %ld", static_cast<long>(until));
  } else if (since != 0) {
    Log(kLogKindMessage, kLogLevelDebug, "Exchange: Importing email after date %ld", static_cast<long>(since));
  }
  const char* source = mailboxState.GetMailboxName();
  int32_t imported = 0;
  int32_t skipped = 0;
  int32_t batch = 0;
  int32_t counter = 0;
  bool exhausted = false;
  // The limit counts imported messages only; skipped and discarded ones do not use it up. A
  // maximum of 0 or less means no limit.
  while (IsStopRequested() == 0 && (maximum <= 0 || imported < maximum)) {
    TimeValue date = 0;
    TimeValue received = 0;
    const int32_t dates = set.GetDates(&date, &received);
    if (dates != 0) {
      // Reaching the end and a read error both leave the loop, but only the end marks the set as
      // exhausted.
      exhausted = dates == kExOleDBEnd;
      break;
    }
    {
      // This comes before the window test, so messages outside the window count as well and the
      // caller learns the true date range of what was walked through.
      if (earliest == 0 || earliest > received) earliest = received;
      if (latest < received) latest = received;
      // The window includes since and excludes until: with 100 and 200 a message received at 100
      // is taken and one at 200 is skipped, so adjoining windows do not take a message twice. A
      // limit of 0 leaves that side open.
      if ((since != 0 && received < since) || (until != 0 && received >= until)) {
        skipped++;
      } else {
        CStr name;
        std::unique_ptr<CFileStream> writer;
        // A full import store ends the set here: the messages after it are taken again.
        if (CreateImportItem(mailboxState, ReadSystemClock(), counter++, name, writer) != 0) break;
        CStr href;
        CStr messageId;
        CStr sender;
        CStr recipients;
        if (set.GetEmail(&href, writer.get(), &messageId, &sender, &recipients) != 0) {
          // The stream is closed first, so the item is no longer being written when it is
          // discarded.
          writer.reset();
          DiscardItem(name.GetTextOrEmpty());
        } else if (FinishImportedEmail(name.GetTextOrEmpty(), writer, source, sender.GetTextOrEmpty(),
                                       recipients.GetTextOrEmpty()) == 0) {
          // 0: the item reached the Input store, waits in the import store for a retry, or
          // was dropped on purpose; only then may the message leave Exchange.
          imported++;
          batch++;
          if (deleteAfterImport != 0 && set.DeleteCurrent() == 0) {
            Log(kLogKindMessage, kLogLevelDebug, "%s: Deleting email <%s>", GetObjectName(),
                messageId.GetTextOrEmpty());
          }
        }
        // The pause applies to each message that was fetched, even if it was discarded. Skipped
        // ones pass without delay, so a long range of old mail is crossed quickly.
        SleepUnlessStopped(EmailPause());
        FlushBatch(batch);
      }
    }
    // The cursor is advanced after a deletion too; deleting the current message does not replace
    // this step.
    const int32_t moved = set.MoveNext();
    if (moved != 0) {
      exhausted = moved == kExOleDBEnd;
      break;
    }
  }
  Log(kLogKindMessage, kLogLevelDebug, "%s: Skipped %ld email (already indexed date range)", source,
      static_cast<long>(skipped));
  if (imported == 0) Log(kLogKindMessage, kLogLevelDebug, "%s: No emails for archiving", source);
  // Gives 1 when the end was reached or nothing was imported, and 0 when messages were imported
  // but the loop ended early through the limit, a stop, a full import store or an error.
  return exhausted || imported == 0 ? 1 : 0;
}
