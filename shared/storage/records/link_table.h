// CLinkTable: the entry store of link lists ("<folder>/<name>lt..." store files) with the
// allocation that lists need: a list that outgrew its place is moved and the old place
// recorded as free, either in the table's free table "<folder>/<name>fl.dat" (when that
// file exists) or in the store's free list "<folder>/<name>ltfree.dat".
//
// Interface: Open, OpenFreeTable, NewList, GetList, LoadList, StoreList, Relocate,
// MergeLists, SplitLongList, AllocateSpace, FreeSpace, DeleteList, SaveFreeTable,
// GetMemoryUse, SortPrimaryCache, Walk, DumpLinkList, NoteListCount/GetLargestListCount
// (the largest number of links its owner has reported for one list, since opening);
// Flush, Commit and Trim also save the free table.
//
// fl.dat: 16-byte records, no header (little-endian): u32 capacity in links (low 16 bits
// used), u32 reserved 0, u64 position of the freed place.
//
// Durability: a place taken from the free table is in use from then on, so fl.dat is
// rewritten at once (from the first changed record, the rest cut off) whenever a record
// is removed; freed places are saved at Flush, Trim and destruction. fl.dat therefore
// never lists a place that holds a live list, and after a restart no place is handed out
// twice.
#ifndef SHARED_STORAGE_RECORDS_LINK_TABLE_H
#define SHARED_STORAGE_RECORDS_LINK_TABLE_H

#include <algorithm>
#include <cstdint>
#include <string>

#include "shared/base/files/file_handles.h"
#include "shared/storage/records/entry_store.h"
#include "shared/storage/records/free_list.h"
#include "shared/storage/records/link_list.h"

inline constexpr uint32_t kLinkTableBlockRequest = 64;
inline constexpr uint32_t kLinkTablePrealloc = 0x800000;
inline constexpr uint16_t kLinkTableInitialCapacity = 6;
inline constexpr uint64_t kLinkPositionMask = 0xFFFFFFFFFULL;  // positions use 36 bits

class CLinkTable : public CEntryStore<CLinkList> {
 public:
  CLinkTable();
  ~CLinkTable() override;

  int32_t Open(const char* folderPath, const char* tableName, uint64_t tableCapacity, uint32_t marker,
               uint32_t cacheEntries, uint32_t cacheBytes);
  void OpenFreeTable(const char* folderPath, const char* tableName);
  CLinkList* NewEntry() override { return NewList(); }
  CLinkList* NewList();
  // 0, or -1 for position 0 or a list that cannot be read.
  int32_t GetList(uint64_t position, CLinkList*& list);
  int32_t LoadList(uint64_t position, CLinkList*& list);
  uint64_t StoreList(CLinkList* list, bool sort);
  uint64_t Relocate(CLinkList* list, uint32_t oldCapacity, uint32_t oldFootprint, uint32_t oldBlocks,
                    bool sort);
  int32_t MergeLists(CLinkList* target, CLinkList* source);
  uint64_t SplitLongList(CLinkList* list, bool& notFull);
  uint64_t AllocateSpace(CLinkList* list);
  void FreeSpace(uint32_t freedCapacity, uint64_t position, uint32_t blocks);
  // Gives the place of a stored list back (free table or free list) and drops the list
  // from the primary cache; the pointer is cleared.
  void DeleteList(CLinkList*& list);
  // Writes the free table from record `from` (or the first unsaved one) to its end and
  // cuts the file there; false when it could not be written.
  bool SaveFreeTable(uint32_t from);
  uint64_t GetMemoryUse() { return 16 * uint64_t(freeTable.count) + cache.GetBytes(); }
  void SortPrimaryCache();
  void Walk();
  void DumpLinkList(CLinkList* list, bool withLinks);

  bool Flush() override;
  bool Commit(int32_t mode, uint32_t limit) override;
  void Trim(uint32_t minUse, uint32_t n, bool halve) override;

  void NoteListCount(uint32_t count) { largestListCount = std::max(largestListCount, count); }
  uint32_t GetLargestListCount() const { return largestListCount; }

  bool InFreeTableMode() const { return freeTableMode; }
  int32_t GetFreeTableCount() const { return freeTable.count; }
  uint16_t GetInitialCapacity() const { return initialCapacity; }

 private:
  std::string freeTablePath;
  uint32_t largestFreed = 0;
  uint32_t firstUnsaved = 0xFFFF;
  bool freeTableMode = false;
  CFreeRecordList freeTable{16};
  CFileHandle freeTableFile;
  uint16_t initialCapacity = kLinkTableInitialCapacity;
  uint32_t largestListCount = 0;
};

#endif  // SHARED_STORAGE_RECORDS_LINK_TABLE_H
