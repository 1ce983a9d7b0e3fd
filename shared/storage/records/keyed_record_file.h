// CKeyedRecordFile<T>: an entry store whose records are found by a 32-bit key through a
// B-tree of its own (order 683) beside the store's files: "<name>idx.bih" and
// "<name>nodeidx%04x.bix" for the B-tree, "<name>data.bih" and
// "<name>entrydata%04x.bid" for the entries. The B-tree maps each key to the position of
// its record.
//
// Interface: Open(folder, name, blockSize, capacity, marker, cacheEntries, cacheBytes,
// prealloc); GetByKey(key) -> the record of a key, through the store's cache (null for
// key 0 or an unknown key); StoreWithKey(entry, key) -> the record's position (0 when
// the store is full); Flush (the B-tree, then the store); GetIndex; and everything of
// CEntryStore<T>.
//
// Keys are never removed (the B-tree keeps no deletions); a key stored again points at
// its newest record.
#ifndef SHARED_STORAGE_RECORDS_KEYED_RECORD_FILE_H
#define SHARED_STORAGE_RECORDS_KEYED_RECORD_FILE_H

#include <cstdint>

#include "shared/storage/records/btree_index.h"
#include "shared/storage/records/entry_store.h"

inline constexpr uint32_t kKeyedRecordKeyBits = 32;
inline constexpr uint32_t kKeyedRecordIndexOrder = 683;

template <class T>
class CKeyedRecordFile : public CEntryStore<T> {
 public:
  // The B-tree's result when it cannot be opened (the store then stays closed), else the
  // store's Open result.
  int32_t Open(const char* folderPath, const char* storeName, uint32_t blockSize,
               uint64_t capacity, uint32_t marker, uint32_t cacheEntries, uint32_t cacheBytes,
               uint32_t prealloc) {
    const int32_t indexResult =
        index.Open(folderPath, storeName, kKeyedRecordKeyBits, kKeyedRecordIndexOrder);
    if (indexResult != 0) return indexResult;
    return CEntryStore<T>::Open(folderPath, storeName, blockSize, capacity, marker, cacheEntries,
                                cacheBytes, prealloc, false);
  }

  T* GetByKey(uint32_t key) {
    if (key == 0) return nullptr;
    const uint64_t position = index.Find(key);
    return position != 0 ? this->GetEntry(position, false) : nullptr;
  }

  uint64_t StoreWithKey(T*& entry, uint32_t key) {
    const uint64_t position = this->StoreEntry(entry, false, true, false);
    if (position == 0) return 0;
    if (index.Find(key) != 0) {
      index.Update(key, position);
    } else {
      index.Insert(key, position);
    }
    return position;
  }

  bool Flush() override {
    const bool indexWritten = index.Flush();
    return CEntryStore<T>::Flush() && indexWritten;
  }

  CBTreeIndex& GetIndex() { return index; }

 private:
  CBTreeIndex index;
};

#endif  // SHARED_STORAGE_RECORDS_KEYED_RECORD_FILE_H
