// CMailFolder: one IMAP-style message folder in a directory of its own. The messages'
// text lives in a record store ("email" CMailFolderMessageStore: "emaildata.bih",
// "emailentrydata%04x.bid"), and the message map "refmap.dat" lists the messages in UID
// order with their flags, sizes and summary bits. The folder assigns UIDs and keeps the
// UID validity, answers lookups by message number (1-based position in the map, the
// IMAP sequence number) and by UID, changes flags, adds, copies and removes messages,
// expunges with IMAP numbering, and hands out the stored text record by record.
//
// Interface (by area; each group lives in its own source file):
//   life cycle and map (mail_folder.cpp): Open, SetName, GetPath, LoadMap, SaveMap,
//     SaveAll, Close, CloseUnlocked, ReleaseTables, OpenRecordStore, GetACL, SortByUID,
//     SetNextUID, RenumberUIDs, WriteUIDRemapMarker, subscription, memory use, and the
//     compaction copy (SetCompactionCopy, HasLinkedFolder, DiscardCompactionCopy);
//   lookups and counts (mail_folder_lookups.cpp);
//   flags and info (mail_folder_flags.cpp);
//   adding, copying, removing, Expunge (mail_folder_messages.cpp);
//   message text (mail_folder_text.cpp): GetMessageByNumber/ByUID, FetchMessage,
//     GetNextPart, ReleaseMessage, LoadEmail, BuildDottedName;
//   maintenance: Compact (mail_folder_compact.cpp), Repair (mail_folder_repair.cpp),
//     ExportMessages (mail_folder_export.cpp), TestMailFolder.
//
// Maintenance works beside the folder directory "<dir>/": the compaction copy in
// "<dir>compact", the repair target in "<dir>repair", and the old folder in "<dir>backup"
// while the directories are exchanged (two renames). A run killed before the exchange
// leaves "<dir>compact" or "<dir>repair", which the next run deletes; one killed between
// the renames leaves only "<dir>backup", which Open moves back into place.
//
// "refmap.dat" (little-endian 32-bit words): version; UID validity (version 2 and up);
// next UID; n; n entries; m; m removed entries. An entry is four words: UID (bits 0-23)
// and flag byte (bits 24-31); record id (position of the first record); size (bytes of
// text before compression); info bits. The version read is written back unchanged; a
// new map is version 2. Removed entries are messages that left the map while their
// records still occupy the store, kept for compaction.
//
// Flags (the byte, never shifted): 0x01 seen, 0x02 recent, 0x04 deleted, 0x08 answered,
// 0x10 draft, 0x20 flagged; 0x40 marks a copy that kept its UID in a folder that does not
// compress. Info bits: 0x01 attachment, 0x02 low and 0x04 high importance, 0x18
// sensitivity (0x08 personal, 0x10 private, 0x18 confidential), 0x20 reply, 0x40
// forward.
//
// Invariants: UIDs are 24 bits and every UID in the map is below the next UID; before
// the next UID would pass 0xFFFFFF the folder renumbers (UIDs 1..n under a new UID
// validity), so UIDs never repeat within one UID validity. The message table is in
// ascending UID order whenever `sorted` is set; appends in UID order keep it set.
//
// Durability: records are written (and the store's header saved) before any map that
// names them, and "refmap.dat" is replaced in one step (written under a temporary name,
// synced, renamed), so a process killed at any moment leaves a map whose every message
// reads back whole. A save that fails leaves the map marked changed for the next save.
//
// Concurrency: two recursive locks per folder, the folder lock (tables, caches, store,
// names, the compaction's cursor into the table) and the link lock (the compaction copy
// and the damaged mark). Order: folder lock, then link lock, then the copy's folder lock;
// an operation repeated on the copy releases the folder lock first, and Expunge releases
// the link lock before it takes the folder lock (folder_lock_order.h checks this in debug
// builds). A fetched record is pinned in the store's cache until the caller gives it back
// (ReleaseMessage or GetNextPart); callers give back every record before the folder is
// closed.
//
// Results: 0; -3 no such message, number outside 1..count, record not loadable, end of a
// message's records; -5 record store already open, not openable or full, or a save-now
// change that could not be saved (nothing is then added); -8 bad argument.
#ifndef SHARED_STORES_FOLDERS_MAIL_FOLDER_H
#define SHARED_STORES_FOLDERS_MAIL_FOLDER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/str.h"
#include "shared/storage/records/record_stores.h"
#include "shared/stores/folders/data_acl.h"
#include "shared/stores/folders/folder_lock_order.h"

