// CTermStore: opening with the link table, adding and removing occurrences, lookups,
// the flush that stores new postings, and the cache adaptation after it.
#include "archiveindex/fulltext/term_store.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// Share of the cache memory each side gets: 1/20 for the term index, 29/32 for postings.
constexpr uint32_t kTermIndexShare = 20;
// The term caches and the postings divide the budget in 32nds: 1 for the shared cache, 2 for the
// write cache and 29 for the link table. The index's twentieth is reckoned separately.
constexpr uint32_t kReadCacheShare = 32;
constexpr uint32_t kWriteCacheTwice = 2;
constexpr uint32_t kPostingsShareOf32 = 29;
constexpr uint64_t kLinkTableCapacity = 0xFFFFFFFF;
constexpr uint32_t kKeyBits = 32;
// Adaptation: ratios of new terms to occurrences above this say nothing about reuse.
constexpr double kUsefulRatio = 0.75;
constexpr size_t kRatioHistory = 3;
constexpr uint64_t kLinkCacheFullPercent = 74;
// Chains of list blocks or of colliding terms longer than this can only come from
// damaged files; walks stop there.
constexpr uint32_t kMaxChainSteps = 1u << 24;

// Room for one more posting in a list that lives in memory only (it may pass the
// 65535 links a stored block can say it holds: the flush splits it into blocks).
void MakeRoom(CLinkList& list, uint32_t more) {
  const uint32_t needed = list.count + more;
  if (needed > list.allocatedSlots || !list.links) {
    // Doubling starts from the present allocation, or 8: a full list of 8 that needs one more slot
    // grows to 16, so appends rarely reallocate.
    uint32_t grown = std::max<uint32_t>(8, list.allocatedSlots);
    while (grown < needed) grown *= 2;
    list.Reserve(grown);
  }
  list.capacity = list.allocatedSlots;
}

// Keeps the list in ascending record order; postings normally arrive in that order and
// are appended.
void InsertPosting(CLinkList& list, uint64_t posting) {
  MakeRoom(list, 1);
  // These pointers are taken after MakeRoom, because growing the list may replace its array.
  uint64_t* begin = list.links.get();
  uint64_t* end = begin + list.count;
  uint64_t* place = end;
  // Only the record part is compared. With records 5, 9, 12 held, a new 9 goes behind the old 9
  // and just the 12 moves up one slot; a new 12 or 13 is simply appended.
  if (list.count > 0 && PostingRecord(end[-1]) > PostingRecord(posting)) {
    place = std::upper_bound(begin, end, posting, [](uint64_t wanted, uint64_t held) {
      return PostingRecord(wanted) < PostingRecord(held);
    });
    std::memmove(place + 1, place, static_cast<size_t>(end - place) * sizeof(uint64_t));
  }
  *place = posting;
  list.count++;
  list.dirty = 1;
}

}  // namespace

CTermStore::~CTermStore() {
  // New postings are stored before anything closes; the lists go before the terms.
  Flush();
  linkTable.reset();
}

int32_t CTermStore::Open(const char* folder, const char* name, uint32_t blockSize, uint32_t capacityLow,
                         uint32_t capacityHigh, uint32_t cacheEntries, uint32_t cacheBytes, int32_t withPostings) {
  // Opening again first stores what the previous store still holds in memory, since the link table
  // and the list of waiting entries are discarded next.
  if (IsOpen()) Flush();
  linkTable.reset();
  withNewPostings.clear();
  newTerms = occurrencesAdded = listsBroughtIn = 0;
  newTermRatios.clear();
  int32_t result = CTermStoreBase::Open(folder, name, blockSize, capacityLow, capacityHigh, cacheEntries,
                                        cacheBytes / kTermIndexShare, kKeyBits);
  if (!IsOpen()) return result;
  entries->GetSharedCache().SetPriorityMode(cacheEntries, cacheBytes / kReadCacheShare);
  // The product is formed in 64 bits: a budget of 3 GiB times 2 would wrap in 32 bits, while the
  // quotient, 192 MiB, fits again.
  entries->GetCache().SetPriorityMode(
      cacheEntries, static_cast<uint32_t>(uint64_t{cacheBytes} * kWriteCacheTwice / kReadCacheShare));
  if (withPostings != 0) {
    linkTable = std::make_unique<CLinkTable>();
    const int32_t linkResult =
        linkTable->Open(folder, name, kLinkTableCapacity, 0, cacheEntries,
                        static_cast<uint32_t>(uint64_t{cacheBytes} * kPostingsShareOf32 / 32));
    // The first failure is the one reported; a link table error does not replace an earlier result
    // from the base.
    if (result == 0) result = linkResult;
  }
  return result;
}

