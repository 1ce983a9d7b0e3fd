// CResultBatch: keeping the best page of hits, and the score order of hits.
#include "archiveindex/fulltext/result_batch.h"

#include <algorithm>

// Collects hits and keeps the best ones up to the end of the requested page. Add turns away hits
// that cannot reach the page and queues the others in pending; Merge moves the queue into sorted,
// and when trimming also orders it and cuts it at the page end. GetItem reads sorted alone, so
// pending hits must be merged first. Dropped hits go back to a pool that NewHit draws from, while
// owned keeps every hit object alive.
int32_t CompareHitScores(int32_t mode, const CKeywordHit& first, const CKeywordHit& second) {
  if (mode != kSortByScore && mode != kSortByScoreReversed) return 0;
  if (first.score != second.score) {
    const bool firstHigher = first.score > second.score;
    // A positive result ranks first ahead: 80 against 60 gives 1 by score and -1 reversed. Ties go
    // to the higher recordLow in both modes.
    return (firstHigher == (mode == kSortByScore)) ? 1 : -1;
  }
  if (first.recordLow != second.recordLow) return first.recordLow > second.recordLow ? 1 : -1;
  return 0;
}

void SortHitsByScore(int32_t mode, int32_t count, CKeywordHit** hits) {
  if (mode != kSortByScore && mode != kSortByScoreReversed) return;
  std::sort(hits, hits + count,
            [mode](const CKeywordHit* a, const CKeywordHit* b) { return CompareHitScores(mode, *a, *b) > 0; });
}

CResultBatch::CResultBatch(CHitComparator* hitComparator, int32_t mode, const char* key, int32_t pageStart,
                           int32_t pageLength, int32_t scoreThreshold)
    : comparator(hitComparator),
      sortMode(mode),
      sortKey(key != nullptr ? key : ""),
      start(pageStart),
      length(pageLength),
      threshold(scoreThreshold) {}

CKeywordHit* CResultBatch::NewHit() {
  CKeywordHit* hit = nullptr;
  if (!pool.empty()) {
    hit = pool.back();
    pool.pop_back();
  } else {
    owned.push_back(std::make_unique<CKeywordHit>());
    hit = owned.back().get();
  }
  hit->recordLow = hit->recordHigh = 0;
  hit->score = 0;
  hit->group = -1;
  hit->keyFilled = false;
  hit->key = 0;
  return hit;
}

int32_t CResultBatch::Compare(const CKeywordHit& first, const CKeywordHit& second) {
  return comparator != nullptr ? comparator->CompareHits(sortMode, sortKey.c_str(), first, second)
                               : CompareHitScores(sortMode, first, second);
}

void CResultBatch::Add(CKeywordHit* hit) {
  if (hit == nullptr) return;
  const int64_t k = static_cast<int64_t>(sorted.size() + pending.size());
  const int64_t pageEnd = int64_t{start} + length;
  int32_t rank = 1;
  if (sortMode != kSortUnsorted) {
    if (weakest != nullptr) {
      rank = Compare(*hit, *weakest);
    } else {
      // With no hit to compare against, this one counts as the weakest. Compare is skipped, so
      // orders other than score have the comparator prepare the hit here.
      rank = -1;
      if (sortMode != kSortByScore && sortMode != kSortByScoreReversed && comparator != nullptr) {
        comparator->PrepareHit(*hit);
      }
    }
  }
  if (k < pageEnd) {
    if (hit->score <= threshold) {
      Recycle(hit);
      return;
    }
    if (rank < 0) weakest = hit;
  } else if (rank <= 0 || hit->score <= threshold) {
    Recycle(hit);
    return;
  }
  pending.push_back(hit);
  // With start 20 and length 10, the 21st hit held makes filled 1 and the 30th makes it 10.
  if (k >= start && filled < length) filled++;
  if (pending.size() > kResultPendingLimit) Merge(k + 1 >= pageEnd);
}

void CResultBatch::Merge(bool trim) {
  sorted.insert(sorted.end(), pending.begin(), pending.end());
  pending.clear();
  if (!trim || sortMode == kSortUnsorted) return;
  const int32_t count = static_cast<int32_t>(sorted.size());
  if (comparator != nullptr) {
    comparator->SortHits(sortMode, sortKey.c_str(), count, sorted.data());
  } else {
    SortHitsByScore(sortMode, count, sorted.data());
  }
  // Hits before the page start are kept as well, since they fix which hits fall on the page.
  const size_t keep = static_cast<size_t>(std::max<int64_t>(0, int64_t{start} + length));
  while (sorted.size() > keep) {
    Recycle(sorted.back());
    sorted.pop_back();
  }
  // The previous weakest may just have been recycled, so the pointer must be set anew.
  weakest = sorted.empty() ? nullptr : sorted.back();
}

void CResultBatch::Clear() {
  weakest = nullptr;
  // Merging without a trim gathers pending hits into sorted, so one loop recycles them all.
  Merge(false);
  for (CKeywordHit* hit : sorted) Recycle(hit);
  sorted.clear();
  filled = 0;
}

CKeywordHit* CResultBatch::GetItem(int32_t i) const {
  const int64_t index = int64_t{start} + i;
  if (i < 0 || index >= static_cast<int64_t>(sorted.size())) return nullptr;
  return sorted[static_cast<size_t>(index)];
}

void CResultBatch::Recycle(CKeywordHit* hit) {
  if (comparator != nullptr) {
    comparator->ReleaseHitField(*hit);
  } else {
    hit->field.reset();
    hit->needsField = false;
  }
  pool.push_back(hit);
}