class CCompressedStr;
class CEmail;
class CEmailStore;
class CThread;
struct CFolderRepairMap;

inline constexpr char kFolderMapFileName[] = "refmap.dat";
inline constexpr char kFolderRemapFileName[] = "uidvalid.dat";
inline constexpr char kFolderRemapMarker[] = "UIDREMAP";
inline constexpr char kFolderCompactSuffix[] = "compact";
inline constexpr char kFolderRepairSuffix[] = "repair";
inline constexpr char kFolderBackupSuffix[] = "backup";
// Repair passes each message through a file of this store, under the program folder.
inline constexpr char kFolderRepairTempFolder[] = "temp/repair/";
inline constexpr char kFolderRepairStorePrefix[] = "Repair";

inline constexpr int32_t kFolderOk = 0;
inline constexpr int32_t kFolderNotFound = -3;
inline constexpr int32_t kFolderStoreUnavailable = -5;
inline constexpr int32_t kFolderBadArgument = -8;

inline constexpr uint8_t kFlagSeen = 0x01;
inline constexpr uint8_t kFlagRecent = 0x02;
inline constexpr uint8_t kFlagDeleted = 0x04;
inline constexpr uint8_t kFlagAnswered = 0x08;
inline constexpr uint8_t kFlagDraft = 0x10;
inline constexpr uint8_t kFlagFlagged = 0x20;
inline constexpr uint8_t kFlagCopiedWithUID = 0x40;

inline constexpr uint32_t kInfoAttachment = 0x01;
inline constexpr uint32_t kInfoLowImportance = 0x02;
inline constexpr uint32_t kInfoHighImportance = 0x04;
inline constexpr uint32_t kInfoPersonal = 0x08;
inline constexpr uint32_t kInfoPrivate = 0x10;
inline constexpr uint32_t kInfoConfidential = 0x18;
inline constexpr uint32_t kInfoReply = 0x20;
inline constexpr uint32_t kInfoForward = 0x40;

inline constexpr uint32_t kFolderOptionCompress = 0x01;
inline constexpr int32_t kFolderMapVersion = 2;
inline constexpr uint32_t kFolderUIDMask = 0xFFFFFF;
// Text bytes of one record before compression.
inline constexpr int32_t kFolderRecordText = 0x1FFF8;
// Store uses after which the store's cache is merged and trimmed.
inline constexpr int32_t kFolderStoreUsesPerTrim = 33;

// One message of the map, as stored: four little-endian words.
struct CMailFolderEntry {
  uint32_t word = 0;  // UID (bits 0-23) and flag byte (bits 24-31)
  uint32_t recordId = 0;
  uint32_t size = 0;
  uint32_t info = 0;

  uint32_t GetUID() const { return word & kFolderUIDMask; }
  uint8_t GetFlags() const { return static_cast<uint8_t>(word >> 24); }
  void SetFlags(uint8_t flags) { word = (word & kFolderUIDMask) | (uint32_t{flags} << 24); }
};

// The name, a dot, the display name and a dot, made safe for one file name.
void BuildDottedName(const char* name, const char* displayName, CStr& out);

// Debug entry: opens the folder at a path as "Debug Folder", loads its map, closes it.
void TestMailFolder(const char* path);

class CMailFolder {
 public:
  CMailFolder();
  ~CMailFolder();
  CMailFolder(const CMailFolder&) = delete;
  CMailFolder& operator=(const CMailFolder&) = delete;

