// Compaction of a mail folder: the live messages are copied into "<dir>compact" one at
// a time while users keep working (the folder lock is released between messages), then
// the two directories are exchanged, so that removed messages give their space back.
//
// While the copy runs, changes made on the folder are repeated on the copy; because a
// repeat runs after the changing thread has let go of the folder lock, the copy is made
// to agree with the folder once more at the end, under the folder lock that is then held
// through the exchange: nothing done to the folder meanwhile can land in the directory
// that is about to become the backup.
#include <algorithm>
#include <string>

#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/threads/thread.h"
#include "shared/stores/folders/folder_lock_order.h"
#include "shared/stores/folders/mail_folder.h"

namespace {

constexpr int32_t kPauseBaseMs = 10;
constexpr char kRecordStoreFiles[] = "email*";

void RemoveTreeIfPresent(const std::string& folder) {
  if (IsDirectoryPath(folder.c_str())) RemoveFolderTree(folder.c_str());
}

}  // namespace

void CMailFolder::EmptyFolderFilesUnlocked() {
  removedEntries.clear();
  store.reset();
  storeUses = 0;
  CDirectoryScan scan(path.GetTextOrEmpty());
  scan.DeleteMatchingFiles(kRecordStoreFiles);
  // The map stays, empty, with its next UID and UID validity: a UID once given out is
  // never given again under the same validity, or a client's cache would take a new
  // message for an old one.
  MarkChanged();
  CloseUnlocked();
}

bool CMailFolder::CopyForCompactionUnlocked(const CMailFolderEntry& entry, int64_t& total) {
  const int32_t copied = CopyMessageToLocked(entry.GetUID(), compactionCopy.get(), false, true);
  // A message whose records cannot be read is left behind; a copy that could not be
  // written must not replace the folder.
  if (copied == kFolderStoreUnavailable || copied == kFolderBadArgument) return false;
  if (copied == kFolderOk) total += entry.size;
  // The copy fetched the message, which took its recent flag; a compaction is no reader,
  // so the flag comes back (the copy takes it over at the end).
  if ((entry.GetFlags() & kFlagRecent) != 0) {
    const int32_t index = IndexOfUID(entry.GetUID());
    if (index >= 0) entries[static_cast<size_t>(index)].SetFlags(entries[static_cast<size_t>(index)].GetFlags() | kFlagRecent);
  }
  return true;
}

bool CMailFolder::CopyMissedUnlocked(int64_t& total) {
  // The cursor walks table positions; a table that had to be sorted meanwhile (a copy
  // that kept a lower UID) can have moved a message behind it.
  const std::vector<CMailFolderEntry> current = entries;
  for (const CMailFolderEntry& entry : current) {
    if (compactionCopy->FindNumberByUID(entry.GetUID()) != 0) continue;
    if (!CopyForCompactionUnlocked(entry, total)) return false;
  }
  return true;
}

bool CMailFolder::FinishCopyUnlocked(CMailFolder& copy) {
  {
    CFolderLockGuard copyGuard(copy.folderLock, copy.LockLevel(kFolderLockLevel));
    std::vector<CMailFolderEntry> kept;
    kept.reserve(copy.entries.size());
    for (CMailFolderEntry& entry : copy.entries) {
      const int32_t index = IndexOfUID(entry.GetUID());
      if (index < 0) {
        copy.removedEntries.push_back(entry);  // removed here after it was copied
        continue;
      }
      const CMailFolderEntry& current = entries[static_cast<size_t>(index)];
      entry.word = current.word;  // the flag byte as it is, without the copy's 0x40 mark
      entry.info = current.info;
      kept.push_back(entry);
    }
    copy.entries.swap(kept);
    copy.sorted = false;
    copy.uidValidity = uidValidity;
    copy.nextUID = std::max(copy.nextUID, nextUID);
    copy.MarkChanged();
  }
  if (acl && acl->GetEntries() != nullptr) copy.GetACL()->SetEntries(*acl->GetEntries());
  copy.SortByUID();
  return copy.SaveAll();
}

void CMailFolder::CloseForExchangeUnlocked() {
  CloseUnlocked();
  if (!tableLoaded) return;
  // The map could not be saved: its state lives on in the replacement, and the tables
  // must go so that the next operation reads the directory then in place.
  changed = false;
  ReleaseTables();
}

bool CMailFolder::ExchangeDirectory(const std::string& replacement, int32_t waitAfterBackupMs, int32_t extraTries) {
  const std::string folder = SiblingPath("");
  const std::string backup = SiblingPath(kFolderBackupSuffix);
  RemoveTreeIfPresent(backup);
  if (!RenameWithRetry(folder.c_str(), backup.c_str())) {
    RemoveTreeIfPresent(replacement);
    return false;
  }
  if (waitAfterBackupMs > 0) SleepMs(waitAfterBackupMs);
  bool moved = RenameWithRetry(replacement.c_str(), folder.c_str());
  for (int32_t i = 0; !moved && i < extraTries; i++) {
    SleepMs(25);
    moved = RenameWithRetry(replacement.c_str(), folder.c_str());
  }
  if (moved && IsDirectoryPath(folder.c_str())) {
    RemoveFolderTree(backup.c_str());
    return true;
  }
  RenameWithRetry(backup.c_str(), folder.c_str());
  return false;
}

int64_t CMailFolder::Compact(CThread* thread, bool force) {
  if (!force && !NeedsCompaction()) return 0;
  {
    CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
    damaged = false;
  }
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    LoadMapUnlocked();
    if (entries.empty()) {
      // Records handed out still live in the store: they cannot be taken away now.
      if (pinnedRecords == 0) EmptyFolderFilesUnlocked();
      return 0;
    }
  }

  const std::string compactPath = SiblingPath(kFolderCompactSuffix);
  RemoveTreeIfPresent(compactPath);
  auto created = std::make_unique<CMailFolder>();
  if (created->Open((compactPath + "/").c_str(), GetName(), false, true, options) != kFolderOk) return 0;
  created->SetNextUID(GetNextUID());
  SetCompactionCopy(std::move(created));

  int64_t total = 0;
  uint32_t lastUID = 0;
  bool completed = false;
  for (;;) {
    int32_t pauseMs = 0;
    {
      CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
      LoadMapUnlocked();
      CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
      if (!compactionCopy || (thread != nullptr && thread->IsStopRequested() != 0)) break;
      if (compactionCursor < static_cast<int32_t>(entries.size())) {
        const CMailFolderEntry entry = entries[static_cast<size_t>(compactionCursor++)];
        if (entry.GetUID() != lastUID) {
          lastUID = entry.GetUID();
          if (!CopyForCompactionUnlocked(entry, total)) break;
          pauseMs = kPauseBaseMs + static_cast<int32_t>(entry.size >> 10);
        }
      }
      if (compactionCursor >= static_cast<int32_t>(entries.size())) {
        // Records handed out would outlive the store they came from: try again later.
        if (pinnedRecords > 0 || !CopyMissedUnlocked(total) || !FinishCopyUnlocked(*compactionCopy)) break;
        compactionCopy->Close();
        compactionCopy.reset();
        removedEntries.clear();
        MarkChanged();
        CloseForExchangeUnlocked();
        completed = ExchangeDirectory(compactPath, 0, 0);
        break;
      }
    }
    if (thread != nullptr && pauseMs > 0) thread->SleepUnlessStopped(pauseMs);
  }
  if (!completed) {
    DiscardCompactionCopy();
    RemoveTreeIfPresent(compactPath);
    return 0;
  }
  return total;
}
