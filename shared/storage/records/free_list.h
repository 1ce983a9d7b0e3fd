// CFreeList: the runs of blocks an entry store has released, kept in "<folder>/<name>free.dat"
// (u32 record count, then 16-byte records: u32 size in blocks, u32 reserved 0, u64 first
// block; little-endian), and CFreeRecordList, the growable array of those records.
//
// Interface: Open, Save, Take (an exact run, else the front of the highest-indexed larger
// run), Add (merging with the last run when adjacent), Contains, SetMergeLimit; GetCount.
//
// Durability: a run handed out by Take must never be listed as free on disk, or a restart
// would hand the same blocks to a second entry. So Take saves the list at once (from the
// first record it changed, the rest of the file cut off); runs added by Add only waste
// space until saved, and are saved by the store's Flush, Trim and destruction. Records
// that cannot be runs (size 0 or position 0) are dropped when the file is read.
#ifndef SHARED_STORAGE_RECORDS_FREE_LIST_H
#define SHARED_STORAGE_RECORDS_FREE_LIST_H

#include <cstdint>
#include <string>

#include "shared/base/files/file_handles.h"
#include "shared/base/lists/slot_array.h"

struct FreeRecord {
  uint32_t size = 0;      // blocks in the run (link table: capacity in links)
  uint32_t reserved = 0;  // always 0
  uint64_t position = 0;  // first block of the run
};

inline constexpr size_t kFreeRecordBytes = 16;

class CFreeRecordList : public CSlotArray<FreeRecord, 0> {
 public:
  explicit CFreeRecordList(int32_t initialCapacity);
  int32_t SetAt(int32_t index, const FreeRecord& record) { return Store(index, record); }
};

// Encodes records [first, count) of a list into bytes, 16 each.
std::string EncodeFreeRecords(const CFreeRecordList& records, int32_t first);
FreeRecord DecodeFreeRecord(const uint8_t* bytes);

class CFreeList {
 public:
  CFreeList();
  virtual ~CFreeList() = default;

  void Open(const char* folder, const char* name);
  // Writes what changed; false when the file could not be written.
  bool Save();
  int32_t Take(uint64_t& position, uint32_t& size);
  void Add(uint64_t position, uint32_t size);
  int32_t Contains(uint64_t position) const;
  void SetMergeLimit(uint32_t blocks) { mergeLimit = blocks; }
  int32_t GetCount() const { return records.count; }
  const FreeRecord& GetRecord(int32_t index) const { return records.items[index]; }

 private:
  void MarkChanged(int32_t index);
  void SortAndMerge();

  bool changed = false;
  int32_t firstChanged = 0;  // the first record that differs from the file
  std::string path;
  CFileHandle file;
  uint32_t largest = 0;
  uint32_t opsSinceMerge = 0;
  uint32_t mergeLimit = 0x0FFFFFFF;
  CFreeRecordList records{16};
};

#endif  // SHARED_STORAGE_RECORDS_FREE_LIST_H