  // --- Life cycle and files (mail_folder.cpp) -------------------------------------------
  // With create, a missing directory is made (0700) and the UID validity is now; an
  // existing directory gives the UID validity its creation time. No file is read.
  // 0, or -7 when the directory cannot be made.
  int32_t Open(const char* path, const char* displayName, bool subscribed, bool create, uint32_t options);
  void SetName(const char* displayName);
  const char* GetName() const { return displayName.GetTextOrEmpty(); }
  const char* GetPath() const { return path.GetTextOrEmpty(); }
  void LoadMap();
  // True when nothing needed writing or everything was written.
  bool SaveMap();
  bool SaveAll();
  void Close();
  void CloseUnlocked();
  // Frees both tables and the record store; 1 (nothing freed) while a compaction copy
  // exists, else 0.
  int32_t ReleaseTables();
  int32_t OpenRecordStore();
  CDataACL* GetACL();
  void SortByUID();
  void SetNextUID(uint32_t uid);
  // Message i of the table becomes UID i; the next UID n + 2; the UID validity + 1.
  void RenumberUIDs();
  // Asks for a renumbering at the next map load ("uidvalid.dat"); false when the file
  // cannot be written.
  bool WriteUIDRemapMarker();
  bool IsSubscribed();
  void SetSubscribed(bool on);
  int64_t GetMemoryUsage();
  uint32_t GetUIDValidity();
  uint32_t GetNextUID();
  int32_t GetMapVersion();
  uint32_t GetOptions() const { return options; }
  int64_t GetLastChangeTime() const { return lastChange; }
  bool IsDamaged();

  // The compaction copy: while it exists every flag change and removal is repeated on
  // it (by UID). Setting one puts the copy's locks behind this folder's in the order.
  void SetCompactionCopy(std::unique_ptr<CMailFolder> copy);
  bool HasLinkedFolder();
  // Saves, closes and drops the copy (Expunge and a UID renumbering cancel a compaction).
  void DiscardCompactionCopy();
  CMailFolder* GetCompactionCopy() { return compactionCopy.get(); }
  int32_t compactionCursor = 0;  // messages copied so far; under the folder lock

  // --- Lookups (mail_folder_lookups.cpp) ------------------------------------------------
  int32_t GetCount();
  int32_t GetCountUnlocked();
  uint32_t GetUID(int32_t number);
  uint32_t GetUIDLocked(int32_t number);
  uint32_t GetMaxUID();
  int32_t FindNumberByUID(uint32_t uid);
  int32_t FindNumberByUIDLocked(uint32_t uid);
  int32_t FindFirstNumberAtOrAboveUID(uint32_t uid);
  int32_t GetSize(int32_t number, uint32_t& size);
  int32_t GetFlags(int32_t number, uint8_t& flags);
  int32_t GetInfo(int32_t number, uint32_t& info);
  int32_t GetSizeByUID(uint32_t uid, uint32_t& size);
  int32_t GetFlagsByUID(uint32_t uid, uint8_t& flags);
  int32_t GetInfoByUID(uint32_t uid, uint32_t& info);
  int32_t CountWithFlag(uint8_t flags);
  int32_t CountFlagged(uint8_t flags);
  int32_t CountWithoutFlag(uint8_t flags);
  int32_t CountRecent();
  int32_t CountUndeleted();
  int64_t GetUndeletedSize();
  int64_t GetTotalSize();
  // The number of messages without the seen flag; first = the first of them (0: none).
  int32_t FirstUnseenNumber(int32_t& first);
  int32_t FirstWithoutFlag(uint8_t flags, int32_t& first);
  // Writes the UID (or number) of each message, at most capacity values; the count
  // written, or -8 for no array or a capacity below 1.
  int32_t ListAll(bool useUIDs, int32_t capacity, uint32_t* values);
  int32_t ListUnseen(bool useUIDs, int32_t capacity, uint32_t* values);
  bool NeedsCompaction();

  // --- Flags and info (mail_folder_flags.cpp) -------------------------------------------
  int32_t MarkSeenByUID(uint32_t uid);
  int32_t MarkDeletedByUID(uint32_t uid);
  int32_t UndeleteByUID(uint32_t uid);
  int32_t SetFlagBitsByUID(uint32_t uid, uint8_t flags);
  int32_t ClearFlagBitsByUID(uint32_t uid, uint8_t flags);
  int32_t AddFlagsByUID(uint32_t uid, uint8_t flags);
  int32_t RemoveFlagsByUID(uint32_t uid, uint8_t flags);
  int32_t AddFlagsByNumber(int32_t number, uint8_t flags);
  int32_t RemoveFlagsByNumber(int32_t number, uint8_t flags);
  int32_t SetFlagsByUID(uint32_t uid, uint8_t flags);
  int32_t SetFlags(int32_t number, uint8_t flags);
  int32_t SetInfoByUID(uint32_t uid, uint32_t info);
  void ClearRecentFlags();
  void UndeleteAll();

