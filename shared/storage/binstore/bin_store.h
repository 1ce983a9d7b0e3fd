// CBinStore: the binary store through which the mail server keeps the attachments it
// detaches (each distinct content once, every occurrence an instance with its own item
// key) and serves them back by key to the web server; running totals in "binstore.dat",
// disk statistics, and searches (bin_store_query.h). The files are CBinStoreFile's.
//
// Interface:
//   Init(dataFolder, tempFolder)              folders made, "binstore.dat" loaded;
//   AddFile(...), AddFileCopy(...)            store a file (consumed / left in place):
//                                             0 new content, 1 an instance of content
//                                             already stored, else a negative code;
//   GetItem, GetItemPath, GetDataPath         resolve a key;
//   RemoveItem(key, exportFolder, delete)     remove one instance (the content with its
//                                             last one);
//   Clear(subPath), PurgeOlderThan(age, subPathGiven)  empty the store / its old entries;
//   ForEachFile(visitor)                      every content with its first instance;
//   WriteStatistics(out), LoadState(), SaveState(), Search(query).
//
// Codes are those of bin_store_file.h.
//
// Security: two items share one content file only when their bytes are equal (compared
// before the instance is added, a zipped content inflated for it); a different content
// with the same size, checksum and extension is stored under the next free checksum
// value of its probe sequence (kBinStoreProbeStep). Deciding and storing run under the store's lock, so two adds of one content
// never overwrite each other's ".meta" file; "binstore.dat" and every ".meta" file are
// replaced in one step. Keys are checked by CBinStoreFile::ParseKey before any path is
// built from them, and a removed instance no longer resolves.
#ifndef SHARED_STORAGE_BINSTORE_BIN_STORE_H
#define SHARED_STORAGE_BINSTORE_BIN_STORE_H

#include <cstdint>
#include <functional>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/threads/lock_holder.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/binstore/bin_store_file.h"

class CBinStoreQuery;

inline constexpr char kBinStoreStateFileName[] = "binstore.dat";
// The content type of an item whose content is kept compressed.
inline constexpr char kBinStoreZippedContentType[] = "application/x-zip-compressed";
// A content whose name is taken by a different content moves to its checksum plus
// k times this step (k = 1, 2, ...), at most kBinStoreMaxProbes - 1 times. The checksum
// forgets early bytes quickly once bytes from 0x80 up come along, so binary files of one
// size and type that end alike share it; each probe costs a ".meta" read and a compare
// that stops at the first differing block.
inline constexpr uint32_t kBinStoreProbeStep = 0x9E3779B1u;
inline constexpr uint32_t kBinStoreMaxProbes = 1024;

class CBinStore : public CLockHolder {
 public:
  CBinStore();
  ~CBinStore() override;

  // Creates a lock when flag is set and there is none.
  virtual void EnableLocking(bool flag);

  int32_t Init(const char* dataFolderPath, const char* tempFolderPath);
  int32_t AddFile(const char* itemName, const char* sourcePath, const char* contentType,
                  const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut, bool compress,
                  std::unique_ptr<CBinStoreFile>* fileOut);
  int32_t AddFileCopy(const char* itemName, const char* sourcePath, const char* contentType,
                      const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut,
                      bool compress);
  // Each output may be null.
  int32_t GetItem(const char* key, CXStr* nameOut, CStr* ctypeOut, int64_t* sizeOut,
                  TimeValue* timeOut, CXStr* extOut, CStr* xmlOut, CXStr* dataPathOut);
  int32_t GetItemPath(const char* key, CXStr* nameOut, CStr* ctypeOut, CXStr* dataPathOut);
  int32_t GetDataPath(const char* key, CXStr* dataPathOut);
  int32_t RemoveItem(const char* key, const char* exportFolder, bool deleteFiles);
  int32_t Clear(const char* subPath);
  int32_t PurgeOlderThan(int64_t ageSeconds, bool subPathGiven);
  int32_t ForEachFile(const std::function<void(CBinStoreFile&)>& visitor);
  void WriteStatistics(CStr& out);
  bool LoadState();
  bool SaveState();
  int32_t Search(CBinStoreQuery* query);

  const CXStr& GetDataFolder() const { return dataFolder; }
  const CXStr& GetTempFolder() const { return tempFolder; }

  // Counters, kept across restarts in "binstore.dat".
  int32_t version = 1;
  int64_t files = 0;   // items added (instances, also of content already present)
  int64_t live = 0;    // the same count
  int64_t sizeKB = 0;  // sum of size / 1024 over the added items
  TimeValue start = 0;
  TimeValue lastAdd = 0;  // not saved

 private:
  int32_t Add(const char* itemName, const char* sourcePath, const char* contentType,
              const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut, bool compress,
              bool consume, std::unique_ptr<CBinStoreFile>* fileOut);
  // Resolves a key to a live instance: 0, or the lookup's code.
  int32_t Resolve(const char* key, CBinStoreFile& file, int32_t& index);
  void WalkMetaFiles(const char* folder, const std::function<void(CBinStoreFile&)>& visitor);
  bool SearchFolder(const char* folder, CBinStoreQuery* query);

  CXStr dataFolder;
  CXStr tempFolder;
  CXStr statePath;
};

#endif  // SHARED_STORAGE_BINSTORE_BIN_STORE_H
