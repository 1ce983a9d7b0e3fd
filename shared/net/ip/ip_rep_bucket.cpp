// CIPRepBucket: one bucket file of the IP reputation store (see ip_rep_bucket.h).
#include "shared/net/ip/ip_rep_bucket.h"

#include <algorithm>
#include <cstdlib>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/whole_files.h"
#include "shared/net/ip/ip_reputation.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/records/record_bytes.h"

namespace {

// The 64-bit parameter lets Add pass the exact sum of a counter and a 32-bit amount before it is
// cut: 65535 + 70000 gives 65535, and 2 - 3 gives 0.
uint32_t Saturate(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, kIPRepMaxCount));
}

// Both values must already lie within 0..65535, as Saturate leaves them; a larger second would
// spill into the bits of first. Pack(3, 1) is 0x00030001.
uint32_t Pack(uint32_t first, uint32_t second) { return first << 16 | second; }
int32_t FirstOf(uint32_t counts) { return static_cast<int32_t>(counts >> 16); }
int32_t SecondOf(uint32_t counts) { return static_cast<int32_t>(counts & 0xFFFF); }

bool KeyBelow(const IPRepRecord& record, uint32_t key) { return record.key < key; }
bool KeyOrder(const IPRepRecord& a, const IPRepRecord& b) { return a.key < b.key; }

}  // namespace

CIPRepBucket::CIPRepBucket(CIPReputation* store, const char* filePath)
    : path(filePath != nullptr ? filePath : ""), owner(store) {}

int64_t CIPRepBucket::GetLoadedBytes() const { return GetRecordCount() * kIPRepRecordBytes; }

int64_t CIPRepBucket::GetRecordCount() const {
  return records != nullptr ? static_cast<int64_t>(records->size()) : 0;
}

// Loading can make the owner unload other buckets, but not this one. Hits survive an unload, so a
// bucket keeps its rank when it is loaded again. The returned position holds until records is next
// changed or freed.
std::vector<IPRepRecord>::iterator CIPRepBucket::Use(uint32_t key) {
  if (records == nullptr) Load();
  if (hits < kIPRepMaxHits) hits++;
  return std::lower_bound(records->begin(), records->end(), key, KeyBelow);
}

// When the key has no record, first and second are left untouched, though the load and the hit
// still count.
int32_t CIPRepBucket::Get(uint32_t key, int32_t* first, int32_t* second) {
  const auto found = Use(key);
  if (found == records->end() || found->key != key) return 0;
  if (first != nullptr) *first = FirstOf(found->counts);
  if (second != nullptr) *second = SecondOf(found->counts);
  return 1;
}

IPRepRecord& CIPRepBucket::FindOrInsert(uint32_t key) {
  auto found = Use(key);
  // Set for an existing record too, since both callers go on to write its counters. Even an Add of
  // 0 and 0 to a missing key leaves a record to be saved.
  changed = true;
  if (found != records->end() && found->key == key) return *found;
  // found is the first record with a higher key, or the end, so inserting before it keeps the
  // order: 517 goes between 5 and 1029.
  found = records->insert(found, IPRepRecord{key, 0});
  // This bucket is spared by the limit, so the record stays where it is.
  owner->AddLoadedBytes(kIPRepRecordBytes, this);
  return *found;
}

void CIPRepBucket::Set(uint32_t key, int32_t first, int32_t second) {
  FindOrInsert(key).counts = Pack(Saturate(first), Saturate(second));
}

// Each counter saturates on its own: a plain 32-bit sum of the packed values would
// carry a full second counter into the first.
void CIPRepBucket::Add(uint32_t key, int32_t first, int32_t second) {
  IPRepRecord& record = FindOrInsert(key);
  record.counts = Pack(Saturate(int64_t{FirstOf(record.counts)} + first),
                       Saturate(int64_t{SecondOf(record.counts)} + second));
}

bool CIPRepBucket::Load() {
  if (records != nullptr) return true;
  records = std::make_unique<std::vector<IPRepRecord>>();
  char* buffer = nullptr;
  const int32_t length = ReadFileData(path.GetTextOrEmpty(), &buffer, nullptr, nullptr, "rb");
  const int32_t count = length / kIPRepRecordBytes;  // a trailing partial record is ignored
  records->resize(static_cast<size_t>(count));
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
  for (int32_t index = 0; index < count; index++) {
    (*records)[static_cast<size_t>(index)] = {GetLe32(bytes + index * kIPRepRecordBytes),
                                              GetLe32(bytes + index * kIPRepRecordBytes + 4)};
  }
  free(buffer);
  changed = false;
  // Lookups bisect, so an unsorted file (written by hand or by another tool) would hide
  // records and grow duplicates.
  if (!std::is_sorted(records->begin(), records->end(), KeyOrder)) {
    // Records with equal keys keep their file order, and lookups then find the first of them.
    // Setting changed gets the sorted order written at the next Save even if no counter changes.
    std::stable_sort(records->begin(), records->end(), KeyOrder);
    changed = true;
    if (owner->GetLog() != nullptr) {
      owner->GetLog()->Printf(kLogKindWarning, kLogLevelGeneral,
                              "IP reputation file %s was not sorted; its records were sorted",
                              path.GetTextOrEmpty());
    }
  }
  // Comes after the records are in place, because the amount is worked out from their number.
  // Passing this keeps the limit from unloading the bucket that Use is about to search.
  owner->AddLoadedBytes(GetLoadedBytes(), this);
  return true;
}

bool CIPRepBucket::Save() {
  // A bucket without records writes nothing, so lookups of unknown addresses leave no empty files
  // behind.
  if (records == nullptr || records->empty() || !changed) return true;
  std::vector<uint8_t> bytes(records->size() * kIPRepRecordBytes);
  for (size_t index = 0; index < records->size(); index++) {
    PutLe32(&bytes[index * kIPRepRecordBytes], (*records)[index].key);
    PutLe32(&bytes[index * kIPRepRecordBytes + 4], (*records)[index].counts);
  }
  // On failure changed stays true, so the next Save tries again.
  if (!WriteFileAtomically(path.GetTextOrEmpty(), bytes.data(), bytes.size())) {
    if (owner->GetLog() != nullptr) {
      owner->GetLog()->Printf(kLogKindError, kLogLevelCritical,
                              "Cannot write IP reputation file %s; its %lld records stay in memory",
                              path.GetTextOrEmpty(), static_cast<long long>(records->size()));
    }
    return false;
  }
  changed = false;
  return true;
}

bool CIPRepBucket::Unload() {
  if (records == nullptr) return true;
  if (!Save()) return false;
  // Taken before the reset, after which GetLoadedBytes would return 0 and the owner's total would
  // stay too high.
  const int64_t bytes = GetLoadedBytes();
  records.reset();
  owner->RemoveLoadedBytes(bytes);
  return true;
}
