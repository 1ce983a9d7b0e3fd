// The mail folder's lookups: messages by number and by UID, counts, sizes and lists.
#include <algorithm>

#include "shared/stores/folders/folder_lock_order.h"
#include "shared/stores/folders/mail_folder.h"

namespace {

// Answers questions about the folder from its in-memory entries: which message has a number or
// UID, how many carry a flag, how large they are, and whether compaction is worthwhile. A message
// number is the entry's position plus one, while a UID stays with its message, and 0 stands for no
// message in both. Methods take folderLock and call LoadMapUnlocked before they touch the entries;
// those named Unlocked or Locked, along with IndexOfUID and CountFlagged, leave the locking to
// their caller. Some methods call others that lock again, so the lock has to admit the thread that
// already holds it.
constexpr int64_t kCompactionRemovedEntries = 10;
constexpr int64_t kCompactionRemovedBytes = 1048576;

}  // namespace

// Needs the lock held and the map loaded. Returns a zero-based index or -1: with UIDs 3, 7 and 9,
// looking up 7 gives 1, while 8 stops at the entry for 9 and gives -1.
int32_t CMailFolder::IndexOfUID(uint32_t uid) {
  if (!sorted) {
    // The binary search below needs ascending UIDs, so the entries are sorted on the first lookup
    // after they lost their order. This moves entries, so message numbers and indexes taken
    // earlier may no longer fit. The stable sort keeps entries with equal UIDs in their order, and
    // the search then finds the first of them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CMailFolderEntry& a, const CMailFolderEntry& b) { return a.GetUID() < b.GetUID(); });
    sorted = true;
  }
  const auto found = std::lower_bound(entries.begin(), entries.end(), uid,
                                      [](const CMailFolderEntry& entry, uint32_t value) { return entry.GetUID() < value; });
  if (found == entries.end() || found->GetUID() != uid || uid == 0) return -1;
  return static_cast<int32_t>(found - entries.begin());
}

int32_t CMailFolder::GetCount() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  return GetCountUnlocked();
}

int32_t CMailFolder::GetCountUnlocked() {
  LoadMapUnlocked();
  return static_cast<int32_t>(entries.size());
}

uint32_t CMailFolder::GetUID(int32_t number) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  return GetUIDLocked(number);
}

// Gives 0 for a number out of range, which callers can pass on as a UID because IndexOfUID never
// finds 0.
uint32_t CMailFolder::GetUIDLocked(int32_t number) {
  LoadMapUnlocked();
  return ValidNumber(number) ? entries[static_cast<size_t>(number - 1)].GetUID() : 0;
}

uint32_t CMailFolder::GetMaxUID() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  uint32_t highest = 0;
  // Looks at each entry instead of taking the last one, since the entries may not be sorted at
  // this point.
  for (const CMailFolderEntry& entry : entries) highest = std::max(highest, entry.GetUID());
  return highest;
}

int32_t CMailFolder::FindNumberByUID(uint32_t uid) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  return FindNumberByUIDLocked(uid);
}

int32_t CMailFolder::FindNumberByUIDLocked(uint32_t uid) {
  LoadMapUnlocked();
  // The -1 for a missing UID becomes 0, which is no valid message number.
  return IndexOfUID(uid) + 1;
}

int32_t CMailFolder::FindFirstNumberAtOrAboveUID(uint32_t uid) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  if (entries.empty()) return 1;
  // The last entry is left out of the loop because it is the answer whenever no earlier one fits,
  // even if its own UID is lower. With UIDs 3, 7 and 9, asking for 5 gives 2, and asking for 20
  // gives 3.
  for (size_t i = 0; i + 1 < entries.size(); i++) {
    if (entries[i].GetUID() >= uid) return static_cast<int32_t>(i) + 1;
  }
  return static_cast<int32_t>(entries.size());
}

// When the number is out of range, size keeps the value the caller gave it; GetFlags and GetInfo
// treat their results the same way.
int32_t CMailFolder::GetSize(int32_t number, uint32_t& size) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  if (!ValidNumber(number)) return kFolderNotFound;
  size = entries[static_cast<size_t>(number - 1)].size;
  return kFolderOk;
}

int32_t CMailFolder::GetFlags(int32_t number, uint8_t& flags) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  if (!ValidNumber(number)) return kFolderNotFound;
  flags = entries[static_cast<size_t>(number - 1)].GetFlags();
  return kFolderOk;
}

int32_t CMailFolder::GetInfo(int32_t number, uint32_t& info) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  if (!ValidNumber(number)) return kFolderNotFound;
  info = entries[static_cast<size_t>(number - 1)].info;
  return kFolderOk;
}

int32_t CMailFolder::GetSizeByUID(uint32_t uid, uint32_t& size) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  // The outer lock is held across both steps, so the number still belongs to this UID when GetSize
  // uses it.
  const int32_t number = FindNumberByUIDLocked(uid);
  return number == 0 ? kFolderNotFound : GetSize(number, size);
}

