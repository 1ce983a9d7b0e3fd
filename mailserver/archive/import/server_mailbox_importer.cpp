// CServerMailboxImporter: this server's mailboxes up to the moment archiving of them
// began (see server_mailbox_importer.h).
#include "mailserver/archive/import/server_mailbox_importer.h"

#include "mailserver/archive/import/import_target.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/records/record_stores.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mail_root.h"

namespace {

constexpr char kHoldName[] = "Vault";
constexpr int32_t kEmptyFolderPauseMs = 200;
constexpr int32_t kPassRestartDivisor = 10;

}  // namespace

// Stop comes before the release because an import in progress reads its folders through the
// mailbox that hold keeps.
CServerMailboxImporter::~CServerMailboxImporter() {
  Stop();
  hold.Release(true);
}

// The start time is fixed by the first configuration and read back from the state file by later
// ones, so a restart or a changed option does not move the limit. If the first call came at time
// 1000, a call at 5000 still sets startTime to 1000.
int32_t CServerMailboxImporter::ConfigureServerImport(CMailRoot* root, int32_t option) {
  const int32_t result = ConfigureStore(kServerImportDataName, kServerImportStoreName, option);
  CSingleLock guard(&objectLock, 1);
  mailRoot = root;
  CMailboxState started;
  if (started.Load(dataFolder.GetTextOrEmpty(), kServerImportStartedName) == 1) {
    startTime = started.lastImportTime;
  } else {
    // Nothing is stored yet, so the present moment becomes the limit and is saved at once for the
    // next configuration to find.
    startTime = ReadSystemClock();
    started.lastImportTime = startTime;
    started.Save();
  }
  return result;
}

// The addresses are gathered in a local list under the root's lock and put in place under the
// object lock. The two locks are not held together here, so this method imposes no order between
// them.
int32_t CServerMailboxImporter::FindMailboxes() {
  CMailRoot* root = nullptr;
  {
    CSingleLock guard(&objectLock, 1);
    root = mailRoot;
  }
  if (root == nullptr) {
    Log(kLogKindWarning, kLogLevelCritical, "Brindlow mailboxes not detected: Brindlow archiving disabled");
    return kImportMailboxesNone;
  }
  CSZList addresses;
  {
    std::unique_ptr<CMailRootLock> lock = root->CreateLock();
    for (CMailbox* mailbox = root->GetFirstMailbox(); mailbox != nullptr; mailbox = mailbox->next) {
      addresses.Add(mailbox->GetAddress().c_str());
    }
  }
  CSingleLock guard(&objectLock, 1);
  // Emptied first, so that a repeated search replaces the list and does not add the same addresses
  // twice.
  mailboxes.DeleteAll();
  mailboxes.AddAll(&addresses);
  return 0;
}

int32_t CServerMailboxImporter::RunOnce() {
  if (owner == nullptr || owner->IsReadyForImport() == 0) {
    SleepUnlessStopped(kImportNotReadyPauseMs);
    return 1;
  }
  CMailRoot* root = nullptr;
  {
    CSingleLock guard(&objectLock, 1);
    root = mailRoot;
  }
  if (root == nullptr) {
    SleepUnlessStopped(MailboxPause());
    return 1;
  }
  int32_t visited = 0;
  IterateMailboxesOnce(visited);
  const bool passEnded = currentIndex >= GetMailboxCount();
  // The long pause applies only when the pass reached the end of the list without visiting a
  // mailbox. A PassInterval of 60000 then gives a pause of 6000; in the other cases the next round
  // follows after MailboxPause.
  SleepUnlessStopped(visited > 0 || !passEnded ? MailboxPause() : PassInterval() / kPassRestartDivisor);
  return 1;
}