  // --- Adding, copying, removing (mail_folder_messages.cpp) -----------------------------
  int32_t AddEmail(int64_t time, CEmail* email, uint8_t flags, bool saveNow, bool notRecent);
  int32_t AddEmailSimple(CEmail* email, uint8_t flags, bool saveNow, bool notRecent);
  int32_t CopyMessageTo(uint32_t uid, CMailFolder* target, bool saveNow, bool keepUID);
  int32_t CopyMessageToLocked(uint32_t uid, CMailFolder* target, bool saveNow, bool keepUID);
  int32_t InsertCopiedMessage(CMailFolder* source, CMailFolderMessage* first, uint32_t flagsOrWord,
                              uint32_t size, bool saveNow, uint32_t info, bool keepUID);
  int32_t AddMessageEntry(const CMailFolderEntry& entry);
  int32_t RemoveByUID(uint32_t uid);
  int32_t RemoveByNumber(int32_t number);
  void RemoveEntryAt(int32_t position);
  // With numbers given, *numbers receives a new array of the EXPUNGE numbers (the
  // caller owns it) and *count their count.
  int32_t Expunge(int32_t* count, std::unique_ptr<uint32_t[]>* numbers);

  // --- Message text (mail_folder_text.cpp) ----------------------------------------------
  int32_t GetMessageByNumber(int32_t number, CMailFolderMessage*& record);
  int32_t GetMessageByUID(uint32_t uid, CMailFolderMessage*& record);
  int32_t FetchMessage(uint32_t uid, CMailFolderMessage*& record);
  int32_t FetchMessageUnlocked(uint32_t uid, CMailFolderMessage*& record);
  int32_t GetNextPart(CMailFolderMessage* first, CMailFolderMessage*& part);
  void ReleaseMessage(CMailFolderMessage* record);
  // The message as an e-mail: in an e-mail store as "<dotted name><number>" (an e-mail
  // of that name already there is returned), else in memory. With a content-type prefix
  // only the records up to the first text part of that type are read. Its header blocks
  // are split into at most headerFields fields each (negative: all; see
  // CMimeEntity::BoundHeaderFields).
  std::unique_ptr<CEmail> LoadEmail(CEmailStore* store, const char* name, int32_t number,
                                    CMailFolderMessage* first, const char* contentTypePrefix,
                                    int32_t headerFields = -1);

  // --- Maintenance ------------------------------------------------------------------------
  // Copies the live messages into "<dir>compact" while the folder stays in use, then
  // exchanges the directories. Runs when NeedsCompaction or force; with a thread it
  // pauses 10 ms + 1 ms per KiB after each message and stops when the thread is asked
  // to. The bytes of the messages copied; 0 when nothing was done, the folder was
  // empty, or the run was interrupted (stop, Expunge, a failed write) and left the
  // folder as it was.
  int64_t Compact(CThread* thread, bool force);
  // Rebuilds the folder from the records its store still holds, one message at a time
  // through the temporary store "temp/repair/". With a readable map, removed messages
  // stay removed and known ones keep UID and flags; otherwise UIDs start again at 1
  // under a new UID validity and every message is recent. The number of messages in
  // the rebuilt folder, or -5 when the store cannot be opened or the result not saved.
  int32_t Repair();
  // Writes every message out: as "<directory>[<name>_]<number>.eml", or (not asEml) as
  // store files in "<directory><display name>/" unless that exists already. Each
  // component of a display name is made safe for a file name; "." and ".." are refused
  // (-8). The number of messages written.
  int32_t ExportMessages(const char* directory, bool prefixWithName, bool asEml);

  // Read-only views for maintenance and tests.
  const std::vector<CMailFolderEntry>& GetRemovedEntries() const { return removedEntries; }

