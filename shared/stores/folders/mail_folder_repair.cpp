// Repair of a mail folder: a new folder in "<dir>repair" is built from whatever message
// records the store still holds, walking the store from record to record start (a
// damaged area is skipped by scanning for the next record marker), each message passed
// through a file of the temporary store; then the directories are exchanged.
//
// With a readable map, the map decides what each message is: messages removed from the
// folder stay removed, listed ones keep their UID and flags, and only unlisted ones
// (added after the last save) are new, with UIDs from the folder's next UID on, under
// the same UID validity. Without one, the folder starts again at UID 1 under a new
// UID validity. Records that continue a message (no sender, no time) never start one:
// a message whose first record is lost would otherwise come back as body fragments.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "shared/base/files/file_handles.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/records/record_bytes.h"
#include "shared/stores/email_store.h"
#include "shared/stores/folders/folder_lock_order.h"
#include "shared/stores/folders/mail_folder.h"

// What a readable map says about record ids.
struct CFolderRepairMap {
  bool readable = false;
  uint32_t uidValidity = 0;
  uint32_t nextUID = 1;
  std::map<uint32_t, CMailFolderEntry> listed;  // by record id
  std::set<uint32_t> removed;
};

// Reads "refmap.dat" and takes it only when its counts account for every byte: a map
// that is cut short or damaged tells nothing reliable.
namespace {

CFolderRepairMap ReadKnownMap(const std::string& mapPath) {
  CFolderRepairMap known;
  CFileHandle file;
  if (!file.Open(mapPath.c_str(), "rb")) return known;
  const int64_t size = GetOpenFileSize(file.GetFile());
  if (size < 16 || size > (int64_t{1} << 31)) return known;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (std::fread(bytes.data(), 1, bytes.size(), file.GetFile()) != bytes.size()) return known;
  const auto word = [&bytes](size_t at) { return GetLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at); };
  const uint32_t version = word(0);
  size_t at = version >= 2 ? 8 : 4;
  known.uidValidity = version >= 2 ? word(4) : 0;
  known.nextUID = word(at);
  at += 4;
  for (int table = 0; table < 2; table++) {
    if (at + 4 > bytes.size()) return CFolderRepairMap{};
    const uint64_t count = word(at);
    at += 4;
    if (count > (bytes.size() - at) / 16) return CFolderRepairMap{};
    for (uint64_t i = 0; i < count; i++, at += 16) {
      CMailFolderEntry entry;
      entry.word = word(at);
      entry.recordId = word(at + 4);
      entry.size = word(at + 8);
      entry.info = word(at + 12);
      if (table == 0) {
        known.listed[entry.recordId] = entry;
      } else {
        known.removed.insert(entry.recordId);
      }
    }
  }
  known.readable = at == bytes.size() && version >= 1 && version <= 2;
  if (!known.readable) return CFolderRepairMap{};
  // A message listed again after its removal (a copy back) is listed.
  for (const auto& listed : known.listed) known.removed.erase(listed.first);
  return known;
}

}  // namespace

uint64_t CMailFolder::NextRecordStart(uint64_t after) {
  CMailFolderMessage* found = store->NextValidEntry(after);
  if (found == nullptr) return 0;
  const uint64_t position = found->position;
  store->ReleaseEntry(found);
  return position;
}

uint64_t CMailFolder::LastRecordOfChain(CMailFolderMessage* first) {
  uint64_t last = first->position;
  CMailFolderMessage* part = nullptr;
  while (GetNextPart(first, part) == kFolderOk) last = part->position;
  return last;
}

