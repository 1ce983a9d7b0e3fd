// CLinkTable: allocation, relocation, merging and splitting of link lists, and fl.dat.
#include "shared/storage/records/link_table.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "shared/platform/file_system.h"

// Gives link lists their places in the entry store and reuses the places they leave. StoreList and
// Relocate first ask AllocateSpace for a freed place and fall back on a new one from the store;
// FreeSpace records what a moved list leaves behind. Whether the free table file could be opened
// decides where freed places are kept, and that mode holds until the free table is opened again.
// `firstUnsaved` links the changes in memory to the file: records before it are already written. A
// caller must note a list's capacity, footprint and blocks before growing it, because Relocate
// needs the old values.
CLinkTable::CLinkTable() {
  cache.EnablePool(true);
  sharedCache.EnablePool(true);
}

CLinkTable::~CLinkTable() {
  // The lists first (a relocation frees places), then the places, then the store's own
  // destructor flushes what is left.
  CEntryStore::Flush();
  SaveFreeTable(firstUnsaved);
  freeTableFile.Close();
}

int32_t CLinkTable::Open(const char* folderPath, const char* tableName, uint64_t tableCapacity,
                         uint32_t marker, uint32_t cacheEntries, uint32_t cacheBytes) {
  const std::string storeName = std::string(tableName != nullptr ? tableName : "") + "lt";
  int32_t result = CEntryStore::Open(folderPath, storeName.c_str(), kLinkTableBlockRequest, tableCapacity,
                                     marker, cacheEntries, cacheBytes, kLinkTablePrealloc, false);
  cache.Init(this, true, cacheEntries, cacheBytes);
  // Runs after the store's Open because it checks recorded positions against the store's capacity
  // and may create the store's free list.
  OpenFreeTable(folderPath, tableName);
  return result;
}

void CLinkTable::OpenFreeTable(const char* folderPath, const char* tableName) {
  freeTablePath = std::string(folderPath != nullptr ? folderPath : ".") + "/" +
                  (tableName != nullptr ? tableName : "") + "fl.dat";
  FileStatus status;
  const int64_t size = FsStat(freeTablePath.c_str(), &status) == FsError::kNone ? status.size : 0;
  if (!freeTableFile.Open(freeTablePath.c_str(), "rb+")) {
    freeTableMode = false;
    CreateFreeList();
    return;
  }
  freeTableMode = true;
  freeTable.RemoveAll();
  // Only whole records count: a file of 37 bytes gives 2, and its last 5 bytes are ignored.
  const int64_t wanted = size / static_cast<int64_t>(kFreeRecordBytes);
  uint8_t bytes[kFreeRecordBytes];
  int64_t read = 0;
  while (read < wanted && std::fread(bytes, 1, kFreeRecordBytes, freeTableFile.GetFile()) == kFreeRecordBytes) {
    FreeRecord record = DecodeFreeRecord(bytes);
    record.size &= 0xFFFF;
    read++;
    if (record.size == 0 || record.position == 0 || record.position >= capacity) continue;  // no place
    freeTable.SetAt(-1, record);
    largestFreed = std::max(largestFreed, record.size);
  }
  // Reached when the file yields fewer whole records than its size promised. Opening with "wb+"
  // empties it, and "rb+" then makes it ready for the next save.
  if (read < wanted) {
    freeTableFile.Open(freeTablePath.c_str(), "wb+");
    freeTableFile.Close();
    freeTableFile.Open(freeTablePath.c_str(), "rb+");
    firstUnsaved = 0;  // the records kept in memory are written at the next save
  } else {
    firstUnsaved = static_cast<uint32_t>(freeTable.count);
    // With 2 records read and 1 kept, indexes in memory no longer match those in the file, so the
    // next save starts from 0.
    if (read != freeTable.count) firstUnsaved = 0;  // dropped records: rewrite
  }
}

CLinkList* CLinkTable::NewList() {
  CLinkList* list = cache.NewEntry();
  list->table = this;
  return list;
}

int32_t CLinkTable::GetList(uint64_t position, CLinkList*& list) {
  list = nullptr;
  if (position == 0) return -1;
  // Only the low 36 bits address a list; higher bits in the given value are dropped.
  list = GetEntryShared(position & kLinkPositionMask);
  if (list == nullptr) return -1;
  list->table = this;
  return 0;
}

int32_t CLinkTable::LoadList(uint64_t position, CLinkList*& list) {
  list = nullptr;
  if (position == 0) return -1;
  list = GetEntry(position & kLinkPositionMask, false);
  if (list == nullptr) return -1;
  list->table = this;
  return 0;
}

