// The local destination index (see local_destination_index.h).
#include "mailserver/app/local_destination_index.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

// Storing, lookup and removal all choose between bucket and wildcard list with this test, so they
// must keep agreeing on it; null counts as no pattern.
bool IsDestinationPattern(const char* address) {
  return address != nullptr && std::strpbrk(address, "*?") != nullptr;
}

// The address is copied with strdup, so the destructor must release it with free, not delete.
CLocalDestination::CLocalDestination(const char* address, int32_t kind)
    : key(address != nullptr ? strdup(address) : nullptr), kind(kind) {}

CLocalDestination::~CLocalDestination() { free(key); }

CDestinationHashIndex::CDestinationHashIndex() : CHashIndex<CLocalDestination>(kDestinationBuckets) {}

// Once the base destructor runs, it can no longer reach this class's overrides, so the wildcard
// entries have to be deleted here.
CDestinationHashIndex::~CDestinationHashIndex() {
  for (CLocalDestination* entry : wildcards) delete entry;
}

CLocalDestination* CDestinationHashIndex::Find(const char* key) const {
  if (key == nullptr || *key == 0) return nullptr;
  // The qualified name runs the base lookup; an unqualified call would enter this override again
  // without end.
  CLocalDestination* found = CHashIndex<CLocalDestination>::Find(key);
  if (found != nullptr) return found;
  for (CLocalDestination* entry : wildcards) {
    if (WildcardMatchAll(entry->key, key, false)) return entry;
  }
  return nullptr;
}

CLocalDestination* CDestinationHashIndex::FindStored(const char* key) const {
  if (key == nullptr || *key == 0) return nullptr;
  if (!IsDestinationPattern(key)) return CHashIndex<CLocalDestination>::Find(key);
  // Compares text with text instead of matching: with "*@example.com" stored, "?@example.com" is
  // not found here, though Find would return the wider pattern.
  for (CLocalDestination* entry : wildcards) {
    if (HashKeysMatch(entry->key, key, false)) return entry;
  }
  return nullptr;
}

void CDestinationHashIndex::AddToBucket(CLocalDestination* item) {
  if (item == nullptr || item->key == nullptr) return;
  if (!IsDestinationPattern(item->key)) {
    CHashIndex<CLocalDestination>::AddToBucket(item);
    return;
  }
  // Patterns bypass the base class's AddToBucket, so they are lower-cased here, in the entry's own
  // buffer.
  for (char* c = item->key; *c != 0; c++) *c = static_cast<char>(AsciiToLower(*c));
  wildcards.push_back(item);
}

CLocalDestination* CDestinationHashIndex::RemoveFromBucket(const char* key) {
  if (key == nullptr || *key == 0) return nullptr;
  if (!IsDestinationPattern(key)) return RemoveOldestFromBucket(key);
  for (auto position = wildcards.begin(); position != wildcards.end(); ++position) {
    if (HashKeysMatch((*position)->key, key, false)) {
      // The pointer is read before erase invalidates the iterator, and the return keeps the loop
      // from advancing it.
      CLocalDestination* entry = *position;
      wildcards.erase(position);
      return entry;
    }
  }
  return nullptr;
}

void CDestinationHashIndex::DeleteAllInBuckets() {
  DeleteBucketItems();
  for (CLocalDestination* entry : wildcards) delete entry;
  // Without this the destructor would delete the same entries again.
  wildcards.clear();
}

void CDestinationHashIndex::ClearBuckets() {
  ClearBucketLists();
  wildcards.clear();
}

void CLocalDestinationIndex::Add(const char* address, int32_t kind) {
  if (address == nullptr || *address == 0) return;
  // Find would return a covering pattern here, and the exact address would never get an entry of
  // its own.
  CLocalDestination* entry = table.FindStored(address);
  if (entry != nullptr) {
    // A route entry registered again as a user goes from 1 to 2, and count, which counts entries,
    // stays the same.
    if (entry->kind != kind) entry->referenceCount++;
    return;
  }
  table.AddToBucket(new CLocalDestination(address, kind));
  count++;
}

void CLocalDestinationIndex::Remove(const char* address) {
  CLocalDestination* entry = table.FindStored(address);
  if (entry == nullptr) return;
  if (entry->referenceCount > 1) {
    entry->referenceCount--;
    return;
  }
  // The entry's own key can serve as the search text because the entry is deleted after the
  // removal has returned.
  delete table.RemoveFromBucket(entry->key);
  count--;
}

void CLocalDestinationIndex::Clear() {
  table.DeleteAllInBuckets();
  count = 0;
}

// Appends to whatever out already holds, and the separator also follows the last address.
void CLocalDestinationIndex::ListAddresses(CStr& out, const char* separator) const {
  for (int32_t index = 0; index < table.GetBucketCount(); index++) {
    const CDestinationHashIndex::Bucket* bucket = table.GetBucket(index);
    for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
      out.Append(bucket->items[slot].item->key);
      out.Append(separator);
    }
  }
  for (const CLocalDestination* entry : table.GetWildcardEntries()) {
    out.Append(entry->key);
    out.Append(separator);
  }
}

const char* CLocalDestinationIndex::TypeName(int32_t kind) {
  switch (kind) {
    case kDestinationGroup:
      return "Group";
    case kDestinationRoute:
      return "Route";
    case kDestinationResponder:
      return "Responder";
    case kDestinationChallengeSender:
      return "Challenge sender";
    default:
      return "User";
  }
}
