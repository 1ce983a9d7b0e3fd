// CNodeTable: the value stores of the full-text index on the term store (see
// node_table.h).
#include "archiveindex/fulltext/node_table.h"

#include <algorithm>

// Stores postings under 32-bit values and hands them back ordered by record, then by second word.
// Adding and removing split the 64-bit posting into two halves for the term store beneath. A
// lookup goes from value to entry to CollectEntry, which sorts the postings into a pinned list,
// while range lookups are gathered by the term store. The number-store methods build on these and
// turn a range into one cursor per value.
bool PostingBefore(uint64_t first, uint64_t second) {
  const uint64_t firstRecord = PostingRecord(first);
  const uint64_t secondRecord = PostingRecord(second);
  // Comparing the raw 64-bit numbers would let the field outrank the record: record 9 in field 1
  // would sort before record 7 in field 3.
  if (firstRecord != secondRecord) return firstRecord < secondRecord;
  return (first >> 32) < (second >> 32);
}

int32_t CNodeTable::OpenWithCaches(const char* folder, const char* name, uint32_t blockSize, uint32_t capacity,
                                   uint32_t /*flags: no record marker*/, uint32_t cacheEntries, uint32_t memory,
                                   bool withLinks) {
  return CTermStore::Open(folder, name, blockSize, capacity, 0, cacheEntries, memory, withLinks ? 1 : 0);
}

int32_t CNodeTable::Open(const char* folder, const char* name, uint32_t blockSize, uint32_t capacity,
                         uint32_t flags, uint32_t cacheEntries, uint32_t memory) {
  return OpenWithCaches(folder, name, blockSize, capacity, flags, cacheEntries, memory, true);
}

int32_t CNodeTable::Add(uint32_t value, uint64_t posting) {
  return AddOccurrence(value, static_cast<uint32_t>(posting), static_cast<uint32_t>(posting >> 32)) != 0 ? 0 : -1;
}

int32_t CNodeTable::Remove(uint32_t value, uint64_t posting) {
  return RemoveOccurrence(value, static_cast<uint32_t>(posting), static_cast<uint32_t>(posting >> 32));
}

CPostingList CNodeTable::NewResultList() {
  CLinkTable* links = GetLinkTable();
  // Without a link table the list is allocated here and keeps a null table, which makes
  // CPostingListRelease delete it instead of returning it to a pool.
  CLinkList* list = links != nullptr ? links->NewSharedEntry() : new CLinkList();
  list->table = links;
  list->next = 0;
  list->count = 0;
  return HoldPostingList(list);
}

CPostingList CNodeTable::CollectEntry(CTermEntry* entry, uint32_t& count) {
  std::vector<uint64_t> postings;
  CollectPostings(entry, true, postings);
  count = static_cast<uint32_t>(postings.size());
  // An entry without postings gives a null list; Lookup reports that as -2, but LookupEntry still
  // returns 0, so its callers must test the list too.
  if (postings.empty()) return nullptr;
  std::sort(postings.begin(), postings.end(), PostingBefore);
  CPostingList list = NewResultList();
  AppendPostings(*list, postings);
  GetLinkTable()->NoteListCount(count);
  return list;
}

int32_t CNodeTable::Lookup(uint32_t value, CPostingList& list, uint32_t& count) {
  list.reset();
  count = 0;
  if (!IsOpen() || !HasPostings()) return -1;
  CTermEntry* entry = GetEntryAt(FindKey(value));
  if (entry == nullptr) return -2;
  list = CollectEntry(entry, count);
  return list ? 0 : -2;
}

int32_t CNodeTable::LookupEntry(uint64_t position, CPostingList& list) {
  list.reset();
  if (!IsOpen() || !HasPostings()) return -1;
  CTermEntry* entry = GetEntryAt(position);
  if (entry == nullptr) return -1;
  uint32_t count = 0;
  list = CollectEntry(entry, count);
  return 0;
}

int32_t CNodeTable::LookupRange(uint32_t from, uint32_t to, uint32_t limit, CLinkList& out) {
  return CollectKeyRange(from, to, limit, true, out);
}

int32_t CNodeTable::LookupRangeReadOnly(uint32_t from, uint32_t to, CLinkList& out) {
  return CollectKeyRange(from, to, 0, false, out);
}

// A range mixes several values, so their postings need one common order: value 120 with record 4
// and value 150 with records 2 and 5 give 2, 4, 5.
void CNodeTable::OrderRangePostings(std::vector<uint64_t>& postings) {
  std::sort(postings.begin(), postings.end(), PostingBefore);
}

void CNodeTable::AddNumber(uint32_t value, uint32_t postingLow, uint32_t postingHigh) {
  Add(value, MakePosting(postingLow, postingHigh));
}

void CNodeTable::RemoveNumber(uint32_t value, uint32_t postingLow, uint32_t postingHigh) {
  Remove(value, MakePosting(postingLow, postingHigh));
}

void CNodeTable::LookupNumbers(uint32_t from, uint32_t to, CKeywordHits& hits) {
  if (!IsOpen() || !HasPostings() || to < from) return;
  for (uint64_t position : KeyRangePositions(from, to, true)) {
    CPostingList list;
    if (position == 0 || LookupEntry(position, list) != 0 || !list) continue;
    // The count is taken before the call because AddTerm can take the list over as its cursor.
    const uint32_t count = list->count;
    hits.AddTerm(list, count, 0);
  }
}
