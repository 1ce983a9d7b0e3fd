// CResultBatch: the page of results a keyword query keeps: hits are added one by one,
// and only the best start + length of them (by the comparator's order) above a score
// threshold are kept; the page is items start to start + length - 1 of that order.
// CKeywordHit is one scored hit; CHitComparator orders hits (the hit list for score
// sorts, the query evaluator for field sorts).
//
// Interface: CResultBatch(comparator, sortMode, sortKey, start, length, threshold);
// NewHit -> a hit from the pool (or a new one), Add(hit), Finish (sorts and trims),
// Clear (every hit back to the pool), GetItem(i) -> hit i of the page or null, SetPage,
// and the getters. Sort modes: 1 by score (best first), -1 by score reversed, 0
// unsorted (the first hits stay), any other: a field sort decided by the comparator.
//
// Ownership: the batch owns every hit it ever made (the pool); NewHit lends one out, Add
// takes it back, and pointers from GetItem stay valid until Clear or destruction.
//
// Invariants: `sorted` holds at most start + length hits after a trimming merge and its
// last hit is then the weakest kept one; a hit whose score is not above the threshold is
// never kept; filled counts the kept hits that fall on the page (at most length).
#ifndef ARCHIVEINDEX_FULLTEXT_RESULT_BATCH_H
#define ARCHIVEINDEX_FULLTEXT_RESULT_BATCH_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"

inline constexpr int32_t kSortByScore = 1;
inline constexpr int32_t kSortByScoreReversed = -1;
inline constexpr int32_t kSortUnsorted = 0;
inline constexpr size_t kResultPendingLimit = 25;

struct CKeywordHit {
  uint32_t recordLow = 0;
  uint32_t recordHigh = 0;
  int32_t score = 0;
  int32_t group = -1;  // -1: none
  bool needsField = false;
  std::unique_ptr<CStr> field;  // a field sort's text key; null: none
  bool keyFilled = false;       // the sort key below (or `field`) has been read
  int64_t key = 0;              // a date, size or number sort's key
};

class CHitComparator {
 public:
  virtual ~CHitComparator() = default;
  // Sorts strongest first.
  virtual void SortHits(int32_t mode, const char* sortKey, int32_t count, CKeywordHit** hits) = 0;
  // Positive when `first` ranks above `second`.
  virtual int32_t CompareHits(int32_t mode, const char* sortKey, const CKeywordHit& first,
                              const CKeywordHit& second) = 0;
  // Before a hit takes part in a field sort.
  virtual void PrepareHit(CKeywordHit& hit) { hit.needsField = true; }
  virtual void ReleaseHitField(CKeywordHit& hit) {
    hit.field.reset();
    hit.needsField = false;
  }
};

// The score order: sort mode 1 ranks higher scores above, -1 lower ones; equal scores
// rank the higher record (low word) above. 0 for other modes.
int32_t CompareHitScores(int32_t mode, const CKeywordHit& first, const CKeywordHit& second);
void SortHitsByScore(int32_t mode, int32_t count, CKeywordHit** hits);

class CResultBatch {
 public:
  // A null comparator orders by score.
  CResultBatch(CHitComparator* comparator, int32_t sortMode, const char* sortKey, int32_t start, int32_t length,
               int32_t threshold);
  CResultBatch(const CResultBatch&) = delete;
  CResultBatch& operator=(const CResultBatch&) = delete;

  CKeywordHit* NewHit();
  void Add(CKeywordHit* hit);
  void Finish() { Merge(true); }
  void Clear();
  CKeywordHit* GetItem(int32_t i) const;
  void SetPage(int32_t newStart, int32_t newLength) {
    start = newStart;
    length = newLength;
  }

  int32_t GetSortMode() const { return sortMode; }
  int32_t GetStart() const { return start; }
  int32_t GetLength() const { return length; }
  int32_t GetThreshold() const { return threshold; }
  int32_t GetFilled() const { return filled; }
  // Hits kept so far, sorted and pending.
  int32_t GetHeldCount() const { return static_cast<int32_t>(sorted.size() + pending.size()); }
  const CKeywordHit* GetWeakest() const { return weakest; }

 private:
  void Merge(bool trim);
  void Recycle(CKeywordHit* hit);
  int32_t Compare(const CKeywordHit& first, const CKeywordHit& second);

  CHitComparator* comparator;
  int32_t sortMode;
  std::string sortKey;
  int32_t start;
  int32_t length;
  int32_t threshold;
  int32_t filled = 0;
  std::vector<CKeywordHit*> pending;
  std::vector<CKeywordHit*> sorted;
  std::vector<CKeywordHit*> pool;
  std::vector<std::unique_ptr<CKeywordHit>> owned;
  CKeywordHit* weakest = nullptr;
};

#endif  // ARCHIVEINDEX_FULLTEXT_RESULT_BATCH_H