bool CTermStore::NeedsFlush() {
  return CTermStoreBase::NeedsFlush() || (HasPostings() && linkTable->NeedsFlush());
}

int64_t CTermStore::GetMemoryUse() {
  if (!IsOpen()) return 0;
  int64_t bytes = entries->GetMemoryUsage() + index->GetMemoryUse();
  if (HasPostings()) bytes += linkTable->GetMemoryUsage() + linkTable->GetMemoryUse();
  return bytes;
}

int64_t CTermStore::GetSizeKB() {
  int64_t size = CTermStoreBase::GetSizeKB();
  if (HasPostings()) {
    // Positions count blocks, so the next position times the block size gives the bytes: position
    // 100 with blocks of 64 bytes adds 6400 / 1024, rounded down to 6 KB.
    size += static_cast<int64_t>(linkTable->GetNextPosition() * linkTable->GetBlockSize() / 1024);
  }
  return size;
}

// --- Adding and removing -----------------------------------------------------------------

uint64_t CTermStore::AddOccurrence(uint32_t key, uint32_t postingLow, uint32_t postingHigh) {
  const uint64_t posting = MakePosting(postingLow, postingHigh);
  // With postings, zero is refused because a zero value in a term entry means that there is no
  // posting or list. The return value 0 likewise means that nothing was added.
  if (!IsOpen() || (HasPostings() && posting == 0)) return 0;
  occurrencesAdded++;
  const uint64_t position = index->Find(key);
  // Position 0 covers both a key never seen and one whose terms were all removed, as removal
  // leaves the key in the index with position 0.
  if (position == 0) return NewTerm(key, 0, "", posting, nullptr);
  CTermEntry* entry = entries->GetEntry(position, false);
  if (entry == nullptr) return 0;
  AddPostingTo(entry, posting);
  return position;
}

uint64_t CTermStore::NewTerm(uint32_t key, uint16_t length, const char* text, uint64_t posting,
                             CTermEntry* predecessor) {
  newTerms++;
  CTermEntry* entry = entries->NewEntry();
  entry->key = 0;
  entry->word = 1;
  // The first posting is kept in the entry itself, so a term that occurs once needs no list in the
  // link table.
  entry->value = HasPostings() ? posting : 0;
  entry->priority = kTermNewPriority;
  entry->SetText(length, text);
  if (entry->text == nullptr) {
    entries->ReleaseEntry(entry);
    return 0;
  }
  // Storing may make the cache write out and drop entries; the predecessor must stay.
  if (predecessor != nullptr) predecessor->pinCount++;
  CTermEntry* stored = entry;
  const uint64_t position = entries->StoreEntry(stored, false, true, true);
  if (predecessor != nullptr) predecessor->pinCount--;
  if (position == 0) {
    entries->ReleaseEntry(entry);
    return 0;
  }
  // The new term is linked in after it has a position, so a failed store leaves the chain and the
  // index as they were.
  if (predecessor != nullptr) {
    predecessor->key = position;
    predecessor->dirty = 1;
  } else {
    index->Insert(key, position);  // also takes the place of a key whose terms were all removed
  }
  if (HasPostings()) linkTable->NoteListCount(1);
  return position;
}

void CTermStore::AddPostingTo(CTermEntry* entry, uint64_t posting) {
  entry->priority = entry->priority == 0 ? kTermNewPriority : entry->priority + kTermPriorityStep;
  entry->dirty = 1;
  if (!HasPostings()) {
    entry->word++;
    return;
  }
  // The footprint is measured before the list is attached or grown, so that ChargeCache can book
  // the difference at the end.
  const uint32_t before = entry->Footprint();
  CLinkList* list = entry->GetNewPostings();
  if (list == nullptr) {
    list = linkTable->NewList();
    SetNewPostings(entry, list);
  }
  // With a count of 1, value is a posting and not a list position. Adding B to a term that holds A
  // gives the new list {A, B}, value 0 and count 2; value becomes a position at the next flush.
  if (entry->word == 1) {  // the inline posting moves into the list
    InsertPosting(*list, entry->value);
    entry->value = 0;
  }
  InsertPosting(*list, posting);
  entry->word++;
  ChargeCache(entry, before);
  linkTable->NoteListCount(entry->word);
}