// Returns a reusable position, or 0 when the caller must get a new one. The list's
// allocatedBlocks, and in free-table mode its capacity, may change, so read them again afterwards.
uint64_t CLinkTable::AllocateSpace(CLinkList* list) {
  const uint32_t wanted = list->capacity;
  if (!freeTableMode) {
    const uint32_t need = BlocksFor(12 + 8 * wanted);
    // A list that grew within its allocated blocks stays where it is; Relocate sees the same
    // position and frees nothing.
    if (list->position != 0 && list->allocatedBlocks >= need) return list->position;
    if (!freeList) return 0;
    uint64_t taken = 0;
    uint32_t size = need;
    if (!freeList->Take(taken, size)) return 0;
    list->allocatedBlocks = size;
    return taken;
  }
  // A quick way out only: largestFreed is not lowered when a place is taken, so the scan can still
  // find nothing.
  if (largestFreed < wanted) return 0;
  int32_t chosen = -1;
  for (int32_t i = freeTable.count - 1; i >= 0; i--) {
    const uint32_t placeCapacity = freeTable.items[i].size & 0xFFFF;
    if (placeCapacity == wanted) {
      chosen = i;
      break;
    }
    // For 7 links and places of 10, 6 and 8, the scan from the end picks 8 and then replaces it
    // with 10. An exact match ends the scan at once.
    if (placeCapacity > wanted) chosen = i;  // the lowest index with room wins
  }
  if (chosen < 0) return 0;
  const FreeRecord place = freeTable.RemoveAt(chosen);
  // The list takes over the whole capacity of the place, so no room is lost when it is freed
  // later. Reserve must follow, because Write refuses an array shorter than the capacity.
  list->capacity = place.size & 0xFFFF;
  list->Reserve(list->capacity);
  list->allocatedBlocks = BlocksFor(list->StoredSize());
  list->dirty = 1;
  SaveFreeTable(static_cast<uint32_t>(chosen));
  return place.position;
}

// The free table records the capacity and ignores `blocks`; the free list does the opposite.
// Position 0 means the list had no place, so nothing is recorded.
void CLinkTable::FreeSpace(uint32_t freedCapacity, uint64_t position, uint32_t blocks) {
  largestFreed = std::max<uint32_t>(largestFreed, static_cast<uint16_t>(freedCapacity));
  if (position == 0) return;
  if (freeTableMode) {
    FreeRecord record;
    record.size = freedCapacity & 0xFFFF;
    record.position = position;
    freeTable.SetAt(-1, record);
  } else if (freeList) {
    freeList->Add(position, blocks);
  }
}

void CLinkTable::DeleteList(CLinkList*& list) {
  if (list == nullptr) return;
  // In free-table mode the store has no free list, so the place is recorded here.
  if (freeTableMode) FreeSpace(list->capacity, list->position, list->allocatedBlocks);
  DeleteEntry(list);
}

bool CLinkTable::SaveFreeTable(uint32_t from) {
  if (!freeTableMode) return true;
  const uint32_t count = static_cast<uint32_t>(freeTable.count);
  // A failed save leaves firstUnsaved at this lowered value, so the next save writes the same
  // records again.
  firstUnsaved = std::min(firstUnsaved, from);
  if (firstUnsaved > count) firstUnsaved = count;
  FILE* stream = freeTableFile.GetFile();
  if (stream == nullptr && freeTableFile.Open(freeTablePath.c_str(), "rb+")) stream = freeTableFile.GetFile();
  if (stream == nullptr) return false;
  const std::string tail = EncodeFreeRecords(freeTable, static_cast<int32_t>(firstUnsaved));
  // After removing index 4 of 12, records 4 to 10 are written at byte 64 and the file is cut to
  // 176 bytes. If the last record was removed, the tail is empty and only the cut matters.
  const bool written = FsStreamSeek(stream, int64_t{firstUnsaved} * int64_t{kFreeRecordBytes}, SEEK_SET) &&
                       std::fwrite(tail.data(), 1, tail.size(), stream) == tail.size() &&
                       FsStreamTruncate(stream, int64_t{count} * int64_t{kFreeRecordBytes});
  if (!written) return false;
  firstUnsaved = count;
  return true;
}

uint64_t CLinkTable::StoreList(CLinkList* list, bool sort) {
  list->dirty = 1;
  const uint64_t oldPosition = list->position;
  const uint64_t position = AllocateSpace(list);
  list->mergedInto = 0;
  if (position == 0) {
    CLinkList* stored = list;
    return StoreEntry(stored, false, true, sort);
  }
  list->TakePosition(position);
  cache.Add(list, sort);
  // A list that already had a position was counted before.
  if (oldPosition == 0) entryCount++;
  return position;
}

