// CEntryStore<T>: variable-size records ("entries") of one type kept in pre-sized data
// files divided into fixed-size blocks, addressed by the number of their first block
// (counted from 1 across all data files), with a header file, two entry caches (the
// primary read-write path and a shared read-only path) and an optional free list.
//
// Interface: Open, GetEntry, GetEntryShared, StoreEntry, SetPosition, NextEntry,
// NextEntryAt, NextValidEntry, DeleteEntry, AllocatePosition, LoadEntry, LoadEntryShared,
// ReadEntryAt, WriteEntryAt, SaveHeader, BlocksFor, GetDataFile, OpenDataFile,
// CreateFreeList, ForgetShared, PositionAfter, SetReadOnly, ReloadHeader; the virtual NewEntry, ReleaseEntry, NewSharedEntry,
// ReleaseSharedEntry, NeedsFlush, ClearShared, Flush, Commit, MergePending, Evict, Trim,
// MergePendingUnsorted.
//
// Files (little-endian): "<folder>/<name>data.bih", 36 bytes — u64 nextPosition, u32
// entryCount, u32 reserved, u32 blockSize, u32 blocksPerFile, u64 capacity, u32 record
// marker; "<folder>/<name>entrydata%04x.bid" — each record at the first byte of its
// first block: [u32 marker] [u32 allocated blocks, with a free list] payload, zero
// padding to the block boundary; "<folder>/<name>free.dat" — the free list.
//
// Durability: a write that fails (a full disk) is reported — WriteEntryAt answers it,
// Flush answers false — and the entry stays dirty in the primary cache, so nothing is
// dropped while its bytes are not on disk. Flush and the destructor save the entries,
// then the header, then the free list. A record is never written beyond the blocks it
// was given (that would overwrite its neighbour): such a write is refused.
//
// A reader of a store another process writes, or of one on a medium it may not write (a
// snapshot or a backup mounted read-only), marks it read-only before Open: Open then reads
// the header as it is, creates, sizes and truncates nothing, and opens the data files for
// reading alone; the store writes nothing, not even the header on Flush or in the
// destructor (that would set the writer's header back), and ReloadHeader takes the end
// of the data the writer last saved, up to which its entries are whole on disk. A
// read-only store without a usable header is empty (Open answers kStoreHeaderUnusable).
//
// Damage: a header whose geometry cannot be used is reported (-5) and rewritten from the
// requested parameters; every load checks the record marker and the stored lengths, and
// NextEntry always advances, so walks over damaged files end.
#ifndef SHARED_STORAGE_RECORDS_ENTRY_STORE_H
#define SHARED_STORAGE_RECORDS_ENTRY_STORE_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/files/file_handles.h"
#include "shared/platform/file_system.h"
#include "shared/storage/records/buffered_file.h"
#include "shared/storage/records/entry_cache.h"
#include "shared/storage/records/free_list.h"
#include "shared/storage/records/record_bytes.h"

inline constexpr int32_t kStoreHeaderUnusable = -5;
inline constexpr int32_t kStoreFileNotCreated = -12;
inline constexpr int32_t kWriteNoFile = -1;
inline constexpr int32_t kWriteBadPosition = -2;
inline constexpr size_t kStoreHeaderBytes = 36;
inline constexpr uint32_t kStoreMaxDataFiles = 10000;

// Geometry of a store: (requested size div 4) x 2 bytes per block, at least 4; the
// blocks per data file chosen so that a file is 32 MiB to 192 MiB.
uint32_t EntryStoreBlockSize(uint32_t requestedBlockSize);
uint32_t EntryStoreBlocksPerFile(uint64_t capacity, uint32_t blockSize);
// The paths of a store's header and of its data file `number`.
std::string EntryStoreHeaderPath(const std::string& folder, const std::string& name);
std::string EntryStoreDataFilePath(const std::string& folder, const std::string& name, uint32_t number);

template <class T>
class CEntryStore : public CEntryWriter<T> {
 public:
  CEntryStore() = default;
  ~CEntryStore() override {
    Flush();
    if (currentDataFile != nullptr) currentDataFile->Close();
    headerFile.Close();
  }
  CEntryStore(const CEntryStore&) = delete;
  CEntryStore& operator=(const CEntryStore&) = delete;