int32_t CTermStore::RemoveOccurrence(uint32_t key, uint32_t postingLow, uint32_t postingHigh) {
  if (!IsOpen()) return -1;
  CTermEntry* entry = GetEntryAt(index->Find(key));
  if (entry == nullptr) return -1;
  return RemovePostingFrom(key, entry, MakePosting(postingLow, postingHigh), nullptr) ? 0 : -1;
}

// A posting is looked for according to how the term holds it: as a bare count without postings, in
// value when the count is 1, otherwise in the new postings and then block by block through the
// stored chain. False means that nothing was removed and the count is unchanged.
bool CTermStore::RemovePostingFrom(uint32_t key, CTermEntry* entry, uint64_t posting, CTermEntry* predecessor) {
  if (!HasPostings()) {
    if (entry->word == 0) return false;
    entry->word--;
  } else if (entry->word == 1) {
    if (entry->value != posting || posting == 0) return false;
    entry->value = 0;
    entry->word = 0;
  } else {
    if (posting == 0) return false;
    const uint32_t before = entry->Footprint();
    bool removed = false;
    CLinkList* fresh = entry->GetNewPostings();
    if (fresh != nullptr && fresh->Remove(posting) == 0) removed = true;
    uint64_t position = entry->value;
    for (uint32_t steps = 0; !removed && position != 0 && steps < kMaxChainSteps; steps++) {
      CLinkList* block = nullptr;
      if (linkTable->LoadList(position, block) != 0) break;
      if (block->Remove(posting) == 0) removed = true;
      position = block->next;
    }
    if (!removed) return false;
    entry->word--;
    // Charged before MakeInline, which measures the footprint afresh and books its own change;
    // charging afterwards would count that change twice.
    ChargeCache(entry, before);
    if (entry->word == 1) MakeInline(entry);
  }
  entry->dirty = 1;
  if (entry->word > 0) return true;

  // No posting left: the term goes, and its chain closes over it.
  if (entry->GetNewPostings() != nullptr) DropNewPostings(entry);
  // The successor is read before DeleteEntry gives the entry up; it is needed to close the chain.
  const uint64_t next = entry->key;
  if (predecessor != nullptr) {
    predecessor->key = next;
    predecessor->dirty = 1;
  } else {
    // Without a predecessor the term heads its chain, so the index now points to the next term, or
    // to 0 if there was none.
    index->Update(key, next);
  }
  entries->DeleteEntry(entry);
  return true;
}

// Called when the count has fallen to 1: finds the one posting left, in the new postings or the
// first stored block that is not empty, then gives up both lists and keeps the posting in value. A
// count of 1 therefore goes with no attached list, which AddPostingTo relies on.
void CTermStore::MakeInline(CTermEntry* entry) {
  const uint32_t before = entry->Footprint();
  uint64_t last = 0;
  CLinkList* fresh = entry->GetNewPostings();
  if (fresh != nullptr && fresh->count > 0) last = fresh->links[0];
  uint64_t position = entry->value;
  for (uint32_t steps = 0; last == 0 && position != 0 && steps < kMaxChainSteps; steps++) {
    CLinkList* block = nullptr;
    if (linkTable->LoadList(position, block) != 0) break;
    if (block->count > 0) last = block->links[0];
    position = block->next;
  }
  if (fresh != nullptr) DropNewPostings(entry);
  // The chain is freed while value still holds its head; the next line overwrites that with the
  // posting.
  FreeStoredList(entry->value);
  entry->value = last;
  if (last == 0) entry->word = 0;  // a chain that lost its postings: the term is empty
  ChargeCache(entry, before);
}

void CTermStore::FreeStoredList(uint64_t position) {
  for (uint32_t steps = 0; position != 0 && steps < kMaxChainSteps; steps++) {
    CLinkList* block = nullptr;
    if (linkTable->LoadList(position, block) != 0) return;
    // The link to the next block is taken before this block is deleted.
    position = block->next;
    linkTable->DeleteList(block);
  }
}

