// CTermStore: terms known by a 32-bit key, each with its postings, on the record engine:
// the term entries of CTermStoreBase and the posting lists of a CLinkTable ("<name>lt..."
// files and "<name>fl.dat" or "<name>ltfree.dat"). The keyword store (CKeywordStore)
// derives from it and adds the term texts.
//
// Interface (besides CTermStoreBase):
//   Open(folder, name, blockSize, capacityLow, capacityHigh, cacheEntries, cacheBytes,
//     withPostings) -> 0 or an open result; the cache memory goes 1/20 to the term side
//     and 29/32 to the postings;
//   AddOccurrence(key, postingLow, postingHigh) -> the position of the term's entry (0
//     when it could not be stored); RemoveOccurrence(key, postingLow, postingHigh) -> 0,
//     or -1 when the term or the posting is not there;
//   LookupKey(key, &list, &count) -> 0, -2 for an unknown key, -1 for an unreadable
//     entry; LookupEntryAt(position, &list); LookupKeyRange(lowKey, highKey, result,
//     maxTerms) and LookupKeyRangeWrite(lowKey, highKey, result): the postings of every
//     term whose key lies from lowKey to highKey (both included), ascending, appended to
//     result (LookupKeyRange reads at most maxTerms terms when that is not 0);
//   NeedsFlush, Flush (moves the postings added since the last flush into the link
//     table), Commit(mode, limit), AdaptCache (after a flush: sheds cached entries and
//     lists in proportion to what the last batch brought in), GetSizeKB, GetMemoryUse
//     (bytes held in memory: caches, B-tree nodes, file buffers).
//
// Postings: 64-bit values, the low word and the high word given to AddOccurrence; the
// record id is the low word plus the high word's low 4 bits. A term with one posting
// keeps it in its entry (no list); with more, a chain of link-list blocks of at most 282
// postings, newest block first, each block in ascending record order. A zero posting is
// never stored (record ids start at 1); a store opened without postings only counts
// occurrences.
//
// Lists handed out (LookupKey, LookupEntryAt and the word lookups of CKeywordStore) are
// CPostingLists (posting_list.h) owned by the caller; they come from the read side and
// show the postings as of the last flush.
//
// Invariants: a term whose count falls to 1 keeps its last posting in its entry again
// (its list is freed), so that a count of 1 always means an inline posting; a term whose
// count falls to 0 is deleted and unlinked from its chain.
#ifndef ARCHIVEINDEX_FULLTEXT_TERM_STORE_H
#define ARCHIVEINDEX_FULLTEXT_TERM_STORE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "archiveindex/fulltext/posting_list.h"
#include "archiveindex/fulltext/term_store_base.h"
#include "shared/storage/records/link_table.h"

inline constexpr uint32_t kTermNewPriority = 1000;
inline constexpr uint32_t kTermPriorityStep = 5;

class CTermStore : public CTermStoreBase {
 public:
  CTermStore() = default;
  ~CTermStore() override;

  bool NeedsFlush() override;
  bool Flush() override;
  int64_t GetSizeKB() override;
  virtual int64_t GetMemoryUse();
  virtual int32_t Open(const char* folder, const char* name, uint32_t blockSize, uint32_t capacityLow,
                       uint32_t capacityHigh, uint32_t cacheEntries, uint32_t cacheBytes, int32_t withPostings);
  virtual int32_t LookupKey(uint32_t key, CPostingList& list, uint32_t& count);
  virtual int32_t LookupKeyRange(uint32_t lowKey, uint32_t highKey, CLinkList& result, uint32_t maxTerms);
  virtual int32_t LookupEntryAt(uint64_t position, CPostingList& list);
  virtual int32_t LookupKeyRangeWrite(uint32_t lowKey, uint32_t highKey, CLinkList& result);
  virtual uint64_t AddOccurrence(uint32_t key, uint32_t postingLow, uint32_t postingHigh);
  virtual int32_t RemoveOccurrence(uint32_t key, uint32_t postingLow, uint32_t postingHigh);
  virtual void AdaptCache();

  CLinkTable* GetLinkTable() { return linkTable.get(); }

 protected:
  // A new term with one posting, stored; linked from `predecessor` (the last entry of its
  // key's chain) or, without one, entered into the B-tree. The position, or 0.
  uint64_t NewTerm(uint32_t key, uint16_t length, const char* text, uint64_t posting, CTermEntry* predecessor);
  void AddPostingTo(CTermEntry* entry, uint64_t posting);
  // True when the posting was there and has been removed; an entry left without postings
  // is deleted and unlinked (`predecessor`: the entry before it in its chain, or null).
  bool RemovePostingFrom(uint32_t key, CTermEntry* entry, uint64_t posting, CTermEntry* predecessor);
  // The entry's postings as a list for a reader (read side), count set; null when it has
  // none (or none stored yet).
  CPostingList HandOutPostings(const CTermEntry* entry, uint32_t& count);
  // Every posting of the entry: stored ones through the read or the write side, and on
  // the write side also those not flushed yet.
  void CollectPostings(CTermEntry* entry, bool writeSide, std::vector<uint64_t>& out);
  // The entry positions of the keys from lowKey to highKey (both included), in key order;
  // a key without an entry gives position 0.
  std::vector<uint64_t> KeyRangePositions(uint32_t lowKey, uint32_t highKey, bool writeSide);
  int32_t CollectKeyRange(uint32_t lowKey, uint32_t highKey, uint32_t maxTerms, bool writeSide, CLinkList& result);
  // The order of a range's merged postings: ascending 64-bit values.
  virtual void OrderRangePostings(std::vector<uint64_t>& postings);
  // Whether the posting's node bits (high word >> 4) hold every bit of nodeMask; the
  // first such posting of the entry, or 0.
  uint64_t FindPostingWithNodes(CTermEntry* entry, uint32_t nodeMask);
  bool HasPostings() const { return linkTable != nullptr; }
  static void AppendPostings(CLinkList& list, const std::vector<uint64_t>& postings);

  uint32_t newTerms = 0;
  uint32_t occurrencesAdded = 0;

 private:
  void SetNewPostings(CTermEntry* entry, CLinkList* list);
  void DropNewPostings(CTermEntry* entry);
  void FreeStoredList(uint64_t position);
  // Turns a term that kept one posting back into an inline one.
  void MakeInline(CTermEntry* entry);
  void MovePostingsToLinkTable(CTermEntry* entry);
  void ChargeCache(CTermEntry* entry, uint32_t footprintBefore);

  std::unique_ptr<CLinkTable> linkTable;
  // Entries holding postings that the next flush stores (all of them pinned).
  std::vector<CTermEntry*> withNewPostings;
  uint32_t listsBroughtIn = 0;
  std::vector<double> newTermRatios;
};

// Record id of a posting: the low word plus the high word's low 4 bits as bits 32 to 35.
inline uint64_t PostingRecord(uint64_t posting) { return (posting & 0xFFFFFFFFu) | (((posting >> 32) & 0xF) << 32); }
// Node bits of a posting: the high word shifted right by 4.
inline uint32_t PostingNodes(uint64_t posting) { return static_cast<uint32_t>(posting >> 36); }
inline uint64_t MakePosting(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }

#endif  // ARCHIVEINDEX_FULLTEXT_TERM_STORE_H