 private:
  bool IsLoaded() const { return tableLoaded; }
  void LoadMapUnlocked();
  bool SaveMapUnlocked();
  void MarkChanged();
  int32_t IndexOfUID(uint32_t uid);  // table position, or -1
  bool ValidNumber(int32_t number) const {
    return number >= 1 && number <= static_cast<int32_t>(entries.size());
  }
  // Under the folder lock: ORs, clears or replaces the flag byte of a UID.
  int32_t ChangeFlagsUnlocked(uint32_t uid, uint8_t orBits, uint8_t clearBits, bool replace, uint8_t value);
  // After the folder lock is released: runs the change on the compaction copy.
  template <class Change>
  void RepeatOnCopy(Change change);
  int32_t OpenRecordStoreUnlocked();
  CMailFolderMessage* LoadRecord(uint64_t position, bool countUse);
  void CountStoreUse();
  // Renumbers first when the next UID would leave 24 bits.
  void EnsureUIDRoom();
  // Stores one record of text; its position, or 0 when the store took none.
  // compressed: the text is a compressed form already (copied as stored).
  uint64_t StoreRecord(const char* name, uint32_t time, CCompressedStr& text, bool compressed, bool moreFollows);
  int32_t FinishSaveNow(size_t entryIndex, uint32_t nextUIDBefore);
  void ClearCaches() {
    undeletedCount = -1;
    undeletedSize = -1;
  }
  int LockLevel(int base) const { return base + lockDepth; }
  // "<dir>" + word: a sibling of the folder directory (no trailing '/').
  std::string SiblingPath(const char* word) const;
  // Under the folder lock: an empty folder gives its files up (keeping next UID and
  // UID validity).
  void EmptyFolderFilesUnlocked();
  // Under both locks: copies one message into the compaction copy (false when it could
  // not be written), and the messages the cursor missed.
  bool CopyForCompactionUnlocked(const CMailFolderEntry& entry, int64_t& total);
  bool CopyMissedUnlocked(int64_t& total);
  // Under both locks: the copy takes the folder's current flags and info, loses what
  // left the folder, and gets the ACL and the UID validity. False when it cannot be
  // saved.
  bool FinishCopyUnlocked(CMailFolder& copy);
  // Under the folder lock: saves and frees everything, so the next operation loads the
  // directory that is then in place.
  void CloseForExchangeUnlocked();
  // Moves `replacement` into the folder's place through "<dir>backup"; false leaves the
  // folder as it was and deletes the replacement.
  bool ExchangeDirectory(const std::string& replacement, int32_t waitAfterBackupMs, int32_t extraTries);
  // The text of every record of a message into a new private file.
  bool WriteEmlFile(const std::string& file, CMailFolderMessage* first);
  // Repair's walk over the store into the target folder; the messages added.
  int32_t RepairInto(CMailFolder& target, CEmailStore& temporary, const CFolderRepairMap& known);
  // The next record start after a position (scanning for the record marker), or 0.
  uint64_t NextRecordStart(uint64_t after);
  // The position of the last readable record of a message's chain.
  uint64_t LastRecordOfChain(CMailFolderMessage* first);

  CStr displayName;
  CStr path;  // with a trailing '/'
  uint32_t options = kFolderOptionCompress;
  bool subscribed = false;
  uint32_t uidValidity = 0;
  uint32_t nextUID = 1;
  int32_t mapVersion = kFolderMapVersion;
  bool tableLoaded = false;
  std::vector<CMailFolderEntry> entries;
  bool sorted = false;
  std::vector<CMailFolderEntry> removedEntries;
  bool changed = false;
  int32_t undeletedCount = -1;
  int64_t undeletedSize = -1;
  std::unique_ptr<CMailFolderMessageStore> store;
  int32_t storeUses = 0;
  int32_t pinnedRecords = 0;  // records handed out and not given back: the store stays
  std::unique_ptr<CDataACL> acl;
  std::unique_ptr<CMailFolder> compactionCopy;
  bool damaged = false;
  int64_t lastChange = 0;
  int lockDepth = 0;  // kCopyLockLevels for a compaction copy
  std::recursive_mutex folderLock;
  std::recursive_mutex linkLock;
};

// Runs a change on the compaction copy, when there is one, under the link lock; the
// caller has released the folder lock.
template <class Change>
void CMailFolder::RepeatOnCopy(Change change) {
  CFolderLockGuard link(linkLock, LockLevel(kLinkLockLevel));
  if (compactionCopy) change(*compactionCopy);
}

#endif  // SHARED_STORES_FOLDERS_MAIL_FOLDER_H