int32_t CMailFolder::RepairInto(CMailFolder& target, CEmailStore& temporary, const CFolderRepairMap& known) {
  int32_t added = 0;
  int32_t running = 0;
  uint64_t lastRead = 0;
  CMailFolderMessage* probe = LoadRecord(1, false);
  uint64_t position = probe != nullptr ? 1 : NextRecordStart(1);
  if (probe != nullptr) ReleaseMessage(probe);
  while (position != 0 && position > lastRead) {
    CMailFolderMessage* first = LoadRecord(position, true);
    if (first == nullptr) {
      lastRead = position;
      position = NextRecordStart(position);
      continue;
    }
    lastRead = std::max(position, LastRecordOfChain(first));
    const uint32_t recordId = static_cast<uint32_t>(position);
    const bool continuation = first->word == 0 && first->name.empty();
    CStr probeText;
    const bool readable = first->GetText(probeText) >= 0;
    if (!continuation && readable && known.removed.count(recordId) == 0) {
      std::unique_ptr<CEmail> email = LoadEmail(&temporary, kFolderRepairSuffix, ++running, first, nullptr);
      if (email) {
        const int64_t time = first->word != 0 ? first->word : email->GetDate(false);
        const auto listed = known.listed.find(recordId);
        const uint32_t nextBefore = target.nextUID;
        if (target.AddEmail(time, email.get(), 0, false, false) == kFolderOk) {
          added++;
          if (listed != known.listed.end()) {
            // A listed message keeps its UID and flags; it used no new UID.
            CFolderLockGuard guard(target.folderLock, target.LockLevel(kFolderLockLevel));
            target.entries.back().word = listed->second.word;
            target.nextUID = nextBefore;
            target.sorted = false;
          }
        }
        temporary.Delete(email.get());
      }
    }
    ReleaseMessage(first);
    position = NextRecordStart(lastRead);
  }
  return added;
}

int32_t CMailFolder::Repair() {
  CFolderLockGuard guard(folderLock, LockLevel(kFolderLockLevel));
  // Records handed out would outlive the store they came from.
  if (pinnedRecords > 0) return kFolderStoreUnavailable;
  SaveMapUnlocked();
  if (OpenRecordStoreUnlocked() != kFolderOk) return kFolderStoreUnavailable;
  if (store->GetNextPosition() <= 1) return 0;
  const CFolderRepairMap known = ReadKnownMap(std::string(path.GetTextOrEmpty()) + kFolderMapFileName);

  const std::string repairPath = SiblingPath(kFolderRepairSuffix);
  if (IsDirectoryPath(repairPath.c_str())) RemoveFolderTree(repairPath.c_str());
  CMailFolder target;
  if (target.Open((repairPath + "/").c_str(), GetName(), false, true, options) != kFolderOk) {
    return kFolderStoreUnavailable;
  }
  target.LoadMap();
  if (known.readable) {
    target.uidValidity = known.uidValidity != 0 ? known.uidValidity : uidValidity;
    target.nextUID = std::max<uint32_t>(known.nextUID, 1);
  } else {
    // A UID validity of its own: the UIDs start again and must not be taken for the old.
    target.uidValidity = std::max(target.uidValidity, uidValidity + 1);
  }
  // A leftover of an interrupted repair must not come back as a message.
  if (IsDirectoryPath(kFolderRepairTempFolder)) RemoveFolderTree(kFolderRepairTempFolder);
  CEmailStore temporary(kFolderRepairStorePrefix, 0);
  temporary.SetNameAndFolder(kFolderRepairStorePrefix, kFolderRepairTempFolder, 0, -1);
  if (temporary.Open() != 0) return kFolderStoreUnavailable;

  const int32_t added = RepairInto(target, temporary, known);
  {
    CFolderLockGuard targetGuard(target.folderLock, target.LockLevel(kFolderLockLevel));
    target.MarkChanged();
  }
  if (acl && acl->GetEntries() != nullptr) target.GetACL()->SetEntries(*acl->GetEntries());
  target.SortByUID();
  if (!target.SaveAll()) {
    target.Close();
    RemoveFolderTree(repairPath.c_str());
    return kFolderStoreUnavailable;
  }
  target.Close();
  CloseForExchangeUnlocked();
  if (!ExchangeDirectory(repairPath, 250, 3)) return kFolderStoreUnavailable;
  CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
  damaged = false;
  return added;
}

void TestMailFolder(const char* folderPath) {
  CMailFolder folder;
  if (folder.Open(folderPath, "Debug Folder", false, false, kFolderOptionCompress) != kFolderOk) return;
  folder.LoadMap();
  folder.Close();
}