// Returns -1 without a mail root and 0 otherwise, also for a mailbox that no longer exists; in
// both of these early exits the state is left as it was.
int32_t CServerMailboxImporter::ImportMailbox(TimeValue since, TimeValue until, CMailboxState& mailboxState) {
  // The object lock only for the settings: a whole mailbox's import under it would keep
  // every reconfiguration of the server waiting for it. A stop request ends the import.
  CMailRoot* root = nullptr;
  TimeValue start = 0;
  {
    CSingleLock guard(&objectLock, 1);
    root = mailRoot;
    start = startTime;
  }
  if (root == nullptr) return -1;
  const char* address = mailboxState.GetMailboxName();
  {
    // The lock spans both the lookup and the attach, so the mailbox cannot be taken out of the
    // root between them. From then on the session holds it and the lock can go.
    std::unique_ptr<CMailRootLock> lock = root->CreateLock();
    CMailbox* mailbox = root->FindMailbox(address);
    if (mailbox == nullptr) {
      Log(kLogKindWarning, kLogLevelVerbose, "%s: Couldn't connect for mailbox '%s':%s", GetObjectName(), address,
          "not found");
      return 0;
    }
    hold.Attach(kHoldName, mailbox);
  }
  CMailbox* mailbox = hold.GetMailbox();
  std::unique_ptr<CSZList> folders = mailbox->ListFolderNames();
  const TimeValue listed = ReadSystemClock();
  if (folders == nullptr || folders->GetCount() == 0) {
    Log(kLogKindWarning, kLogLevelVerbose, "%s: Couldn't retrieve folders for mailbox '%s'", GetObjectName(), address);
  }
  TimeValue latestOfAll = 0;
  for (int32_t index = 0; folders != nullptr && index < folders->GetCount() && IsStopRequested() == 0; index++) {
    const char* name = folders->GetAt(index);
    if (CheckFolder(name) != 1) continue;
    // A folder's own time takes precedence over the mailbox's: with since 200, a folder time of
    // 500 gives 500, and a folder without one gives 200.
    const TimeValue folderSince = mailboxState.GetFolderTime(name) != 0 ? mailboxState.GetFolderTime(name) : since;
    CMailFolder* folder = mailbox->GetFolder(name);
    TimeValue earliest = 0;
    TimeValue latest = 0;
    if (folder == nullptr) {
      Log(kLogKindWarning, kLogLevelVerbose, "%s: Error opening '%s' (%s)", GetObjectName(), name, "not found");
    } else {
      if (folder->HasLinkedFolder()) {
        Log(kLogKindMessage, kLogLevelDebug, "%s: Awaiting compact completion of %s...", GetObjectName(), name);
        while (folder->HasLinkedFolder() && IsStopRequested() == 0) SleepUnlessStopped(kCompactionWaitMs);
      }
      // Asked again because the wait above also ends on a stop request, possibly with the
      // compaction still running.
      if (IsStopRequested() == 0) {
        Log(kLogKindMessage, kLogLevelDebug, "%s: Importing '%s'", GetObjectName(), name);
        ImportMailFolder(*folder, folderSince, until, mailboxState, earliest, latest);
        if (latest > latestOfAll) latestOfAll = latest;
      }
    }
    // No message date was seen, as with an empty or missing folder, so the clock supplies the
    // folder's time.
    if (latest == 0) {
      SleepUnlessStopped(kEmptyFolderPauseMs);
      latest = ReadSystemClock();
    }
    mailboxState.SetFolderTime(name, latest);
    if (folder != nullptr) folder->Close();
  }
  // Zero leaves the mailbox marked as unfinished after a stop. Otherwise the start time wins over
  // the newest message date, and that over the time of listing: start 1000 and newest 900 record
  // 1000, while start 0 records 900.
  if (IsStopRequested() != 0) {
    mailboxState.lastImportTime = 0;
  } else if (start != 0) {
    mailboxState.lastImportTime = start;
  } else {
    mailboxState.lastImportTime = latestOfAll != 0 ? latestOfAll : listed;
  }
  hold.Release(true);
  return 0;
}

// The caller sets earliest and latest to zero beforehand; an empty folder leaves them so. The
// count is read once, so messages added during the import are not visited.
int32_t CServerMailboxImporter::ImportMailFolder(CMailFolder& folder, TimeValue since, TimeValue until,
                                                 CMailboxState& mailboxState, TimeValue& earliest,
                                                 TimeValue& latest) {
  const int32_t count = folder.GetCount();
  if (count == 0) return 1;
  // Every folder is read, also one that changed after the start time: its earlier mail
  // is still to be archived, and the date window below leaves out what came later.
  if (since != 0 && until != 0) {
    Log(kLogKindMessage, kLogLevelDebug, "Brindlow: Importing email between dates %ld and %ld", static_cast<long>(since),
        static_cast<long>(until));
  } else if (until != 0) {
    Log(kLogKindMessage, kLogLevelDebug, "Brindlow: Importing email before date %ld", static_cast<long>(until));
  } else if (since != 0) {
    Log(kLogKindMessage, kLogLevelDebug, "Brindlow: Importing email after date %ld", static_cast<long>(since));
  }
  int32_t imported = 0;
  int32_t skipped = 0;
  int32_t batch = 0;
  int32_t counter = 0;
  for (int32_t number = 1; number <= count && IsStopRequested() == 0; number++) {
    CMailFolderMessage* first = nullptr;
    if (folder.GetMessageByNumber(number, first) != 0 || first == nullptr) continue;
    const TimeValue date = first->word;
    // Dates are noted before the window is tested, so skipped messages also move earliest and
    // latest.
    if (earliest == 0 || date < earliest) earliest = date;
    if (date > latest) latest = date;
    // The window includes since and excludes until, and zero means no limit on that side. With 100
    // and 200, dates 100 and 199 are imported and 200 is skipped.
    if ((since != 0 && date < since) || (until != 0 && date >= until)) {
      skipped++;
    } else {
      CStr name;
      std::unique_ptr<CFileStream> writer;
      if (CreateImportItem(mailboxState, ReadSystemClock(), counter++, name, writer) == 0) {
        CStr text;
        first->GetText(text);
        writer->Write(text.GetLength(), text.GetData());
        CMailFolderMessage* part = nullptr;
        // One e-mail may be spread over several parts; they are appended in order to the same
        // item. The variable part carries the position from one call to the next.
        while (folder.GetNextPart(first, part) == 0 && part != nullptr) {
          part->GetText(text);
          writer->Write(text.GetLength(), text.GetData());
        }
        // The loop can also end on an error code with a part still in hand, which must be given
        // back.
        if (part != nullptr) folder.ReleaseMessage(part);
        if (FinishImportedEmail(name.GetTextOrEmpty(), writer, mailboxState.GetMailboxName(), first->name.c_str(),
                                mailboxState.GetMailboxName()) == 0) {
          imported++;
          batch++;
        }
      }
      SleepUnlessStopped(EmailPause());
    }
    // Released only now, since reading the further parts and the name needs the first one.
    folder.ReleaseMessage(first);
    FlushBatch(batch);
    SleepUnlessStopped(EmailPause());
  }
  Log(kLogKindMessage, kLogLevelDebug, "%s: Skipped %ld email (already indexed date range)", GetObjectName(),
      static_cast<long>(skipped));
  if (imported == 0) {
    Log(kLogKindMessage, kLogLevelDebug, "%s: No emails for archiving", GetObjectName());
    return 1;
  }
  return 0;
}
