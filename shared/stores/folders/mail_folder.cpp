// The mail folder's life cycle: opening its directory, loading and saving the message
// map, the record store, the ACL, UID renumbering and the compaction copy.
#include "shared/stores/folders/mail_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/last_folder_text.h"
#include "shared/storage/records/record_bytes.h"
#include "shared/stores/folders/folder_lock_order.h"

namespace {

// Ties a folder directory to its in-memory state: the message map, the record store, the ACL and
// an optional compaction copy. Open sets the path that the other steps build file names from; the
// map is read on first need by LoadMapUnlocked and written back by SaveMapUnlocked when the
// changed flag is set. ReleaseTables drops the tables again, and a later call reloads them. The
// folder lock guards the tables and the link lock the compaction copy, taken in that order; the
// "Unlocked" methods that work on the map expect the folder lock to be held already.
constexpr size_t kEntryBytes = 16;

// Must mirror GetEntry: four little-endian words at offsets 0, 4, 8 and 12, which fill
// kEntryBytes.
void PutEntry(uint8_t* bytes, const CMailFolderEntry& entry) {
  PutLe32(bytes, entry.word);
  PutLe32(bytes + 4, entry.recordId);
  PutLe32(bytes + 8, entry.size);
  PutLe32(bytes + 12, entry.info);
}

CMailFolderEntry GetEntry(const uint8_t* bytes) {
  CMailFolderEntry entry;
  entry.word = GetLe32(bytes);
  entry.recordId = GetLe32(bytes + 4);
  entry.size = GetLe32(bytes + 8);
  entry.info = GetLe32(bytes + 12);
  return entry;
}

// Reads one word; a file that ends early reads 0.
uint32_t ReadWord(FILE* file) {
  uint8_t bytes[4] = {};
  if (std::fread(bytes, 1, 4, file) != 4) return 0;
  return GetLe32(bytes);
}

// A count as read, but never more entries than the rest of the file holds: a damaged
// count must not ask for gigabytes. Entries a short file lacks read as zero.
void ReadEntries(FILE* file, int64_t bytesLeft, std::vector<CMailFolderEntry>& table) {
  // The signed cast turns a count of 0x80000000 or more negative, and the table then stays empty.
  const int32_t count = static_cast<int32_t>(ReadWord(file));
  table.clear();
  if (count <= 0) return;
  // bytesLeft still includes the count word, hence the 4: with 40 bytes left and a count of 5, (40
  // - 4) / 16 allows 2 entries.
  const int64_t held = std::max<int64_t>(bytesLeft - 4, 0) / static_cast<int64_t>(kEntryBytes);
  table.resize(static_cast<size_t>(std::min<int64_t>(count, held)));
  std::vector<uint8_t> bytes(table.size() * kEntryBytes, 0);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), 0);
  for (size_t i = 0; i < table.size(); i++) table[i] = GetEntry(bytes.data() + i * kEntryBytes);
}

std::string FolderFile(const CStr& path, const char* name) { return std::string(path.GetTextOrEmpty()) + name; }

}  // namespace

CMailFolder::CMailFolder() = default;

CMailFolder::~CMailFolder() {
  // The copy goes first, because ReleaseTables, reached through Close, refuses to free anything
  // while a copy is linked.
  DiscardCompactionCopy();
  Close();
}

