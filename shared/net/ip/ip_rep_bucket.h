// CIPRepBucket: one of the 512 bucket files of the IP reputation store: the records of
// every address whose key falls into it, loaded into memory on first use and written
// back when the store unloads it.
//
// Interface:
//   CIPRepBucket(owner, path)       not loaded, nothing read;
//   Get(key, &first, &second) -> 1 found, 0 not;
//   Set(key, first, second), Add(key, first, second)   create the record when missing;
//                                   each counter is kept within 0..65535 (saturating);
//   Load() -> true when the file was read (a missing file is an empty bucket);
//   Save() -> true when nothing needed writing or the file was replaced;
//   Unload() -> true when the records were saved and freed (a bucket whose file cannot
//                                   be written stays loaded, so nothing is lost);
//   IsLoaded(), GetHits(), GetLoadedBytes(), GetRecordCount(), GetPath().
// Get, Set and Add load the bucket when needed and count a use (hits stop at 9).
//
// The file: nothing but 8-byte records, each the key and then the counts as
// little-endian 32-bit numbers, sorted by ascending key; counts hold the first counter
// in the high 16 bits and the second in the low 16 bits. A trailing partial record is
// ignored; a file found unsorted is sorted when loaded (and logged).
//
// Invariant while loaded: records are sorted by key, and the owner counts 8 bytes for
// each of them.
#ifndef SHARED_NET_IP_IP_REP_BUCKET_H
#define SHARED_NET_IP_IP_REP_BUCKET_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"

class CIPReputation;

inline constexpr int32_t kIPRepRecordBytes = 8;
inline constexpr int32_t kIPRepMaxHits = 9;
inline constexpr int32_t kIPRepMaxCount = 0xFFFF;

struct IPRepRecord {
  uint32_t key = 0;
  uint32_t counts = 0;
};

class CIPRepBucket {
 public:
  CIPRepBucket(CIPReputation* owner, const char* path);
  virtual ~CIPRepBucket() = default;
  CIPRepBucket(const CIPRepBucket&) = delete;
  CIPRepBucket& operator=(const CIPRepBucket&) = delete;

  int32_t Get(uint32_t key, int32_t* first, int32_t* second);
  void Set(uint32_t key, int32_t first, int32_t second);
  void Add(uint32_t key, int32_t first, int32_t second);

  bool Load();
  bool Save();
  bool Unload();

  bool IsLoaded() const { return records != nullptr; }
  int32_t GetHits() const { return hits; }
  int64_t GetLoadedBytes() const;
  int64_t GetRecordCount() const;
  const char* GetPath() const { return path.GetTextOrEmpty(); }

 private:
  // Loads when needed and counts a use; the position of the first record whose key is
  // not below key.
  std::vector<IPRepRecord>::iterator Use(uint32_t key);
  // Creates the record at its sorted place (counts 0) unless it exists; the owner is
  // told of the new bytes.
  IPRepRecord& FindOrInsert(uint32_t key);

  CStr path;
  std::unique_ptr<std::vector<IPRepRecord>> records;  // null while not loaded
  int32_t hits = 0;
  bool changed = false;  // records differ from the file
  CIPReputation* owner;  // not owned; owns this bucket
};

#endif  // SHARED_NET_IP_IP_REP_BUCKET_H
