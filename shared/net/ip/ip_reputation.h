// CIPReputation: two 16-bit counters per IPv4 address (the spam filter counts spam and
// good messages per sending address), kept on disk in 512 bucket files and loaded into
// memory bucket by bucket, as addresses are used, within a memory limit.
//
// Interface:
//   Open(folder, prefix, memoryLimit) -> true: the buckets "<folder>/<prefix>%x.isi",
//       n = 0..511; the limit is at least 2 MB; the folder is created when missing; no
//       file is read yet;
//   GetCounts(address, &first, &second) -> 1 when the address has a record, else 0;
//   SetCounts(address, first, second), AddCounts(address, first, second)  create the
//       record when missing; each counter saturates at 0 and 65,535; AddCounts ignores a
//       null or empty address;
//   SetLog(log)          where write failures and repaired files are reported (not
//                        owned; null: nowhere);
//   GetLoadedBytes(), GetMemoryLimit(), GetBucket(n);
//   IPReputationKey(address)   the key of an address text;
//   TestIPReputation(folder, prefix)   opens a store and loads every bucket once.
// Before Open reads find nothing and writes do nothing. Destroying the store saves and
// frees every loaded bucket.
//
// The key of an address is its four bytes in network order read as a little-endian
// number (the first octet is the lowest byte); an empty text is key 0, a text that is not
// an address the all-ones key. Its bucket is key & 0x1FF: the first octet plus 256 times
// the lowest bit of the second.
//
// Memory limit: after every load and every new record, when more than the limit is
// loaded, the loaded buckets with records are unloaded, least-used first and never the
// bucket in use, until at most the limit less 2 MB is loaded. Data reaches the disk only
// then and when the store is destroyed.
//
// Concurrency: none; the spam filter uses it from the main loop's thread.
#ifndef SHARED_NET_IP_IP_REPUTATION_H
#define SHARED_NET_IP_IP_REPUTATION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/net/ip/ip_rep_bucket.h"

class CLogFile;

inline constexpr int32_t kIPRepBucketCount = 512;
inline constexpr uint32_t kIPRepBucketMask = 0x1FF;
inline constexpr int64_t kIPRepMemoryFloor = 2097152;
inline constexpr int64_t kIPRepSpamFilterLimit = 5242880;
inline constexpr char kIPRepSpamFilterFolder[] = "data/isis";
inline constexpr char kIPRepSpamFilterPrefix[] = "ips";
inline constexpr uint32_t kIPRepInvalidKey = 0xFFFFFFFF;

uint32_t IPReputationKey(const char* address);

class CIPReputation {
 public:
  CIPReputation() = default;
  virtual ~CIPReputation();
  CIPReputation(const CIPReputation&) = delete;
  CIPReputation& operator=(const CIPReputation&) = delete;

  bool Open(const char* folder, const char* prefix, int64_t memoryLimit);

  int32_t GetCounts(const char* address, int32_t* first, int32_t* second);
  void SetCounts(const char* address, int32_t first, int32_t second);
  void AddCounts(const char* address, int32_t first, int32_t second);

  void SetLog(CLogFile* reportLog) { log = reportLog; }
  CLogFile* GetLog() const { return log; }

  int64_t GetLoadedBytes() const { return loadedBytes; }
  int64_t GetMemoryLimit() const { return memoryLimit; }
  // Null before Open or for a number outside 0..511.
  CIPRepBucket* GetBucket(int32_t number);

  // Told by a bucket: bytes came into memory (a load, a new record); the limit is then
  // enforced, sparing inUse.
  void AddLoadedBytes(int64_t bytes, CIPRepBucket* inUse);
  // Told by a bucket that freed its records.
  void RemoveLoadedBytes(int64_t bytes) { loadedBytes -= bytes; }

 private:
  void UnloadAll();
  void EnforceMemoryLimit(CIPRepBucket* inUse);
  CIPRepBucket* BucketOf(const char* address);

  CStr folder;
  std::vector<std::unique_ptr<CIPRepBucket>> buckets;  // in file-number order; empty before Open
  int64_t loadedBytes = 0;  // 8 bytes per record held in memory
  int64_t memoryLimit = 0;
  CLogFile* log = nullptr;  // not owned
};

void TestIPReputation(const char* folder, const char* prefix);

#endif  // SHARED_NET_IP_IP_REPUTATION_H