  // 0, kStoreHeaderUnusable (rewritten) or kStoreFileNotCreated; usable in all cases.
  int32_t Open(const char* folderPath, const char* storeName, uint32_t requestedBlockSize,
               uint64_t requestedCapacity, uint32_t marker, uint32_t cacheEntries,
               uint32_t cacheBytes, uint32_t prealloc, bool closeAfter) {
    name = storeName != nullptr ? storeName : "";
    folder = folderPath != nullptr ? folderPath : ".";
    closeAfterWrite = closeAfter;
    cache.Init(this, false, cacheEntries, cacheBytes);
    sharedCache.Init(nullptr, false, cacheEntries, cacheBytes);
    nextPosition = 1;
    blockSize = EntryStoreBlockSize(requestedBlockSize);
    blocksPerFile = EntryStoreBlocksPerFile(requestedCapacity, blockSize);
    entryCount = savedEntryCount = 0;
    capacity = requestedCapacity;
    recordMarker = marker;
    headerPath = EntryStoreHeaderPath(folder, name);

    int32_t result = 0;
    bool headerUsed = false;
    if (headerFile.Open(headerPath.c_str(), readOnly ? "rb" : "rb+")) {
      result = kStoreHeaderUnusable;
      uint8_t bytes[kStoreHeaderBytes];
      if (std::fread(bytes, 1, kStoreHeaderBytes, headerFile.GetFile()) == kStoreHeaderBytes) {
        const uint64_t storedNext = GetLe64(bytes);
        const uint32_t storedCount = GetLe32(bytes + 8);
        const uint32_t storedReserved = GetLe32(bytes + 12);
        const uint32_t storedBlockSize = GetLe32(bytes + 16);
        const uint32_t storedBlocksPerFile = GetLe32(bytes + 20);
        const uint64_t storedCapacity = GetLe64(bytes + 24);
        const bool anySet = storedNext != 0 || storedCount != 0 || storedReserved != 0 ||
                            storedBlockSize != 0 || storedBlocksPerFile != 0 || storedCapacity != 0;
        // Geometry that would divide by zero or address nothing cannot be used.
        const bool sound = storedBlockSize >= 4 && storedBlocksPerFile >= 1 && storedNext >= 1 &&
                           storedCapacity >= 1;
        if (anySet && sound) {
          nextPosition = savedNextPosition = storedNext;
          entryCount = savedEntryCount = storedCount;
          reserved = storedReserved;
          blockSize = storedBlockSize;
          blocksPerFile = storedBlocksPerFile;
          capacity = storedCapacity;
          recordMarker = GetLe32(bytes + 32);
          result = 0;
          headerUsed = true;
        }
      }
      headerFile.Close();
      if (headerUsed && !closeAfterWrite && !readOnly) headerFile.Open(headerPath.c_str(), "rb+");
    }
    if (!headerUsed && readOnly) {
      result = kStoreHeaderUnusable;
    } else if (!headerUsed) {
      uint8_t bytes[kStoreHeaderBytes];
      PutLe64(bytes, nextPosition);
      PutLe32(bytes + 8, entryCount);
      PutLe32(bytes + 12, reserved);
      PutLe32(bytes + 16, blockSize);
      PutLe32(bytes + 20, blocksPerFile);
      PutLe64(bytes + 24, capacity);
      PutLe32(bytes + 32, recordMarker);
      if (headerFile.Open(headerPath.c_str(), "wb+")) {
        std::fwrite(bytes, 1, kStoreHeaderBytes, headerFile.GetFile());
      }
      headerFile.Close();
      savedNextPosition = nextPosition;
      if (!closeAfterWrite) headerFile.Open(headerPath.c_str(), "rb+");
    }

    zeroBlock.assign(blockSize, 0);
    preallocBytes = prealloc;
    int64_t budget = prealloc;
    const uint64_t fileBytes = uint64_t{blockSize} * blocksPerFile;
    dataFileLimit = static_cast<uint32_t>(
        std::min<uint64_t>(2 * std::max<uint64_t>(capacity / blocksPerFile, 1), kStoreMaxDataFiles));
    dataFiles.clear();
    currentDataFile = nullptr;
    // Only the files the pre-size budget reaches are looked at now; the others get their
    // object when a position in them is first used (a store may address thousands).
    for (uint32_t i = 0; i < dataFileLimit && budget > 0 && result != kStoreFileNotCreated && !readOnly; i++) {
      CBufferedFile* file = DataFileObject(i);
      FileStatus status;
      if (FsStat(file->GetPath(), &status) != FsError::kNone) {
        // Create writes the "A" at the start of block min(blocksPerFile, limit div
        // blockSize): with the remaining budget as the limit, that is the pre-size rule.
        file->SetPresizeLimit(static_cast<uint32_t>(std::min<int64_t>(budget, UINT32_MAX)));
        if (file->Create() != 0) result = kStoreFileNotCreated;
        file->SetPresizeLimit(preallocBytes);
      }
      budget -= static_cast<int64_t>(std::min<uint64_t>(fileBytes, static_cast<uint64_t>(budget)));
    }
    sharedFile = std::make_unique<CBufferedFile>("noname.dat", blockSize, blocksPerFile);
    return result;
  }