// Only a directory that cannot be created is an error here. A missing folder opened without create
// still gives kFolderOk, and the failure shows later, when OpenRecordStoreUnlocked finds no
// directory.
int32_t CMailFolder::Open(const char* folderPath, const char* name, bool subscribe, bool create,
                          uint32_t optionWord) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  displayName.AssignCString(name);
  path.AssignCString(folderPath);
  for (int32_t i = 0; i < path.GetLength(); i++) {
    if (path.GetData()[i] == '\\') path.GetData()[i] = '/';
  }
  // File names are appended to path directly, so the closing slash is required.
  if (path.LastChar() != '/') path.AppendChar('/');
  subscribed = subscribe;
  options = optionWord;
  SetLastFolderText(path.GetTextOrEmpty());
  // A maintenance run killed between its two renames left the folder as its backup only.
  const std::string backup = SiblingPath(kFolderBackupSuffix);
  // The backup is moved back only when the folder itself is absent, so an existing folder is never
  // replaced by it.
  if (!IsDirectoryPath(path.GetTextOrEmpty()) && IsDirectoryPath(backup.c_str())) {
    RenameWithRetry(backup.c_str(), SiblingPath("").c_str());
  }
  FileStatus status;
  const bool exists = StatPath(path.GetTextOrEmpty(), &status) == 0;
  if (create && !exists) {
    if (!CreateDirectoryPath(path.GetTextOrEmpty(), kPrivateFolderMode)) return -7;
    uidValidity = static_cast<uint32_t>(ReadSystemClock());
    lastChange = ReadSystemClock();
  } else if (exists && (create || uidValidity == 0)) {
    uidValidity = static_cast<uint32_t>(status.creationTime);
  }
  acl = std::make_unique<CDataACL>(path.GetTextOrEmpty());
  acl->Load();
  return kFolderOk;
}

// Drops the closing slash so that the word extends the folder's own name: "a/inbox/" with ".x"
// gives "a/inbox.x", beside the folder and not inside it.
std::string CMailFolder::SiblingPath(const char* word) const {
  std::string sibling(path.GetTextOrEmpty());
  if (!sibling.empty() && sibling.back() == '/') sibling.pop_back();
  return sibling + word;
}

void CMailFolder::SetName(const char* name) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  displayName.AssignCString(name);
}

void CMailFolder::LoadMap() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
}

// Without a map file the tables are empty but count as loaded, and the version, UID validity and
// next UID keep the values they had.
void CMailFolder::LoadMapUnlocked() {
  if (tableLoaded) return;
  SetLastFolderText(path.GetTextOrEmpty());
  entries.clear();
  removedEntries.clear();
  sorted = false;
  ClearCaches();
  // Set before the remap step below, because RenumberUIDs calls this method again and would
  // otherwise recurse without end.
  tableLoaded = true;
  CFileHandle file;
  const std::string mapPath = FolderFile(path, kFolderMapFileName);
  if (file.Open(mapPath.c_str(), "rb")) {
    FILE* stream = file.GetFile();
    const int64_t size = GetOpenFileSize(stream);
    mapVersion = static_cast<int32_t>(ReadWord(stream));
    // Older maps have no validity word; SaveMapUnlocked makes the same distinction, so both must
    // change together.
    if (mapVersion >= 2) uidValidity = ReadWord(stream);
    nextUID = ReadWord(stream);
    ReadEntries(stream, size - FsStreamTell(stream), entries);
    ReadEntries(stream, size - FsStreamTell(stream), removedEntries);
  }
  const std::string remapPath = FolderFile(path, kFolderRemapFileName);
  if (FileExists(remapPath.c_str())) {
    // If the save fails or the process ends before the marker is deleted, the next load from disk
    // renumbers again.
    RenumberUIDs();
    // The marker goes only once the renumbered map is on disk.
    if (SaveMapUnlocked()) DeleteFileIfExists(remapPath.c_str());
  }
}

bool CMailFolder::SaveMap() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  return SaveMapUnlocked();
}

