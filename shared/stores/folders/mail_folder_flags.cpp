// The mail folder's flag and info changes, each repeated on the compaction copy.
#include "shared/stores/folders/folder_lock_order.h"
#include "shared/stores/folders/mail_folder.h"

// Changes the flags and info of one message, found by UID, or the flags of all messages at once.
// ChangeFlagsUnlocked is the shared core: with folderLock already held by the caller it finds the
// entry, computes the new flag byte and marks the folder changed, but saves nothing. Methods such
// as AddFlagsByUID take the lock in an inner scope, call the core, and run the same change through
// RepeatOnCopy once that scope has ended. Some methods save the map at once, others leave the
// change in memory for a later save. A UID that is not found gives kFolderNotFound and is not
// repeated.
int32_t CMailFolder::ChangeFlagsUnlocked(uint32_t uid, uint8_t orBits, uint8_t clearBits, bool replace,
                                         uint8_t value) {
  LoadMapUnlocked();
  const int32_t index = IndexOfUID(uid);
  if (index < 0) return kFolderNotFound;
  CMailFolderEntry& entry = entries[static_cast<size_t>(index)];
  // The clear mask is applied after the set mask, so a bit in both ends up cleared: flags 5 with
  // orBits 2 and clearBits 4 become 7, then 3. With replace, both masks are ignored.
  const uint8_t flags = replace ? value : static_cast<uint8_t>((entry.GetFlags() | orBits) & ~clearBits);
  entry.SetFlags(flags);
  MarkChanged();
  return kFolderOk;
}

int32_t CMailFolder::MarkSeenByUID(uint32_t uid) {
  int32_t result = kFolderOk;
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    LoadMapUnlocked();
    const int32_t index = IndexOfUID(uid);
    // Returning from inside the locked scope also skips RepeatOnCopy below.
    if (index < 0) return kFolderNotFound;
    CMailFolderEntry& entry = entries[static_cast<size_t>(index)];
    entry.SetFlags(entry.GetFlags() | kFlagSeen);
    changed = true;  // the seen flag counts in no cache
    SaveMapUnlocked();
  }
  RepeatOnCopy([uid](CMailFolder& copy) { copy.MarkSeenByUID(uid); });
  return result;
}

// SetFlagBitsByUID has saved the map and released the lock by the time the change is repeated.
int32_t CMailFolder::MarkDeletedByUID(uint32_t uid) {
  const int32_t result = SetFlagBitsByUID(uid, kFlagDeleted);
  if (result == kFolderOk) RepeatOnCopy([uid](CMailFolder& copy) { copy.MarkDeletedByUID(uid); });
  return result;
}

int32_t CMailFolder::UndeleteByUID(uint32_t uid) {
  const int32_t result = ClearFlagBitsByUID(uid, kFlagDeleted);
  if (result == kFolderOk) RepeatOnCopy([uid](CMailFolder& copy) { copy.UndeleteByUID(uid); });
  return result;
}

// Sets bits and saves under one lock, without repeating the change; a caller such as
// MarkDeletedByUID has to do that itself.
int32_t CMailFolder::SetFlagBitsByUID(uint32_t uid, uint8_t flags) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  const int32_t result = ChangeFlagsUnlocked(uid, flags, 0, false, 0);
  if (result == kFolderOk) SaveMapUnlocked();
  return result;
}

int32_t CMailFolder::ClearFlagBitsByUID(uint32_t uid, uint8_t flags) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  const int32_t result = ChangeFlagsUnlocked(uid, 0, flags, false, 0);
  if (result == kFolderOk) SaveMapUnlocked();
  return result;
}

// Unlike SetFlagBitsByUID this does not save: the entry is only marked changed, so the new flags
// are in memory until the map is next saved.
int32_t CMailFolder::AddFlagsByUID(uint32_t uid, uint8_t flags) {
  int32_t result;
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    result = ChangeFlagsUnlocked(uid, flags, 0, false, 0);
  }
  if (result == kFolderOk) RepeatOnCopy([uid, flags](CMailFolder& copy) { copy.AddFlagsByUID(uid, flags); });
  return result;
}

int32_t CMailFolder::RemoveFlagsByUID(uint32_t uid, uint8_t flags) {
  int32_t result;
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    result = ChangeFlagsUnlocked(uid, 0, flags, false, 0);
  }
  if (result == kFolderOk) RepeatOnCopy([uid, flags](CMailFolder& copy) { copy.RemoveFlagsByUID(uid, flags); });
  return result;
}

// The number is turned into a UID first, because numbers shift when messages go away. If the
// message vanishes between the two calls, the result is kFolderNotFound and no neighbour is
// changed.
int32_t CMailFolder::AddFlagsByNumber(int32_t number, uint8_t flags) {
  const uint32_t uid = GetUID(number);
  return uid == 0 ? kFolderNotFound : AddFlagsByUID(uid, flags);
}

int32_t CMailFolder::RemoveFlagsByNumber(int32_t number, uint8_t flags) {
  const uint32_t uid = GetUID(number);
  return uid == 0 ? kFolderNotFound : RemoveFlagsByUID(uid, flags);
}

// Replaces the whole flag byte, so any bit missing from flags is lost, kFlagRecent and
// kFlagDeleted included.
int32_t CMailFolder::SetFlagsByUID(uint32_t uid, uint8_t flags) {
  int32_t result;
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    result = ChangeFlagsUnlocked(uid, 0, 0, true, flags);
  }
  if (result == kFolderOk) RepeatOnCopy([uid, flags](CMailFolder& copy) { copy.SetFlagsByUID(uid, flags); });
  return result;
}

int32_t CMailFolder::SetFlags(int32_t number, uint8_t flags) {
  const uint32_t uid = GetUID(number);
  return uid == 0 ? kFolderNotFound : SetFlagsByUID(uid, flags);
}

int32_t CMailFolder::SetInfoByUID(uint32_t uid, uint32_t info) {
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    LoadMapUnlocked();
    const int32_t index = IndexOfUID(uid);
    if (index < 0) return kFolderNotFound;
    entries[static_cast<size_t>(index)].info = info;
    MarkChanged();
  }
  RepeatOnCopy([uid, info](CMailFolder& copy) { copy.SetInfoByUID(uid, info); });
  return kFolderOk;
}

// Clearing recent or deleted flags of every message does not mark the map changed: the
// cleared flags reach the disk with the next saved change.
void CMailFolder::ClearRecentFlags() {
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    LoadMapUnlocked();
    // No cached total depends on this flag: CountRecent counts the entries afresh on each call.
    for (CMailFolderEntry& entry : entries) entry.SetFlags(entry.GetFlags() & ~kFlagRecent);
    SaveMapUnlocked();
  }
  RepeatOnCopy([](CMailFolder& copy) { copy.ClearRecentFlags(); });
}

void CMailFolder::UndeleteAll() {
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    LoadMapUnlocked();
    for (CMailFolderEntry& entry : entries) entry.SetFlags(entry.GetFlags() & ~kFlagDeleted);
    // CountUndeleted and GetUndeletedSize keep totals that depend on the deleted flag, so totals
    // from before the loop must not survive it.
    ClearCaches();
    SaveMapUnlocked();
  }
  RepeatOnCopy([](CMailFolder& copy) { copy.UndeleteAll(); });
}