  virtual T* NewEntry() { return cache.NewEntry(); }
  virtual void ReleaseEntry(T*& entry) {
    cache.Release(entry);
    entry = nullptr;
  }
  virtual T* NewSharedEntry() { return sharedCache.NewEntry(); }
  virtual void ReleaseSharedEntry(T*& entry) {
    sharedCache.Release(entry);
    entry = nullptr;
  }
  virtual bool NeedsFlush() { return cache.NeedsFlush(); }
  virtual void ClearShared() { sharedCache.Clear(); }

  // Writes every cached entry, the header and the free list; false when something could
  // not be written (the entries concerned stay cached and dirty).
  virtual bool Flush() {
    if (readOnly) return true;
    bool written = cache.Flush();
    if (currentDataFile != nullptr && currentDataFile->IsOpen()) {
      written = currentDataFile->Flush() && written;
      if (closeAfterWrite) written = currentDataFile->Close() && written;
    }
    written = !TakeDataFileFailure() && written;
    written = SaveHeader() && written;
    if (freeList) written = freeList->Save() && written;
    return written;
  }

  // Writes every cached entry, the header and the free list, keeping the entries
  // cached; with a mode other than 0 the primary cache then sheds at least `limit`
  // entries (CEntryCache::Commit). False when something could not be written.
  virtual bool Commit(int32_t mode, uint32_t limit) {
    if (readOnly) return true;
    bool written = cache.Commit(mode, limit);
    written = !TakeDataFileFailure() && written;
    written = SaveHeader() && written;
    if (freeList) written = freeList->Save() && written;
    return written;
  }

  // Empties the read-only path's cache after writes made its entries stale; entries a
  // reader still holds pinned leave the cache and are given back by that reader.
  void ForgetShared() { sharedCache.Forget(); }

  virtual bool MergePending(bool sort) { return cache.MergePending(sort); }

  virtual void Evict(T* entry, uint32_t n, bool reopen) {
    cache.Evict(entry, n);
    if (reopen) ReopenCurrentDataFile();
  }

  virtual void Trim(uint32_t minUse, uint32_t n, bool halve) {
    sharedCache.Clear();
    cache.Trim(minUse, n, halve);
    ReopenCurrentDataFile();
    SaveHeader();
    if (freeList) freeList->Save();
  }

  virtual bool MergePendingUnsorted() {
    const bool broke = cache.MergePending(false);
    cache.NoteOrderBroke(broke);
    return broke;
  }

  T* GetEntry(uint64_t position, bool cachedOnly) {
    if (position == 0) return nullptr;
    T* entry = cache.Find(position);
    if (entry != nullptr || cachedOnly) return entry;
    entry = LoadEntry(position);
    if (entry == nullptr) return nullptr;
    cache.Add(entry, true);
    if (T::kCountsUse) entry->useCount++;
    return entry;
  }

  T* GetEntryShared(uint64_t position) {
    if (position == 0) return nullptr;
    T* entry = sharedCache.Find(position);
    if (entry != nullptr) return entry;
    entry = LoadEntryShared(position);
    if (entry == nullptr) return nullptr;
    sharedCache.Add(entry, true);
    if (T::kCountsUse) entry->useCount++;
    return entry;
  }

  // The entry's position, or 0 when the store is full (the entry then stays with the
  // caller). A failed immediate write is remembered in LastWriteResult and the entry is
  // kept in the cache, dirty, whatever keepCached says, so that Flush retries it.
  uint64_t StoreEntry(T*& entry, bool writeNow, bool keepCached, bool sort) {
    if (uint64_t{entryCount} > capacity) return 0;
    const uint64_t position = AllocatePosition(entry);
    if (position == 0) return 0;
    lastWriteResult = 0;
    if (writeNow) {
      lastWriteResult = WriteEntryAt(position, entry);
      if (lastWriteResult == 0 && !CommitWrites()) {
        entry->dirty = 1;
        lastWriteResult = kWriteNoFile;
      }
    }
    if (keepCached || lastWriteResult != 0) {
      if (entry->position == position || !entry->cached) {
        entry->TakePosition(position);
        if (lastWriteResult != 0) entry->dirty = 1;
        cache.Add(entry, sort);
      } else if (sort) {
        entry->TakePosition(position);
        cache.ResortByPosition();
      } else {
        cache.Reposition(entry, position);
      }
    } else {
      entry->TakePosition(position);
      ReleaseEntry(entry);
    }
    entryCount++;
    entry = nullptr;
    return position;
  }