int32_t CMailFolder::GetFlagsByUID(uint32_t uid, uint8_t& flags) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  const int32_t number = FindNumberByUIDLocked(uid);
  return number == 0 ? kFolderNotFound : GetFlags(number, flags);
}

int32_t CMailFolder::GetInfoByUID(uint32_t uid, uint32_t& info) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  const int32_t number = FindNumberByUIDLocked(uid);
  return number == 0 ? kFolderNotFound : GetInfo(number, info);
}

int32_t CMailFolder::CountWithFlag(uint8_t flags) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  return CountFlagged(flags);
}

int32_t CMailFolder::CountFlagged(uint8_t flags) {
  LoadMapUnlocked();
  return static_cast<int32_t>(std::count_if(entries.begin(), entries.end(), [flags](const CMailFolderEntry& entry) {
    // An entry must have all the bits asked for, whereas CountWithoutFlag wants none of them. With
    // a mask of 5, a message with flags 1 is therefore counted by neither.
    return (entry.GetFlags() & flags) == flags;
  }));
}

int32_t CMailFolder::CountWithoutFlag(uint8_t flags) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  return static_cast<int32_t>(std::count_if(entries.begin(), entries.end(), [flags](const CMailFolderEntry& entry) {
    return (entry.GetFlags() & flags) == 0;
  }));
}

int32_t CMailFolder::CountRecent() { return CountWithFlag(kFlagRecent); }

int32_t CMailFolder::CountUndeleted() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  // Called for its side effect of filling undeletedCount; the lock held here keeps the count from
  // being reset before it is returned.
  GetUndeletedSize();
  return undeletedCount;
}

int64_t CMailFolder::GetUndeletedSize() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  // A negative value means the totals are not known. Both are then rebuilt in one pass: sizes 100,
  // 200 and 50 with the second message deleted give a count of 2 and a size of 150.
  if (undeletedCount < 0 || undeletedSize < 0) {
    undeletedCount = 0;
    undeletedSize = 0;
    for (const CMailFolderEntry& entry : entries) {
      if ((entry.GetFlags() & kFlagDeleted) != 0) continue;
      undeletedCount++;
      undeletedSize += entry.size;
    }
  }
  return undeletedSize;
}

// Includes messages flagged as deleted that are still listed, but not those in removedEntries.
int64_t CMailFolder::GetTotalSize() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  int64_t total = 0;
  for (const CMailFolderEntry& entry : entries) total += entry.size;
  return total;
}

int32_t CMailFolder::FirstUnseenNumber(int32_t& first) { return FirstWithoutFlag(kFlagSeen, first); }

int32_t CMailFolder::FirstWithoutFlag(uint8_t flags, int32_t& first) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  first = 0;
  int32_t count = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    if ((entries[i].GetFlags() & flags) != 0) continue;
    // Only the first match sets first, while counting goes on to the end. If messages 2 and 3 of
    // three are unseen, first is 2 and the result is 2; without a match both are 0.
    if (count++ == 0) first = static_cast<int32_t>(i) + 1;
  }
  return count;
}

// Fills at most capacity values and returns how many were written, so a result equal to capacity
// may mean that more messages exist.
int32_t CMailFolder::ListAll(bool useUIDs, int32_t capacity, uint32_t* values) {
  if (values == nullptr || capacity < 1) return kFolderBadArgument;
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  int32_t written = 0;
  for (size_t i = 0; i < entries.size() && written < capacity; i++) {
    values[written++] = useUIDs ? entries[i].GetUID() : static_cast<uint32_t>(i + 1);
  }
  return written;
}

int32_t CMailFolder::ListUnseen(bool useUIDs, int32_t capacity, uint32_t* values) {
  if (values == nullptr || capacity < 1) return kFolderBadArgument;
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  int32_t written = 0;
  for (size_t i = 0; i < entries.size() && written < capacity; i++) {
    if ((entries[i].GetFlags() & kFlagSeen) != 0) continue;
    // Numbers are positions in the whole folder, not in the list of unseen messages: if only
    // messages 2 and 5 are unseen, the values are 2 and 5.
    values[written++] = useUIDs ? entries[i].GetUID() : static_cast<uint32_t>(i + 1);
  }
  return written;
}

bool CMailFolder::NeedsCompaction() {
  int64_t removedCount = 0;
  int64_t removedBytes = 0;
  {
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    LoadMapUnlocked();
    removedCount = static_cast<int64_t>(removedEntries.size());
    for (const CMailFolderEntry& entry : removedEntries) removedBytes += entry.size;
  }
  // Damage alone is enough, however little has been removed.
  if (IsDamaged()) return true;
  // Both limits must be reached, the byte limit strictly exceeded: ten removed messages of 104,858
  // bytes make 1,048,580 and qualify, ten of 104,857 make 1,048,570 and do not, nor do nine of any
  // size.
  return removedCount >= kCompactionRemovedEntries && removedBytes > kCompactionRemovedBytes;
}
