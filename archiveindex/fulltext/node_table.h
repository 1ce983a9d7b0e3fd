// CNodeTable: one value store of the full-text index ("dt" dates, "tm" times of day,
// "ln" lengths, "num" numbers): a map from a 32-bit value to the postings of every
// record and field that carry it. It is a term store keyed by the value itself (one
// entry per value, no text): a value with one posting keeps it in its entry, a value
// with more keeps a posting list in the link table, and the caches adapt at every
// commit (CTermStore).
//
// Interface:
//   Open(folder, name, blockSize, capacity, flags, cacheEntries, memory) = OpenWithCaches
//     with the link table; OpenWithCaches(..., withLinks) (without links it only counts
//     postings) -> 0, or the open result of a store (a store whose B-tree could not be
//     opened stays closed: IsOpen);
//   Add(value, posting) -> 0, or -1 when it could not be stored; Remove(value, posting)
//     -> 0, or -1 when the value does not hold the posting;
//   Lookup(value, &list, &count) -> 0, or -2 for a value without postings;
//     LookupEntry(position, &list); LookupRange(from, to, limit, out): the postings of
//     every value from `from` to `to` (both included; at most `limit` values when that
//     is not 0) appended to `out`; these see every posting added so far, flushed or not;
//   LookupRangeReadOnly(from, to, out): the same through the read side, as of the last
//     flush, for readers that must not touch the write caches;
//   NewResultList(): an empty list of this store for LookupRange to fill, which a hit
//     list (CKeywordHits::AddTerm) can take over as a cursor;
//   FindKey, GetEntry, NeedsFlush, Flush, CommitStores(mode, limit), AdaptCache,
//     GetMemoryUse; the number-store operations of the keyword store
//     (CKeywordNumberStore).
//
// Postings: two 32-bit words, the record id's low 32 bits and a word holding occurrence
// (bits 18 to 25), field id (bits 4 to 17) and the record id's high 4 bits (bits 0 to
// 3). Lists handed out are in posting order: by record id, then by the second word.
#ifndef ARCHIVEINDEX_FULLTEXT_NODE_TABLE_H
#define ARCHIVEINDEX_FULLTEXT_NODE_TABLE_H

#include <cstdint>
#include <vector>

#include "archiveindex/fulltext/keyword_store.h"
#include "archiveindex/fulltext/posting_list.h"
#include "archiveindex/fulltext/term_store.h"

class CNodeTable : public CTermStore, public CKeywordNumberStore {
 public:
  CNodeTable() = default;
  ~CNodeTable() override = default;

  virtual CTermEntry* GetEntry(uint64_t position) { return GetEntryAt(position); }
  virtual int32_t CommitStores(int32_t mode, uint32_t limit) { return Commit(mode, limit); }
  virtual int32_t OpenWithCaches(const char* folder, const char* name, uint32_t blockSize, uint32_t capacity,
                                 uint32_t flags, uint32_t cacheEntries, uint32_t memory, bool withLinks);
  virtual int32_t Lookup(uint32_t value, CPostingList& list, uint32_t& count);
  virtual int32_t LookupRange(uint32_t from, uint32_t to, uint32_t limit, CLinkList& out);
  virtual int32_t LookupEntry(uint64_t position, CPostingList& list);
  virtual int32_t LookupRangeReadOnly(uint32_t from, uint32_t to, CLinkList& out);
  virtual int32_t Add(uint32_t value, uint64_t posting);
  virtual int32_t Remove(uint32_t value, uint64_t posting);
  virtual int32_t Open(const char* folder, const char* name, uint32_t blockSize, uint32_t capacity,
                       uint32_t flags, uint32_t cacheEntries, uint32_t memory);
  CPostingList NewResultList();

  // CKeywordNumberStore.
  void AddNumber(uint32_t value, uint32_t postingLow, uint32_t postingHigh) override;
  void RemoveNumber(uint32_t value, uint32_t postingLow, uint32_t postingHigh) override;
  void LookupNumbers(uint32_t from, uint32_t to, CKeywordHits& hits) override;

 protected:
  void OrderRangePostings(std::vector<uint64_t>& postings) override;

 private:
  // The entry's postings (write side) as a list of this store, in posting order.
  CPostingList CollectEntry(CTermEntry* entry, uint32_t& count);
};

// Posting order: record id (low word plus the high word's low 4 bits), then the second
// word.
bool PostingBefore(uint64_t first, uint64_t second);

#endif  // ARCHIVEINDEX_FULLTEXT_NODE_TABLE_H