bool CMailFolder::SaveMapUnlocked() {
  if (!tableLoaded || !changed) return true;
  // Every record the map names reaches the store's files before the map does.
  if (store && !store->Flush()) return false;
  const bool hasValidity = mapVersion >= 2;
  // The fixed words are version, validity if present, next UID and the two counts: with validity
  // and 3 entries in both tables together, 5 * 4 + 3 * 16 = 68 bytes. The writes below are
  // unchecked, so the size must match them exactly.
  std::vector<uint8_t> bytes((hasValidity ? 5 : 4) * 4 + (entries.size() + removedEntries.size()) * kEntryBytes);
  uint8_t* at = bytes.data();
  const auto put = [&at](uint32_t value) {
    PutLe32(at, value);
    at += 4;
  };
  put(static_cast<uint32_t>(mapVersion));
  if (hasValidity) put(uidValidity);
  put(nextUID);
  // Live entries come before removed ones, the order in which LoadMapUnlocked reads them.
  for (const std::vector<CMailFolderEntry>* table : {&entries, &removedEntries}) {
    put(static_cast<uint32_t>(table->size()));
    for (const CMailFolderEntry& entry : *table) {
      PutEntry(at, entry);
      at += kEntryBytes;
    }
  }
  const std::string mapPath = FolderFile(path, kFolderMapFileName);
  if (!WriteFileAtomically(mapPath.c_str(), bytes.data(), bytes.size())) return false;
  changed = false;
  return true;
}

bool CMailFolder::SaveAll() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  bool saved = !store || store->Flush();
  // The call stands left of && so that the map, and below it the ACL, is still attempted after an
  // earlier failure.
  saved = SaveMapUnlocked() && saved;
  if (acl) saved = acl->Save() && saved;
  return saved;
}

void CMailFolder::Close() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  CloseUnlocked();
}

// Save results are not passed on; if the map cannot be written, ReleaseTables tries once more and
// then keeps the tables. The ACL object stays in place either way.
void CMailFolder::CloseUnlocked() {
  SetLastFolderText(path.GetTextOrEmpty());
  if (acl) acl->Save();
  SaveMapUnlocked();
  ReleaseTables();
}

// Gives 1 when the tables are kept and 0 when they are freed, even if pinned records still hold
// the store open.
int32_t CMailFolder::ReleaseTables() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  // The compaction cursor indexes these tables, so they stay while a copy is linked.
  if (HasLinkedFolder()) return 1;
  SetLastFolderText(path.GetTextOrEmpty());
  // A map with unsaved changes keeps its tables: freeing them would lose the changes.
  if (changed && !SaveMapUnlocked()) return 1;
  entries.clear();
  // clear alone keeps the capacity, which GetMemoryUsage would go on counting.
  entries.shrink_to_fit();
  removedEntries.clear();
  removedEntries.shrink_to_fit();
  tableLoaded = false;
  sorted = false;
  ClearCaches();
  // Records still handed out live in the store's cache: it goes with the last of them.
  if (pinnedRecords == 0) {
    store.reset();
    storeUses = 0;
  }
  return 0;
}

int32_t CMailFolder::OpenRecordStore() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  // Here an open store is a refusal, whereas OpenRecordStoreUnlocked accepts it as success.
  if (store) return kFolderStoreUnavailable;
  return OpenRecordStoreUnlocked();
}

int32_t CMailFolder::OpenRecordStoreUnlocked() {
  if (store) return kFolderOk;
  if (!IsDirectoryPath(path.GetTextOrEmpty())) return kFolderStoreUnavailable;
  // Opened through a local pointer, so that a failure leaves store null and a later call can try
  // again.
  auto opened = std::make_unique<CMailFolderMessageStore>();
  if (opened->Open(path.GetTextOrEmpty()) == kStoreFileNotCreated) return kFolderStoreUnavailable;
  store = std::move(opened);
  storeUses = 0;
  return kFolderOk;
}

// The folder keeps ownership: the pointer ends with the folder or with the next Open, which builds
// a new list.
CDataACL* CMailFolder::GetACL() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  if (!acl) {
    acl = std::make_unique<CDataACL>(path.GetTextOrEmpty());
    acl->Load();
  }
  return acl.get();
}