// Attaching, pinning and registering belong together: withNewPostings holds plain pointers, so the
// entry must stay in memory until the flush or DropNewPostings undoes all three.
void CTermStore::SetNewPostings(CTermEntry* entry, CLinkList* list) {
  entry->attached = list;
  entry->pinCount++;
  withNewPostings.push_back(entry);
}

void CTermStore::DropNewPostings(CTermEntry* entry) {
  CLinkList* list = entry->GetNewPostings();
  entry->attached = nullptr;
  entry->pinCount--;
  if (list != nullptr) linkTable->ReleaseEntry(list);
  // Erasing keeps the flush from visiting an entry that no longer has a list.
  auto it = std::find(withNewPostings.begin(), withNewPostings.end(), entry);
  if (it != withNewPostings.end()) withNewPostings.erase(it);
}

void CTermStore::ChargeCache(CTermEntry* entry, uint32_t footprintBefore) {
  // Entries outside the cache are not part of its byte total. The difference is signed because
  // lists also shrink: from 120 to 80 bytes books -40.
  if (entry->cached) entries->GetCache().AddBytes(int64_t{entry->Footprint()} - int64_t{footprintBefore});
}

// --- Flush and cache adaptation ----------------------------------------------------------

bool CTermStore::Flush() {
  if (!IsOpen()) return true;
  bool written = true;
  if (HasPostings()) {
    std::sort(withNewPostings.begin(), withNewPostings.end(),
              [](const CTermEntry* first, const CTermEntry* second) { return first->position < second->position; });
    for (CTermEntry* entry : withNewPostings) MovePostingsToLinkTable(entry);
    withNewPostings.clear();
    written = linkTable->Commit(0, 0);
  }
  // The terms are written after their postings, because moving the postings changes value in the
  // entries. The base flush stands first in the expression so that it runs even when the link
  // table's commit failed.
  written = CTermStoreBase::Flush() && written;
  if (HasPostings()) linkTable->ForgetShared();
  return written;
}

// Merges the new postings into the first stored block as far as MergeLists takes them; what
// remains becomes a list in front of that block. The term's value ends up at the head of the
// resulting chain.
void CTermStore::MovePostingsToLinkTable(CTermEntry* entry) {
  const uint32_t before = entry->Footprint();
  CLinkList* fresh = entry->GetNewPostings();
  entry->priority = kTermNewPriority;
  uint64_t head = entry->value;
  if (head != 0 && fresh->count > 0) {
    if (linkTable->GetEntry(head, true) == nullptr) listsBroughtIn++;
    CLinkList* stored = nullptr;
    if (linkTable->LoadList(head, stored) == 0) {
      // The old sizes are saved before the merge changes them, as Relocate needs them to move the
      // block.
      const uint32_t oldCapacity = stored->capacity;
      const uint32_t oldFootprint = stored->Footprint();
      const uint32_t oldBlocks = stored->allocatedBlocks;
      linkTable->MergeLists(stored, fresh);
      if (stored->capacity != oldCapacity) {
        linkTable->Relocate(stored, oldCapacity, oldFootprint, oldBlocks, false);
      }
      stored->dirty = 1;
      // Read again after the merge, since relocation can give the block another position.
      head = stored->position;
    } else {
      head = 0;  // the stored list cannot be read: the new postings start a list of their own
    }
  }
  // Undone by hand and not through DropNewPostings, which would release the list still needed
  // below and erase from the vector that Flush is walking.
  entry->attached = nullptr;
  entry->pinCount--;
  if (fresh->count > 0) {
    fresh->next = head;
    bool notFull = false;
    head = linkTable->SplitLongList(fresh, notFull);
    listsBroughtIn++;
  } else {
    linkTable->ReleaseEntry(fresh);
  }
  // A merge that leaves the block where it was keeps the head, so the term need not be marked as
  // changed for it.
  if (head != entry->value) {
    entry->value = head;
    entry->dirty = 1;
  }
  ChargeCache(entry, before);
}

