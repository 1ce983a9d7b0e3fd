// CTermStoreBase: the keyed record file under the keyword index's term stores: a B-tree
// from 32-bit keys to the positions of term entries, and the entry store of the term
// entries (with its free list, so that the places of deleted terms are used again); both
// owned. Files in the folder, named after the store: "<name>idx.bih" and
// "<name>nodeidx%04x.bix" (B-tree), "<name>data.bih", "<name>entrydata%04x.bid" and
// "<name>free.dat" (entries).
//
// Interface: Open(folder, name, blockSize, capacityLow, capacityHigh, cacheEntries,
// cacheBytes, keyBits) -> 0, or the B-tree's or the entry store's open result (-5: a
// damaged header was rewritten, -12: a data file could not be made; the store is usable
// after both); the lookups FindKey, FindKeyReadOnly, GetEntryByKey,
// GetEntryByKeyReadOnly, GetEntryAt, GetEntryAtReadOnly (write side: the primary cache;
// read side: the shared cache) and GetEntryCount; NeedsFlush, Flush, Commit(mode, limit),
// GetSizeKB; IsOpen.
//
// The capacity is cut to what the B-tree's value field can address (2^(64 - keyBits) - 1
// blocks), so that no term is ever stored where its key could not find it.
#ifndef ARCHIVEINDEX_FULLTEXT_TERM_STORE_BASE_H
#define ARCHIVEINDEX_FULLTEXT_TERM_STORE_BASE_H

#include <cstdint>
#include <memory>

#include "archiveindex/fulltext/term_entry.h"
#include "shared/storage/records/btree_index.h"
#include "shared/storage/records/entry_store.h"

inline constexpr uint32_t kTermIndexOrder = 683;
inline constexpr uint32_t kTermStorePrealloc = 2097152;

class CTermStoreBase {
 public:
  CTermStoreBase() = default;
  virtual ~CTermStoreBase();
  CTermStoreBase(const CTermStoreBase&) = delete;
  CTermStoreBase& operator=(const CTermStoreBase&) = delete;

  virtual int32_t Open(const char* folder, const char* name, uint32_t blockSize, uint32_t capacityLow,
                       uint32_t capacityHigh, uint32_t cacheEntries, uint32_t cacheBytes, uint32_t keyBits);
  virtual uint64_t FindKey(uint32_t key);
  virtual uint64_t FindKeyReadOnly(uint32_t key);
  virtual CTermEntry* GetEntryByKey(uint32_t key);
  virtual CTermEntry* GetEntryByKeyReadOnly(uint32_t key);
  virtual CTermEntry* GetEntryAt(uint64_t position);
  virtual CTermEntry* GetEntryAtReadOnly(uint64_t position);
  virtual uint32_t GetEntryCount();
  virtual bool NeedsFlush();
  virtual bool Flush();
  // 0, or -1 when something could not be written.
  virtual int32_t Commit(int32_t mode, uint32_t limit);
  virtual int64_t GetSizeKB();

  bool IsOpen() const { return index != nullptr && entries != nullptr; }
  // The keys a term may have: 0 to GetKeyRange() - 1.
  uint32_t GetKeyRange() const { return keyRange; }
  CBTreeIndex* GetIndex() { return index.get(); }
  CEntryStore<CTermEntry>* GetEntries() { return entries.get(); }

 protected:
  std::unique_ptr<CBTreeIndex> index;
  std::unique_ptr<CEntryStore<CTermEntry>> entries;
  uint32_t keyRange = 0xFFFFFFFF;
};

#endif  // ARCHIVEINDEX_FULLTEXT_TERM_STORE_BASE_H