void CMailFolder::SortByUID() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  if (sorted) return;
  // Entries with equal UIDs keep their order. Sorting does not set the changed flag, so it causes
  // no write by itself.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CMailFolderEntry& a, const CMailFolderEntry& b) { return a.GetUID() < b.GetUID(); });
  sorted = true;
}

void CMailFolder::SetNextUID(uint32_t uid) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  // Loaded first, since a later load would overwrite the new value with the one from the file.
  LoadMapUnlocked();
  if (uid == nextUID) return;
  nextUID = uid;
  changed = true;
}

void CMailFolder::RenumberUIDs() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  uint32_t uid = 1;
  // Numbers follow table order and replace only the UID bits of the word: three entries get 1, 2
  // and 3, and the next UID becomes 5.
  for (CMailFolderEntry& entry : entries) entry.word = (entry.word & ~kFolderUIDMask) | (uid++ & kFolderUIDMask);
  nextUID = static_cast<uint32_t>(entries.size()) + 2;
  sorted = true;
  // IMAP clients keep messages by UID; a new validity value tells them that their stored UIDs no
  // longer apply.
  uidValidity++;
  MarkChanged();
}

// Only leaves the request on disk; the renumbering happens when the map is next loaded, so tables
// already in memory keep their UIDs until then.
bool CMailFolder::WriteUIDRemapMarker() {
  const std::string remapPath = FolderFile(path, kFolderRemapFileName);
  return WriteFileAtomically(remapPath.c_str(), kFolderRemapMarker, std::strlen(kFolderRemapMarker));
}

bool CMailFolder::IsSubscribed() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  return subscribed;
}

void CMailFolder::SetSubscribed(bool on) {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  subscribed = on;
}

uint32_t CMailFolder::GetUIDValidity() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  return uidValidity;
}

uint32_t CMailFolder::GetNextUID() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  return nextUID;
}

int32_t CMailFolder::GetMapVersion() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  LoadMapUnlocked();
  return mapVersion;
}

int64_t CMailFolder::GetMemoryUsage() {
  int64_t usage = 0;
  {
    // This scope releases the folder lock before the link lock is taken; the copy's own locks then
    // follow at higher levels.
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    usage = static_cast<int64_t>(sizeof(CMailFolder) + (entries.capacity() + removedEntries.capacity()) * sizeof(CMailFolderEntry)) +
            displayName.GetLength() + path.GetLength();
    if (store) usage += store->GetMemoryUsage();
    if (acl) usage += static_cast<int64_t>(sizeof(CDataACL));
  }
  CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
  if (compactionCopy) usage += compactionCopy->GetMemoryUsage();
  return usage;
}

bool CMailFolder::IsDamaged() {
  CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
  return damaged;
}

// Takes no lock itself, so the caller must hold the folder lock, as RenumberUIDs does.
void CMailFolder::MarkChanged() {
  changed = true;
  ClearCaches();
}

void CMailFolder::SetCompactionCopy(std::unique_ptr<CMailFolder> copy) {
  // Raises the copy's folder and link locks from levels 0 and 1 to 2 and 3, so they can be taken
  // while this folder's locks are held.
  if (copy) copy->lockDepth = kCopyLockLevels;
  // Declared outside the block so that the old copy is destroyed after both locks are released;
  // its destructor still saves and closes files.
  std::unique_ptr<CMailFolder> old;
  {
    // The cursor indexes the table, which a writer changes under the folder lock alone.
    CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
    CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
    old.swap(compactionCopy);
    compactionCopy = std::move(copy);
    compactionCursor = 0;
    damaged = false;
  }
}

bool CMailFolder::HasLinkedFolder() {
  CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
  return compactionCopy != nullptr;
}

void CMailFolder::DiscardCompactionCopy() {
  // Held through the copy's save and close, whose locks lie above this level. A caller may hold
  // this folder's lock already, but must not take it after the link lock.
  CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
  if (!compactionCopy) return;
  compactionCopy->SaveAll();
  compactionCopy->Close();
  compactionCopy.reset();
}