void CTermStore::AdaptCache() {
  if (!IsOpen()) return;
  uint32_t limit = 0;
  // When every occurrence was a new term, or nothing was added, there is no reuse to measure and
  // the limit stays 0.
  if (occurrencesAdded != newTerms) {
    // Trimming comes before the new ratio is added, so the average covers at most four ratios.
    if (newTermRatios.size() > kRatioHistory) newTermRatios.erase(newTermRatios.begin());
    const double ratio = occurrencesAdded != 0 ? double(newTerms) / double(occurrencesAdded) : double(newTerms);
    if (ratio <= kUsefulRatio) {
      newTermRatios.push_back(ratio);
      const double average =
          std::accumulate(newTermRatios.begin(), newTermRatios.end(), 0.0) / double(newTermRatios.size());
      // With 200 new terms in 1000 occurrences the ratio is 0.2; averaged with an earlier 0.4 it
      // is 0.3, giving 300. The limit is never below the new terms of this round.
      limit = std::max<uint32_t>(newTerms, static_cast<uint32_t>(occurrencesAdded * average));
    }
  }
  if (HasPostings()) {
    CEntryCache<CLinkList>& cache = linkTable->GetCache();
    const uint64_t cached = uint64_t{cache.GetOrderedCount()} + cache.GetPendingCount();
    // Whole percentages are compared: 750 of 1000 entries give 75 and count as full, 749 give 74
    // and do not. A cache without an entry limit is never full, which also avoids dividing by
    // zero.
    const bool full = cache.GetMaxEntries() != 0 && cached * 100 / cache.GetMaxEntries() > kLinkCacheFullPercent;
    linkTable->Commit(1, full ? listsBroughtIn : listsBroughtIn / 2);
  }
  Commit(1, limit);
  newTerms = occurrencesAdded = listsBroughtIn = 0;
}

// --- Lookups -------------------------------------------------------------------------------

CPostingList CTermStore::HandOutPostings(const CTermEntry* entry, uint32_t& count) {
  // The count is set even when no list follows: for a store without postings, and for a term whose
  // several postings are still waiting for the flush, where value is 0.
  count = entry->word;
  if (!HasPostings() || count == 0 || entry->value == 0) return nullptr;
  linkTable->NoteListCount(count);
  // A single posting lies in value and has no block to load, so it is wrapped in a shared list of
  // one link and callers get the same kind of result.
  if (count == 1) {
    CLinkList* one = linkTable->NewSharedEntry();
    one->table = linkTable.get();
    one->Reserve(1);
    one->capacity = 1;
    one->links[0] = entry->value;
    one->count = 1;
    return HoldPostingList(one);
  }
  CLinkList* list = nullptr;
  // This is the first block of the chain; count covers the whole term and can exceed the links in
  // that block.
  return linkTable->GetList(entry->value, list) == 0 ? HoldPostingList(list) : nullptr;
}

// Returns -2 for a key without a term and -1 for a closed store or an entry that cannot be read. A
// result of 0 may still come with a null list.
int32_t CTermStore::LookupKey(uint32_t key, CPostingList& list, uint32_t& count) {
  list.reset();
  count = 0;
  if (!IsOpen()) return -1;
  const uint64_t position = index->FindReadOnly(key);
  if (position == 0) return -2;
  const CTermEntry* entry = entries->GetEntryShared(position);
  if (entry == nullptr) return -1;
  list = HandOutPostings(entry, count);
  return 0;
}

int32_t CTermStore::LookupEntryAt(uint64_t position, CPostingList& list) {
  list.reset();
  const CTermEntry* entry = GetEntryAtReadOnly(position);
  if (entry == nullptr) return -1;
  uint32_t count = 0;
  list = HandOutPostings(entry, count);
  return 0;
}

void CTermStore::CollectPostings(CTermEntry* entry, bool writeSide, std::vector<uint64_t>& out) {
  if (!HasPostings() || entry->word == 0) return;
  if (entry->word == 1) {
    if (entry->value != 0) out.push_back(entry->value);
    return;
  }
  const CLinkList* fresh = entry->GetNewPostings();
  // New postings are visible to the write side alone and come first: new {7, 9} and stored {1, 3}
  // give 7, 9, 1, 3, so callers that need an order must sort.
  if (writeSide && fresh != nullptr) out.insert(out.end(), fresh->links.get(), fresh->links.get() + fresh->count);
  uint64_t position = entry->value;
  for (uint32_t steps = 0; position != 0 && steps < kMaxChainSteps; steps++) {
    CLinkList* block = nullptr;
    if ((writeSide ? linkTable->LoadList(position, block) : linkTable->GetList(position, block)) != 0) break;
    out.insert(out.end(), block->links.get(), block->links.get() + block->count);
    position = block->next;
  }
}

