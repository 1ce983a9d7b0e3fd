// CTermWeightTable: term texts with a weight each (the inverse document frequencies of
// the keyword index, the query weights of the evaluator), looked up ignoring ASCII case.
//
// Interface: CTermWeightTable() (1024 buckets); Add(term, weight) -> the item (the term
// is copied); Find(term) -> the item or null (CHashIndex); ParseText(text) reads
// "term:weight," pairs (a term already present keeps its weight); Dump(out) -> the
// number of items appended as "%s:%ld," (items whose weight truncates to 0 are left
// out; what Dump writes, ParseText reads); SumWeights.
//
// Ownership: the table owns its items and their term copies.
#ifndef ARCHIVEINDEX_FULLTEXT_TERM_WEIGHT_TABLE_H
#define ARCHIVEINDEX_FULLTEXT_TERM_WEIGHT_TABLE_H

#include <cstdint>

#include "shared/base/hash/hash_index.h"
#include "shared/base/hash/named_item.h"
#include "shared/base/strings/str.h"

inline constexpr int32_t kTermWeightBuckets = 1024;

class CTermWeight : public CNamedItem {
 public:
  CTermWeight(const char* term, double termWeight) : CNamedItem(term, nullptr), weight(termWeight) {}

  double weight;
};

class CTermWeightTable : public CHashIndex<CTermWeight> {
 public:
  CTermWeightTable() : CHashIndex(kTermWeightBuckets) {}

  CTermWeight* Add(const char* term, double weight);
  void ParseText(const char* text);
  int32_t Dump(CStr& out) const;
  double SumWeights() const;

 private:
  template <class Visit>
  void ForEach(Visit visit) const {
    for (int32_t index = 0; index < GetBucketCount(); index++) {
      const Bucket* bucket = GetBucket(index);
      for (int32_t slot = 0; bucket != nullptr && slot < bucket->count; slot++) {
        visit(*bucket->items[slot].item);
      }
    }
  }
};

#endif  // ARCHIVEINDEX_FULLTEXT_TERM_WEIGHT_TABLE_H