  int32_t LastWriteResult() const { return lastWriteResult; }

  int32_t SetPosition(uint64_t position, T* entry, bool sort) {
    if (position > capacity) return kWriteBadPosition;
    if (!entry->cached) return WriteEntryAt(position, entry);
    if (sort) {
      entry->TakePosition(position);
      cache.ResortByPosition();
    } else {
      cache.Reposition(entry, position);
    }
    return 0;
  }

  // The entry stored after the given one, loaded afresh (release it with ReleaseEntry).
  T* NextEntry(T* entry) {
    const uint64_t next = PositionAfter(entry);
    return next < nextPosition ? LoadEntry(next) : nullptr;
  }

  // Where the entry after this one starts.
  uint64_t PositionAfter(T* entry) const { return entry->position + BlocksOf(entry); }

  // Before Open for a store opened for reading alone (see above).
  void SetReadOnly(bool on) { readOnly = on; }

  // The end of the data and the entry count as the header on disk has them now (never
  // less than known before); false when the header cannot be read.
  bool ReloadHeader() {
    // A stream of its own: the kept one may answer from what it buffered before.
    CFileHandle header;
    uint8_t bytes[12];
    if (!header.Open(headerPath.c_str(), "rb") || std::fread(bytes, 1, 12, header.GetFile()) != 12) return false;
    nextPosition = savedNextPosition = std::max(nextPosition, GetLe64(bytes));
    entryCount = savedEntryCount = std::max(entryCount, GetLe32(bytes + 8));
    return true;
  }

  T* NextEntryAt(uint64_t position) {
    T* entry = GetEntry(position, false);
    if (entry == nullptr) return nullptr;
    const uint64_t next = position + BlocksOf(entry);
    return next < nextPosition ? GetEntry(next, false) : nullptr;
  }

  // From the block after `position`, the first block that starts with the record
  // marker, read as an entry; null without a marker or when no block up to
  // nextPosition has one. Recovers records that follow a damaged area.
  T* NextValidEntry(uint64_t position) {
    if (recordMarker == 0 || position == 0) return nullptr;
    for (uint64_t at = position + 1; at < nextPosition; at++) {
      CBufferedFile* file = OpenDataFile(at);
      if (file == nullptr || !file->IsOpen() || !file->SeekBlock(at)) continue;
      uint32_t marker = 0;
      if (!file->ReadU32(marker) || marker != recordMarker) continue;
      T* entry = NewEntry();
      if (ReadEntryAt(*file, entry, at)) return entry;
      cache.Release(entry);
    }
    return nullptr;
  }

  void DeleteEntry(T*& entry) {
    if (entry == nullptr) return;
    entry->dirty = 0;
    if (freeList && entry->position != 0) freeList->Add(entry->position, entry->allocatedBlocks);
    if (entry->cached) {
      cache.RemoveByPosition(entry->position);
    } else {
      cache.Release(entry);
    }
    entry = nullptr;
    if (entryCount > 0) entryCount--;
  }

  // A place for the entry: a free run of the right size, else the end of the data. 0
  // when the end would pass the capacity.
  uint64_t AllocatePosition(T* entry) {
    uint32_t need = BlocksFor(entry->StoredSize());
    if (freeList) {
      uint64_t taken = 0;
      uint32_t size = need;
      if (freeList->Take(taken, size)) {
        entry->allocatedBlocks = size;
        return taken;
      }
    }
    if (nextPosition + need > capacity) return 0;
    const uint64_t position = nextPosition;
    nextPosition += need;
    entry->allocatedBlocks = need;
    return position;
  }

  T* LoadEntry(uint64_t position) {
    CBufferedFile* file = OpenDataFile(position);
    if (file == nullptr) return nullptr;
    T* entry = NewEntry();
    if (!ReadEntryAt(*file, entry, position)) {
      ReleaseEntry(entry);
      return nullptr;
    }
    return entry;
  }

