// CTermStoreBase: opening the B-tree and the term entries, lookups, flush and commit.
#include "archiveindex/fulltext/term_store_base.h"

#include <algorithm>

// Joins a B-tree that maps keys to positions with the record file that holds the term entries. A
// lookup by key first gets a position from the index and then fetches the entry stored there.
// Position 0 means no entry, so an unknown key and a closed store both end in a null pointer
// without a separate check. When the store is destroyed or opened again, the entries go before the
// index.
CTermStoreBase::~CTermStoreBase() {
  // The entries first: their store's destructor writes what is still cached.
  entries.reset();
  index.reset();
}

int32_t CTermStoreBase::Open(const char* folder, const char* name, uint32_t blockSize, uint32_t capacityLow,
                             uint32_t capacityHigh, uint32_t cacheEntries, uint32_t cacheBytes, uint32_t keyBits) {
  entries.reset();
  index = std::make_unique<CBTreeIndex>();
  keyBits = std::clamp<uint32_t>(keyBits, 1, 32);
  // A 32-bit 1 cannot be shifted by 32, so the full width is handled apart; 10 key bits give 1023,
  // that is keys 0 to 1022.
  keyRange = keyBits >= 32 ? 0xFFFFFFFF : (uint32_t{1} << keyBits) - 1;
  const int32_t indexResult = index->Open(folder, name, keyBits, kTermIndexOrder);
  if (indexResult != 0) {
    index.reset();
    return indexResult;
  }
  uint64_t capacity = (uint64_t{capacityHigh} << 32) | capacityLow;
  // The clamp above keeps this shift between 32 and 63. With 32 key bits the limit is 4294967295
  // blocks, so a capacity of 4000000000 passes uncut.
  const uint64_t addressable = (uint64_t{1} << (64 - keyBits)) - 1;
  capacity = std::min(capacity, addressable);
  entries = std::make_unique<CEntryStore<CTermEntry>>();
  const int32_t result = entries->Open(folder, name, blockSize, capacity, 0, cacheEntries, cacheBytes,
                                       kTermStorePrealloc, false);
  entries->CreateFreeList();
  return result;
}

uint64_t CTermStoreBase::FindKey(uint32_t key) { return index ? index->Find(key) : 0; }

uint64_t CTermStoreBase::FindKeyReadOnly(uint32_t key) { return index ? index->FindReadOnly(key) : 0; }

CTermEntry* CTermStoreBase::GetEntryByKey(uint32_t key) { return GetEntryAt(FindKey(key)); }

CTermEntry* CTermStoreBase::GetEntryByKeyReadOnly(uint32_t key) { return GetEntryAtReadOnly(FindKeyReadOnly(key)); }

CTermEntry* CTermStoreBase::GetEntryAt(uint64_t position) {
  return entries && position != 0 ? entries->GetEntry(position, false) : nullptr;
}

CTermEntry* CTermStoreBase::GetEntryAtReadOnly(uint64_t position) {
  return entries && position != 0 ? entries->GetEntryShared(position) : nullptr;
}

uint32_t CTermStoreBase::GetEntryCount() { return entries ? entries->GetEntryCount() : 0; }

bool CTermStoreBase::NeedsFlush() {
  return IsOpen() && (entries->NeedsFlush() || index->IsCacheFull());
}

bool CTermStoreBase::Flush() {
  if (!IsOpen()) return true;
  const bool entriesWritten = entries->Commit(0, 0);
  // Runs even when the entries could not be written, because the two results are combined only at
  // the end.
  const bool indexWritten = index->Flush();
  entries->ForgetShared();
  return entriesWritten && indexWritten;
}

int32_t CTermStoreBase::Commit(int32_t mode, uint32_t limit) {
  if (!IsOpen()) return 0;
  const bool entriesWritten = entries->Commit(mode, limit);
  const bool indexWritten = index->Flush();
  return entriesWritten && indexWritten ? 0 : -1;
}

int64_t CTermStoreBase::GetSizeKB() {
  if (!entries) return 0;
  return static_cast<int64_t>(entries->GetNextPosition() * entries->GetBlockSize() / 1024);
}
