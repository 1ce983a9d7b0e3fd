// CFreeList: released block runs of an entry store and their file.
#include "shared/storage/records/free_list.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shared/platform/file_system.h"
#include "shared/storage/records/record_bytes.h"

namespace {

// Take counts up to this and then sorts and merges; records loaded by Open count as well, so a
// long list is merged sooner.
constexpr uint32_t kMergeEvery = 4097;

int CompareFreeRecordPositions(const FreeRecord* first, const FreeRecord* second) {
  return first->position < second->position ? -1 : first->position > second->position ? 1 : 0;
}

}  // namespace

CFreeRecordList::CFreeRecordList(int32_t initialCapacity) : CSlotArray(initialCapacity) {
  compare = &CompareFreeRecordPositions;
}

// A negative first counts as 0, and a first at or past the count gives an empty string, which Save
// gets when the last record was removed.
std::string EncodeFreeRecords(const CFreeRecordList& records, int32_t first) {
  std::string bytes;
  for (int32_t i = std::max(first, 0); i < records.count; i++) {
    uint8_t record[kFreeRecordBytes];
    PutLe32(record, records.items[i].size);
    PutLe32(record + 4, 0);
    PutLe64(record + 8, records.items[i].position);
    bytes.append(reinterpret_cast<const char*>(record), kFreeRecordBytes);
  }
  return bytes;
}

FreeRecord DecodeFreeRecord(const uint8_t* bytes) {
  FreeRecord record;
  record.size = GetLe32(bytes);
  record.position = GetLe64(bytes + 8);
  return record;
}

CFreeList::CFreeList() = default;

void CFreeList::Open(const char* folder, const char* name) {
  path = std::string(folder != nullptr ? folder : ".") + "/" + (name != nullptr ? name : "") + "free.dat";
  records.RemoveAll();
  if (!file.Open(path.c_str(), "rb+")) {
    file.Open(path.c_str(), "wb+");
    file.Close();
    file.Open(path.c_str(), "rb+");
    changed = false;
    return;
  }
  uint8_t countBytes[4];
  if (std::fread(countBytes, 1, 4, file.GetFile()) == 4) {
    const uint32_t count = GetLe32(countBytes);
    uint8_t bytes[kFreeRecordBytes];
    for (uint32_t i = 0; i < count && std::fread(bytes, 1, kFreeRecordBytes, file.GetFile()) == kFreeRecordBytes; i++) {
      FreeRecord record = DecodeFreeRecord(bytes);
      if (record.size == 0 || record.position == 0) continue;
      records.SetAt(-1, record);
      largest = std::max(largest, record.size);
      opsSinceMerge++;
    }
  }
  changed = false;
  firstChanged = records.count;
}

// Keeps the lowest index touched since the last save. If 2 and then 4 change, it stays at 2, as
// Save writes everything from there on.
void CFreeList::MarkChanged(int32_t index) {
  if (!changed || index < firstChanged) firstChanged = std::max(index, 0);
  changed = true;
}

bool CFreeList::Save() {
  if (!changed) return true;
  FILE* stream = file.GetFile();
  if (stream == nullptr && file.Open(path.c_str(), "rb+")) stream = file.GetFile();
  if (stream == nullptr) return false;
  uint8_t countBytes[4];
  PutLe32(countBytes, static_cast<uint32_t>(records.count));
  const std::string tail = EncodeFreeRecords(records, firstChanged);
  // With 3 records and firstChanged 2 this is 4 + 2 * 16 = 36; one record is written there and the
  // file is cut to 52 bytes.
  const int64_t tailAt = 4 + int64_t{firstChanged} * int64_t{kFreeRecordBytes};
  bool written = FsStreamSeek(stream, 0, SEEK_SET) && std::fwrite(countBytes, 1, 4, stream) == 4 &&
                 FsStreamSeek(stream, tailAt, SEEK_SET) &&
                 std::fwrite(tail.data(), 1, tail.size(), stream) == tail.size() &&
                 FsStreamTruncate(stream, 4 + int64_t{records.count} * int64_t{kFreeRecordBytes});
  // The early return leaves changed and firstChanged alone, so the next Save tries the same range
  // again.
  if (!written) return false;
  changed = false;
  firstChanged = records.count;
  return true;
}

void CFreeList::SortAndMerge() {
  records.sorted = 0;
  records.Sort();
  for (int32_t i = 0; i + 1 < records.count;) {
    FreeRecord& run = records.items[i];
    const FreeRecord& next = records.items[i + 1];
    // The index stays put after a merge, so one run can absorb several neighbours: 2 blocks at 10,
    // 3 at 12 and 1 at 15 end up as 6 at 10.
    if (run.position + run.size == next.position && run.size < mergeLimit) {
      run.size += next.size;
      records.RemoveAt(i + 1);
    } else {
      i++;
    }
  }
  MarkChanged(0);
}

// On entry size is the number of blocks wanted, on success the number handed out. Both arguments
// stay untouched when 0 is returned.
int32_t CFreeList::Take(uint64_t& position, uint32_t& size) {
  const uint32_t needed = size;
  if (largest < needed || records.count == 0) return 0;
  if (opsSinceMerge < kMergeEvery) {
    opsSinceMerge++;
  } else {
    opsSinceMerge = 0;
    SortAndMerge();
  }
  int32_t chosen = -1;
  for (int32_t i = 0; i < records.count; i++) {
    if (records.items[i].size == needed) {
      chosen = i;
      break;
    }
  }
  if (chosen < 0) {
    for (int32_t i = records.count - 1; i >= 0; i--) {
      if (records.items[i].size > needed) {
        chosen = i;
        break;
      }
    }
  }
  if (chosen < 0) return 0;
  FreeRecord& run = records.items[chosen];
  position = run.position;
  if (run.size > needed) {
    // A run of 5 from 20, asked for 2, hands out 20 and 21 and keeps 3 from 22.
    run.position += needed;
    run.size -= needed;
    size = needed;
  } else {
    size = run.size;
    records.RemoveAt(chosen);
  }
  // After a removal the later records have moved down one, so everything from chosen on differs
  // from the file.
  MarkChanged(chosen);
  Save();
  return 1;
}

void CFreeList::Add(uint64_t position, uint32_t size) {
  if (position == 0 || size == 0) return;
  largest = std::max(largest, size);
  if (records.count > 0) {
    FreeRecord& last = records.items[records.count - 1];
    // Only the end of the last run is tried: after 2 blocks at 10, adding 12 extends it, while
    // adding 8 makes a new record that waits for SortAndMerge. The 64-bit sum keeps two large
    // sizes from wrapping below the limit.
    if (last.position + last.size == position && uint64_t{last.size} + size < mergeLimit) {
      last.size += size;
      largest = std::max(largest, last.size);
      MarkChanged(records.count - 1);
      return;
    }
  }
  FreeRecord record;
  record.size = size;
  record.position = position;
  if (records.SetAt(-1, record) >= 0) MarkChanged(records.count - 1);
}

// Matches only the first block of a run: with a run of 5 from 10, asking for 12 gives 0.
int32_t CFreeList::Contains(uint64_t position) const {
  for (int32_t i = 0; i < records.count; i++) {
    if (records.items[i].position == position) return 1;
  }
  return 0;
}