  T* LoadEntryShared(uint64_t position) {
    CBufferedFile* source = GetDataFile(position);
    if (source == nullptr) return nullptr;
    sharedFile->SetPath(source->GetPath());
    if (!sharedFile->IsOpen()) sharedFile->Open("rb");
    T* entry = NewSharedEntry();
    if (!ReadEntryAt(*sharedFile, entry, position)) {
      ReleaseSharedEntry(entry);
      return nullptr;
    }
    return entry;
  }

  bool ReadEntryAt(CBufferedFile& file, T* entry, uint64_t position) {
    if (!file.IsOpen() || !file.SeekBlock(position)) return false;
    uint32_t word = 0;
    if (recordMarker != 0 && (!file.ReadU32(word) || word != recordMarker)) return false;
    if (freeList) {
      if (!file.ReadU32(word) || word == 0) return false;
      entry->allocatedBlocks = word;
    }
    entry->TakePosition(position);
    if (!entry->Read(file)) return false;
    entry->dirty = 0;
    return true;
  }

  int32_t WriteEntryAt(uint64_t position, T* entry) override {
    if (!entry->dirty) return 0;
    if (position == 0 || position > capacity) return kWriteBadPosition;
    // A record that outgrew its blocks would overwrite the next one.
    if (entry->allocatedBlocks != 0 && BlocksFor(entry->StoredSize()) > entry->allocatedBlocks) {
      return kWriteNoFile;
    }
    CBufferedFile* file = OpenDataFile(position);
    if (file == nullptr || !file->IsOpen()) return kWriteNoFile;
    if (!file->SeekBlockIfNeeded(position)) return kWriteBadPosition;
    uint32_t size = 0;
    if (recordMarker != 0) {
      if (!file->WriteU32(recordMarker)) return kWriteNoFile;
      size += 4;
    }
    if (freeList) {
      if (!file->WriteU32(entry->allocatedBlocks)) return kWriteNoFile;
      size += 4;
    }
    if (!entry->Write(*file, size)) return kWriteNoFile;
    if (size % blockSize != 0) {
      const uint32_t padding = blockSize - size % blockSize;
      if (file->Write(zeroBlock.data(), 1, padding) != padding) return kWriteNoFile;
    }
    entry->TakePosition(position);
    entry->dirty = 0;
    return 0;
  }

  bool CommitWrites() override {
    bool written = true;
    if (currentDataFile != nullptr && currentDataFile->IsOpen()) {
      written = currentDataFile->Flush();
      if (closeAfterWrite) written = currentDataFile->Close() && written;
    }
    written = !TakeDataFileFailure() && written;
    // After lost bytes the file position is unknown: the next write opens the file anew.
    if (!written && currentDataFile != nullptr) currentDataFile->Close();
    return written;
  }

  bool SaveHeader() {
    if (readOnly) return true;
    if (headerFile.GetFile() == nullptr) headerFile.Open(headerPath.c_str(), "rb+");
    FILE* stream = headerFile.GetFile();
    bool written = false;
    if (stream != nullptr) {
      uint8_t bytes[12];
      PutLe64(bytes, nextPosition);
      PutLe32(bytes + 8, entryCount);
      written = FsStreamSeek(stream, 0, SEEK_SET) && std::fwrite(bytes, 1, 12, stream) == 12 &&
                std::fflush(stream) == 0;
      if (closeAfterWrite) written = headerFile.Close() && written;
    }
    savedEntryCount = entryCount;
    savedNextPosition = nextPosition;
    return written;
  }

  uint32_t BlocksFor(uint32_t bytes) const {
    uint64_t total = uint64_t{bytes} + (recordMarker != 0 ? 4 : 0) + (freeList ? 4 : 0);
    if (blockSize == 0) return static_cast<uint32_t>(total);
    return static_cast<uint32_t>((total + blockSize - 1) / blockSize);
  }

  CBufferedFile* GetDataFile(uint64_t position) {
    if (position == 0 || position >= capacity) return nullptr;
    const uint64_t number = (position - 1) / blocksPerFile;
    return number < dataFileLimit ? DataFileObject(static_cast<uint32_t>(number)) : nullptr;
  }

  CBufferedFile* OpenDataFile(uint64_t position) {
    CBufferedFile* file = GetDataFile(position);
    if (file == nullptr) return nullptr;
    if (currentDataFile != nullptr && currentDataFile != file && currentDataFile->IsOpen()) {
      if (!currentDataFile->Close()) dataFileFailure = true;
    }
    if (!readOnly) file->Create();
    if (!file->IsOpen()) file->Open(readOnly ? "rb" : "rb+");
    currentDataFile = file;
    return file;
  }