uint64_t CLinkTable::Relocate(CLinkList* list, uint32_t oldCapacity, uint32_t oldFootprint,
                              uint32_t oldBlocks, bool sort) {
  const uint64_t oldPosition = list->position;
  uint64_t place = AllocateSpace(list);
  if (place == 0) place = AllocatePosition(list);
  // Measured after allocation, since a larger freed place can raise the footprint again. Growing
  // from 6 to 18 allocated slots adds 96 bytes.
  cache.AddBytes(int64_t{list->Footprint()} - int64_t{oldFootprint});
  if (place != 0) SetPosition(place, list, sort);
  if (place != oldPosition) FreeSpace(oldCapacity, oldPosition, oldBlocks);
  return place;
}

// Moves links from the front of `source` into `target`, up to 282. When the target is full and the
// source is not left with a remainder, the source is chained in front of it through `next`; -3
// means the target was full from the start. On kLinkListGrew the caller still has to relocate the
// target.
int32_t CLinkTable::MergeLists(CLinkList* target, CLinkList* source) {
  source->useCount += source->count;
  if (target->capacity == kLinkListLimit && target->count == kLinkListLimit) {
    target->useCount = 0;
    source->next = target->position;
    source->mergedInto = 0;
    source->dirty = target->dirty = 1;
    return -3;
  }
  uint32_t added = 0;
  const int32_t result =
      target->AddMany(source->count, source->links.get(), added, kLinkTableInitialCapacity, false);
  if (result == kLinkListFull) {
    source->DropFirst(added);
    // Links that did not fit stay in the source, which therefore does not count as merged.
    source->mergedInto = 0;
    target->useCount = 0;
  } else if (result == kLinkListGrew) {
    target->useCount += added;
    source->DropFirst(added);
  } else {
    source->DropFirst(added);
    if (target->capacity == kLinkListLimit && target->count == kLinkListLimit) {
      target->useCount = 0;
      source->next = target->position;
      source->dirty = 1;
      source->mergedInto = 0;
    } else {
      target->useCount += added;
      source->mergedInto = target->position;
    }
  }
  return result;
}

uint64_t CLinkTable::SplitLongList(CLinkList* list, bool& notFull) {
  uint64_t chain = list->next;
  // Each block must be stored before the next is made, because its position becomes the next one's
  // `next`. The oldest links end up deepest in the chain.
  while (list->count > kLinkListLimit) {
    CLinkList* block = NewList();
    block->next = chain;
    MergeLists(block, list);
    chain = StoreList(block, false);
  }
  list->next = chain;
  list->Shrink(kLinkListLimit);
  const uint64_t position = StoreList(list, false);
  // A list of 564 links leaves exactly 282 here and gives false; one of 600 leaves 36 and gives
  // true.
  notFull = !(list->count == kLinkListLimit && list->capacity == kLinkListLimit);
  return position;
}

void CLinkTable::SortPrimaryCache() {
  cache.MergePending(false);
  cache.ResortByPosition();
}

void CLinkTable::Walk() {
  CLinkList* list = nextPosition > 1 ? LoadEntry(1) : nullptr;
  while (list != nullptr) {
    // The next list is found from the current one, so the release has to wait.
    CLinkList* next = NextEntry(list);
    ReleaseEntry(list);
    list = next;
  }
}

void CLinkTable::DumpLinkList(CLinkList* list, bool withLinks) {
  std::string scratch;
  char text[160];
  // The limit of 1000 lists ends the walk even if a chain leads back to itself.
  for (uint32_t guard = 0; list != nullptr && guard < 1000; guard++) {
    std::snprintf(text, sizeof text, "LT[%ld]: (%ld/%ld) -> [%ld]\n\t", static_cast<long>(list->position),
                  static_cast<long>(list->count), static_cast<long>(list->capacity),
                  static_cast<long>(list->next));
    scratch += text;
    if (withLinks) {
      for (uint32_t i = 0; i < list->count; i++) {
        std::snprintf(text, sizeof text, "[T%luR%lu]",
                      static_cast<unsigned long>((list->links[i] >> 36) & 0x3FFF),
                      static_cast<unsigned long>(list->links[i] & 0xFFFF));
        scratch += text;
      }
    }
    list = list->next != 0 ? GetEntryShared(list->next) : nullptr;
  }
}

bool CLinkTable::Flush() {
  const bool listsWritten = CEntryStore::Flush();
  // The free table is saved even when writing the lists failed; with the operands swapped it would
  // be skipped.
  return SaveFreeTable(firstUnsaved) && listsWritten;
}

bool CLinkTable::Commit(int32_t mode, uint32_t limit) {
  const bool listsWritten = CEntryStore::Commit(mode, limit);
  return SaveFreeTable(firstUnsaved) && listsWritten;
}

void CLinkTable::Trim(uint32_t minUse, uint32_t n, bool halve) {
  CEntryStore::Trim(minUse, n, halve);
  SaveFreeTable(0);
}