void CTermStore::AppendPostings(CLinkList& list, const std::vector<uint64_t>& postings) {
  if (postings.empty()) return;
  MakeRoom(list, static_cast<uint32_t>(postings.size()));
  // Copied behind the links already there without merging, so the list as a whole is ordered only
  // if it was empty and the postings were sorted.
  std::memcpy(list.links.get() + list.count, postings.data(), postings.size() * sizeof(uint64_t));
  list.count += static_cast<uint32_t>(postings.size());
}

std::vector<uint64_t> CTermStore::KeyRangePositions(uint32_t lowKey, uint32_t highKey, bool writeSide) {
  std::vector<uint64_t> positions;
  if (!IsOpen() || highKey < lowKey) return positions;
  // The B-tree's range ends before `to`; a `to` below `from` reaches the last key.
  auto collect = [&](uint32_t from, uint32_t to) {
    uint32_t found = 0;
    std::unique_ptr<uint64_t[]> values = writeSide ? index->FindRange(from, to, found)
                                                   : index->FindRangeReadOnly(from, to, found);
    positions.insert(positions.end(), values.get(), values.get() + found);
  };
  // Keys 5 to 9 become the range 5 to 10. The highest key has no successor in 32 bits, so that
  // range ends at 0 instead, which works only from key 1 upward; key 0 is therefore looked up by
  // itself.
  if (highKey != 0xFFFFFFFF) {
    collect(lowKey, highKey + 1);
  } else {
    if (lowKey == 0) positions.push_back(writeSide ? index->Find(0) : index->FindReadOnly(0));
    collect(std::max<uint32_t>(lowKey, 1), 0);
  }
  return positions;
}

int32_t CTermStore::CollectKeyRange(uint32_t lowKey, uint32_t highKey, uint32_t maxTerms, bool writeSide,
                                    CLinkList& result) {
  if (!IsOpen()) return -1;
  const std::vector<uint64_t> positions = KeyRangePositions(lowKey, highKey, writeSide);
  std::vector<uint64_t> postings;
  uint32_t terms = 0;
  for (uint64_t position : positions) {
    // A maxTerms of 0 means no limit. Positions without a readable entry are skipped and do not
    // use up the limit.
    if (maxTerms != 0 && terms == maxTerms) break;
    CTermEntry* entry = writeSide ? GetEntryAt(position) : GetEntryAtReadOnly(position);
    if (entry == nullptr) continue;
    CollectPostings(entry, writeSide, postings);
    terms++;
  }
  OrderRangePostings(postings);
  AppendPostings(result, postings);
  return 0;
}

// Sorts by the whole posting value and keeps duplicates, so a posting found under two keys appears
// twice.
void CTermStore::OrderRangePostings(std::vector<uint64_t>& postings) { std::sort(postings.begin(), postings.end()); }

int32_t CTermStore::LookupKeyRange(uint32_t lowKey, uint32_t highKey, CLinkList& result, uint32_t maxTerms) {
  return CollectKeyRange(lowKey, highKey, maxTerms, false, result);
}

// Unlike LookupKeyRange, this includes postings not yet flushed and has no term limit.
int32_t CTermStore::LookupKeyRangeWrite(uint32_t lowKey, uint32_t highKey, CLinkList& result) {
  return CollectKeyRange(lowKey, highKey, 0, true, result);
}

uint64_t CTermStore::FindPostingWithNodes(CTermEntry* entry, uint32_t nodeMask) {
  std::vector<uint64_t> postings;
  CollectPostings(entry, true, postings);
  for (uint64_t posting : postings) {
    // All the mask's bits must be present: mask 6 accepts nodes 7 but not 4. The first match in
    // collection order is returned, new postings before stored ones.
    if ((PostingNodes(posting) & nodeMask) == nodeMask) return posting;
  }
  return 0;
}
