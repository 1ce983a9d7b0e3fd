// CIPReputation: per-address counters in 512 bucket files (see ip_reputation.h).
#include "shared/net/ip/ip_reputation.h"

#include <algorithm>
#include <cstring>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/host_address_lookup.h"
#include "shared/storage/records/record_bytes.h"

namespace {

constexpr int32_t kFolderSettleMs = 50;

}  // namespace

uint32_t IPReputationKey(const char* address) {
  if (address == nullptr || *address == 0) return 0;
  uint32_t networkAddress = 0;
  if (!ParseInetAddress(address, &networkAddress)) return kIPRepInvalidKey;
  uint8_t bytes[4];
  std::memcpy(bytes, &networkAddress, sizeof bytes);
  return GetLe32(bytes);
}

// The buckets call back into GetLog and RemoveLoadedBytes while they unload, so this runs before
// the members go, and a log given to SetLog must outlive the store.
CIPReputation::~CIPReputation() { UnloadAll(); }

bool CIPReputation::Open(const char* folderPath, const char* prefix, int64_t limit) {
  // On a second Open the buckets of the first are saved under their own paths before the list is
  // cleared and rebuilt.
  UnloadAll();
  buckets.clear();
  loadedBytes = 0;
  memoryLimit = std::max(limit, kIPRepMemoryFloor);
  const char* folderText = folderPath != nullptr && *folderPath != 0 ? folderPath : "./";
  if (!IsPathReadable(folderText)) {
    CreateDirectoryPath(folderText, kPrivateFolderMode);
    SleepMs(kFolderSettleMs);
  }
  CXStr folderWithSeparator;
  folderWithSeparator.SetText(folderText);
  folderWithSeparator.EnsureTrailingBackslash();
  folder.AssignCString(folderWithSeparator.GetTextOrEmpty());
  buckets.reserve(kIPRepBucketCount);
  CStr path;
  for (int32_t number = 0; number < kIPRepBucketCount; number++) {
    // The number is written in hex without padding: prefix "ips" and bucket 266 give "ips10a.isi".
    // The loop adds the buckets in number order, so an index into the list is the file number, as
    // BucketOf needs.
    path.Format("%s%s%x.isi", folder.GetTextOrEmpty(), prefix != nullptr ? prefix : "",
                static_cast<unsigned>(number));
    buckets.push_back(std::make_unique<CIPRepBucket>(this, path.GetTextOrEmpty()));
  }
  return true;
}

CIPRepBucket* CIPReputation::GetBucket(int32_t number) {
  if (number < 0 || static_cast<size_t>(number) >= buckets.size()) return nullptr;
  return buckets[static_cast<size_t>(number)].get();
}

CIPRepBucket* CIPReputation::BucketOf(const char* address) {
  if (buckets.empty()) return nullptr;
  // The mask gives 0..511 and Open creates all 512 buckets, so a list that is not empty needs no
  // range check here.
  return buckets[IPReputationKey(address) & kIPRepBucketMask].get();
}

int32_t CIPReputation::GetCounts(const char* address, int32_t* first, int32_t* second) {
  CIPRepBucket* bucket = BucketOf(address);
  return bucket != nullptr ? bucket->Get(IPReputationKey(address), first, second) : 0;
}

void CIPReputation::SetCounts(const char* address, int32_t first, int32_t second) {
  CIPRepBucket* bucket = BucketOf(address);
  if (bucket != nullptr) bucket->Set(IPReputationKey(address), first, second);
}

void CIPReputation::AddCounts(const char* address, int32_t first, int32_t second) {
  // Without this test a null or empty text would get key 0 and Add would create a record for it,
  // as SetCounts does.
  if (address == nullptr || *address == 0) return;
  CIPRepBucket* bucket = BucketOf(address);
  if (bucket != nullptr) bucket->Add(IPReputationKey(address), first, second);
}

void CIPReputation::AddLoadedBytes(int64_t bytes, CIPRepBucket* inUse) {
  loadedBytes += bytes;
  EnforceMemoryLimit(inUse);
}

void CIPReputation::EnforceMemoryLimit(CIPRepBucket* inUse) {
  if (loadedBytes <= memoryLimit) return;
  std::vector<CIPRepBucket*> candidates;
  for (auto& bucket : buckets) {
    if (bucket.get() != inUse && bucket->GetRecordCount() > 0) candidates.push_back(bucket.get());
  }
  // Being stable, the sort leaves buckets with equal hits in file-number order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const CIPRepBucket* a, const CIPRepBucket* b) { return a->GetHits() < b->GetHits(); });
  // Unloading down to the limit less the floor leaves room, so that the next records do
  // not unload a bucket each.
  const int64_t target = memoryLimit - kIPRepMemoryFloor;
  // loadedBytes falls inside Unload, through RemoveLoadedBytes, so the test sees what each bucket
  // freed. With a limit of 5,242,880 the loop stops once 3,145,728 bytes or fewer are loaded.
  for (CIPRepBucket* bucket : candidates) {
    if (loadedBytes <= target) break;
    bucket->Unload();  // a bucket that cannot be written stays loaded (and is logged)
  }
}

void CIPReputation::UnloadAll() {
  for (auto& bucket : buckets) bucket->Unload();
}

void TestIPReputation(const char* folder, const char* prefix) {
  CIPReputation store;
  store.Open(folder, prefix, kIPRepSpamFilterLimit);
  // Loading a later bucket can unload earlier ones when the limit is passed; the store's
  // destructor frees the rest.
  for (int32_t number = 0; number < kIPRepBucketCount; number++) store.GetBucket(number)->Load();
}
