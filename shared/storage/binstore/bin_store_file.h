// CBinStoreFile: one content of the binary store (an attachment's bytes, kept once) with
// its ".meta" side file of instances, the paths both live under, and the item keys that
// lead back to an instance.
//
// Interface:
//   Prepare(dataFolder, name, ctype, sourcePath)  size, checksum, extension, flags and
//                                   paths of a file about to be stored;
//   UseNamingCrc(crc)               moves the paths to another checksum value (the store
//                                   probes further values when a different content
//                                   already holds a name);
//   SetSourcePath, IsPrecompressedName, BuildPaths, BuildBinStorePath;
//   HasSameContent()                the source's bytes equal the stored content's;
//   ReadMeta, LoadMeta, LoadMetaAndPaths, WriteMeta  the ".meta" file;
//   BuildKey(n, key), ParseKey(dataFolder, key, index, lock)  item keys;
//   AddInstance, StoreCopy, StoreMove  storing; RemoveInstance, RemoveData  removing;
//   the instance accessors GetInstance*(i) (i = -1: the current instance).
//
// Layout under the data folder: "<size % 1024>/<crc % 1024>/" (lower-case hexadecimal; a
// negative crc gives its 32-bit two's complement, "ffffffff"), then base.ext (or base.zip
// for content kept compressed) and base.meta, base being "size_crc_ext" ("size_crc"
// without an extension), both numbers unsigned hexadecimal.
//
// Item key: base, "_n" (the instance number), "_check" (Crc16 of the text so far in
// hexadecimal), every byte combined with kBinStoreKeyXorByte (shared/storage/
// stored_formats.h), base64-encoded.
//
// Results: 0 success; -1 nothing to work on (no source, no readable ".meta", no such or a
// removed instance); -2 bad argument or index; -4 a file could not be written, copied,
// moved or deleted; -5 a file is missing or unreadable; -6 a bad key; -7 a ".meta" file
// that is not well-formed; -8 a content of 2 GB or more (sizes are 32-bit in the files).
//
// Security: keys arrive in download URLs. ParseKey accepts only a key of exactly five
// parts, hexadecimal size, checksum and check, a decimal instance number and an extension
// of 1 to 16 letters and digits, and only then builds a path, so a forged key can never
// name a file outside the store. Removing an instance while others live only marks it
// (flag 4), so keys already handed out keep their numbers. A ".meta" file is replaced in
// one step (written under a temporary name and renamed), never left half written.
#ifndef SHARED_STORAGE_BINSTORE_BIN_STORE_FILE_H
#define SHARED_STORAGE_BINSTORE_BIN_STORE_FILE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"
#include "shared/storage/binstore/bin_store_instance.h"

class CSyncObject;
class CXMLDocument;

// File flags.
inline constexpr int32_t kBinStoreFileZipped = 1;
inline constexpr int32_t kBinStoreFileStoredAsIs = 2;
inline constexpr int32_t kBinStoreFileDeleted = 4;

// Result codes.
inline constexpr int32_t kBinStoreOk = 0;
inline constexpr int32_t kBinStoreAlreadyStored = 1;
inline constexpr int32_t kBinStoreNothing = -1;
inline constexpr int32_t kBinStoreBadArgument = -2;
inline constexpr int32_t kBinStoreSubPathGiven = -3;
inline constexpr int32_t kBinStoreWriteFailed = -4;
inline constexpr int32_t kBinStoreMissing = -5;
inline constexpr int32_t kBinStoreBadKey = -6;
inline constexpr int32_t kBinStoreBrokenMeta = -7;
inline constexpr int32_t kBinStoreTooLarge = -8;

// Contents below 1024 bytes are not worth compressing.
inline constexpr int64_t kBinStoreSmallContent = 1024;

void BuildBinStorePath(const char* dataFolder, uint32_t size, int32_t crc, const char* ext,
                       CXStr& folder, CXStr& baseName);

class CBinStoreFile {
 public:
  CBinStoreFile();
  virtual ~CBinStoreFile();
  CBinStoreFile(const CBinStoreFile&) = delete;
  CBinStoreFile& operator=(const CBinStoreFile&) = delete;

  int32_t Prepare(const char* dataFolder, const char* itemName, const char* contentType,
                  const char* source);
  void UseNamingCrc(const char* dataFolder, int32_t namingCrc);
  void SetSourcePath(const char* itemName, const char* source);
  static bool IsPrecompressedName(const char* itemName);
  void BuildPaths(const char* dataFolder);
  bool HasSameContent() const;

  // count: -1 reads every instance, else instances 0 to count; receives the number read.
  int32_t ReadMeta(int32_t& count);
  int32_t LoadMeta(const char* path, int32_t& count, CSyncObject* lock);
  int32_t LoadMetaAndPaths(const char* dataFolder, const char* path, int32_t& count,
                           CSyncObject* lock);
  // With xml and key given, a new instance (of the source) is added, its key built.
  int32_t WriteMeta(const char* xml, CStr* key);
  void BuildKey(int32_t n, CStr& key) const;
  int32_t ParseKey(const char* dataFolder, const char* key, int32_t& index, CSyncObject* lock);

  int32_t AddInstance(const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut,
                      CSyncObject* lock);
  int32_t StoreCopy(const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut, bool compress,
                    CSyncObject* lock);
  int32_t StoreMove(const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut,
                    CSyncObject* lock);
  int32_t RemoveInstance(int32_t i, bool deleteFiles);
  int32_t RemoveData(bool deleteFiles);

  TimeValue GetInstanceModTime(int32_t i) const;
  const char* GetInstanceXml(int32_t i) const;
  const char* GetInstanceName(int32_t i) const;
  const char* GetInstanceType(int32_t i) const;
  int32_t GetInstanceFlags(int32_t i) const;
  int32_t CountLiveInstances() const;
  int32_t GetInstanceCount() const { return static_cast<int32_t>(instances.size()); }
  // True when instance i (-1: current) exists and neither it nor the content is removed.
  bool IsInstanceLive(int32_t i) const;

  int32_t current = 0;
  FileStatus status;
  int32_t crc = 0;  // the checksum the paths are named by
  CXStr ext;
  CStr ctype;
  CXStr name;
  CXStr sourcePath;
  CXStr baseName;
  CXStr folder;
  CXStr dataPath;
  CXStr metaPath;
  int32_t flags = 0;
  std::vector<std::unique_ptr<CBinStoreInstance>> instances;
  std::unique_ptr<CXMLDocument> document;

 private:
  const CBinStoreInstance* InstanceAt(int32_t i) const;
  void SetDataExtension();
  int32_t FinishStore(int32_t result, const char* xml, CStr* key, CXStr* nameOut,
                      int64_t* sizeOut);
  bool allInstancesRead = false;  // a rewrite of the ".meta" file keeps every instance
};

#endif  // SHARED_STORAGE_BINSTORE_BIN_STORE_FILE_H
