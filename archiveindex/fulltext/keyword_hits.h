// CKeywordHits: the posting lists of a keyword query, one term cursor per query word,
// merged into scored hits (one per record) that go into a CResultBatch.
//
// Interface:
//   CKeywordHits(modeFlags): bit 0 (kAllWordsRequired) makes every word required;
//   AddTerm(list, count, nodeMask): a cursor over a handed-out list (taken over; the
//     caller's pointer is cleared; a null list adds nothing); AddEmptyTerm: a cursor
//     without postings, for a query word that was dropped (a stop word), which counts
//     as matched when every word is required;
//   Evaluate(skip, length, context, batch, dedup) -> 0, or -2 without cursors;
//   ComputeTotalWeight, CanReachThreshold(batch), NextRecord(cursor, record, high);
//   the CHitComparator operations (score order, modes 1 and -1).
//
// Postings are read newest record first: each block of a term's chain from its last
// posting down, then the next block (loaded through the link table's read cache). A
// cursor's weight is the largest posting count its link table has seen divided by the
// cursor's own count (rare words weigh more); a weighted hit scores the weights of the
// cursors holding its record x 100 / the total weight, at least 1, so a record holding
// every word scores 100. Only records of the driver (the word with the fewest postings)
// can become hits.
//
// The query evaluator of the XML index derives from this class and replaces NextRecord,
// ComputeTotalWeight and the field-sort operations.
//
// Lifetime: the lists belong to the cursors until the hit list is destroyed, which must
// happen before the store that handed them out closes.
#ifndef ARCHIVEINDEX_FULLTEXT_KEYWORD_HITS_H
#define ARCHIVEINDEX_FULLTEXT_KEYWORD_HITS_H

#include <cstdint>
#include <vector>

#include "archiveindex/fulltext/posting_list.h"
#include "archiveindex/fulltext/result_batch.h"

inline constexpr int32_t kAllWordsRequired = 1;
inline constexpr int32_t kNoHitList = -2;
inline constexpr int32_t kFullScore = 100;

struct CTermCursor {
  int32_t next = -1;                 // index of the next posting in the current block
  const uint64_t* block = nullptr;   // the current block's postings; null at the end
  uint32_t count = 0;                // the term's posting count
  bool masked = false;               // a node mask was given, or there are no postings
  uint32_t nodeMask = 0;             // 0: any node
  CPostingList list;                 // the first block; null without postings
  CPostingList chained;              // the block being read when it is not the first
};

class CKeywordHits : public CHitComparator {
 public:
  explicit CKeywordHits(int32_t flags);
  ~CKeywordHits() override;
  CKeywordHits(const CKeywordHits&) = delete;
  CKeywordHits& operator=(const CKeywordHits&) = delete;

  virtual int32_t Evaluate(int32_t skip, int32_t length, void* context, CResultBatch& batch, bool dedup);
  void SortHits(int32_t mode, const char* sortKey, int32_t count, CKeywordHit** hits) override;
  int32_t CompareHits(int32_t mode, const char* sortKey, const CKeywordHit& first,
                      const CKeywordHit& second) override;
  virtual uint64_t NextRecord(CTermCursor& cursor, uint32_t record, uint32_t high);
  virtual void ComputeTotalWeight();

  void AddTerm(CPostingList& list, uint32_t count, uint32_t nodeMask);
  void AddEmptyTerm();
  bool CanReachThreshold(const CResultBatch& batch) const;

  int32_t GetCursorCount() const { return static_cast<int32_t>(cursors.size()); }
  const CTermCursor& GetCursor(int32_t index) const { return cursors[static_cast<size_t>(index)]; }
  double GetTotalWeight() const { return totalWeight; }
  double CursorWeight(const CTermCursor& cursor) const;

 protected:
  // Puts the cursor on the last posting of its first block.
  static void StartCursor(CTermCursor& cursor);
  // The cursor's next posting; false at its end.
  static bool ReadNext(CTermCursor& cursor, uint64_t& posting);
  // The cursor's next posting without taking it; false at its end.
  static bool PeekNext(CTermCursor& cursor, uint64_t& posting);
  static bool MatchesMask(const CTermCursor& cursor, uint64_t posting) {
    return cursor.nodeMask == 0 || ((posting >> 36) & cursor.nodeMask) != 0;
  }
  // Moves the cursor down to the postings of `record` (or below) and answers whether one
  // of them matches the cursor's mask; the record's postings stay unread.
  static bool Contains(CTermCursor& cursor, uint64_t record);
  void AddHit(CResultBatch& batch, uint64_t posting, int32_t score);

  int32_t modeFlags;
  std::vector<CTermCursor> cursors;
  double totalWeight = 0;
};

#endif  // ARCHIVEINDEX_FULLTEXT_KEYWORD_HITS_H