  void CreateFreeList() {
    freeList = std::make_unique<CFreeList>();
    freeList->Open(folder.c_str(), name.c_str());
  }

  uint64_t GetNextPosition() const { return nextPosition; }
  uint32_t GetEntryCount() const { return entryCount; }
  // The entry count as of the last header write (open, flush or commit).
  uint32_t GetSavedEntryCount() const { return savedEntryCount; }
  uint32_t GetBlockSize() const { return blockSize; }
  uint32_t GetBlocksPerFile() const { return blocksPerFile; }
  uint64_t GetCapacity() const { return capacity; }
  uint32_t GetRecordMarker() const { return recordMarker; }
  // The data files the store can address; objects exist only for those used so far.
  size_t GetDataFileCount() const { return dataFileLimit; }

  // Bytes this store holds in memory: itself, both caches, the data file objects made so
  // far with their buffers, the padding block and the free list.
  int64_t GetMemoryUsage() const {
    uint64_t usage = sizeof(*this) + cache.GetMemoryUsage() + sharedCache.GetMemoryUsage() + zeroBlock.capacity() +
                     dataFiles.capacity() * sizeof(dataFiles[0]) + name.capacity() + folder.capacity() +
                     headerPath.capacity();
    for (const auto& file : dataFiles) {
      if (file) usage += static_cast<uint64_t>(file->GetMemoryUsage());
    }
    if (sharedFile) usage += static_cast<uint64_t>(sharedFile->GetMemoryUsage());
    if (freeList) usage += sizeof(CFreeList) + static_cast<uint64_t>(freeList->GetCount()) * sizeof(FreeRecord);
    return static_cast<int64_t>(usage);
  }
  CFreeList* GetFreeList() { return freeList.get(); }
  CEntryCache<T>& GetCache() { return cache; }
  CEntryCache<T>& GetSharedCache() { return sharedCache; }

 protected:
  uint32_t BlocksOf(T* entry) const {
    const uint32_t blocks = freeList ? entry->allocatedBlocks : BlocksFor(entry->StoredSize());
    return std::max<uint32_t>(blocks, 1);  // a walk always moves on
  }

  void ReopenCurrentDataFile() {
    if (currentDataFile == nullptr || !currentDataFile->IsOpen()) return;
    if (!currentDataFile->Close()) dataFileFailure = true;
    if (!closeAfterWrite) currentDataFile->Open(readOnly ? "rb" : "rb+");
  }

  // The object of data file `number` (below dataFileLimit), made on first use.
  CBufferedFile* DataFileObject(uint32_t number) {
    if (number >= dataFiles.size()) dataFiles.resize(number + 1);
    std::unique_ptr<CBufferedFile>& file = dataFiles[number];
    if (!file) {
      file = std::make_unique<CBufferedFile>(EntryStoreDataFilePath(folder, name, number).c_str(), blockSize,
                                             blocksPerFile);
      file->SetPresizeLimit(preallocBytes);
    }
    return file.get();
  }

  bool TakeDataFileFailure() {
    bool failed = dataFileFailure;
    dataFileFailure = false;
    for (auto& file : dataFiles) {
      if (file && file->TakeWriteFailure()) failed = true;
    }
    return failed;
  }

  // Indexed by file number; null where no position of that file was used yet.
  std::vector<std::unique_ptr<CBufferedFile>> dataFiles;
  uint32_t dataFileLimit = 0;
  std::unique_ptr<CBufferedFile> sharedFile;
  std::string name;
  std::string folder;
  std::string headerPath;
  uint32_t reserved = 0;
  uint64_t nextPosition = 1;
  uint64_t savedNextPosition = 1;
  uint32_t entryCount = 0;
  uint32_t savedEntryCount = 0;
  bool closeAfterWrite = false;
  bool readOnly = false;
  CFileHandle headerFile;
  uint32_t preallocBytes = 0x100000;
  uint32_t blockSize = 1;
  uint32_t blocksPerFile = 1;
  uint64_t capacity = 0;
  std::vector<uint8_t> zeroBlock;
  uint32_t recordMarker = 0;
  CBufferedFile* currentDataFile = nullptr;
  std::unique_ptr<CFreeList> freeList;
  CEntryCache<T> cache;
  CEntryCache<T> sharedCache;
  int32_t lastWriteResult = 0;
  bool dataFileFailure = false;
};

#endif  // SHARED_STORAGE_RECORDS_ENTRY_STORE_H
