// CFullTextQueryEvaluator: runs a parsed query of a full-text index over the term cursors
// that CFullTextIndex::Query filled: it walks the records that occur in any cursor from
// the highest record id down, evaluates each query group's postfix token list for the
// record, scores the records that match and hands them to a CResultBatch, which keeps the
// requested page in the requested order. Without groups (the index's info report) it
// lists the records of its one cursor.
//
// Interface:
//   CFullTextQueryEvaluator(index): the index whose stored documents phrase checks read;
//   SetGroups(groups) (taken over), GetGroups;
//   GetResults(start, length, threshold, batch, sort1, sort2, dedup) -> 0: makes the
//     batch (the evaluator is its comparator) and fills it;
//   GetResultPath(hit) -> the path of the group the hit matched, or null;
//   the overridable steps: SortHits / CompareHits (sort codes 1 to 3, each negative
//     reversed), FillSortKey, SkipRecord, PrepareWeights, EvaluateToken, NextCandidate,
//     BeforeCandidates, NextPosting, FindPhrase (the stored document holds the phrase).
//
// Token list index: after CFullTextIndex::Query every token's fieldType holds the index
// of its cursor, or -1 (no lookup, or a lookup that found nothing).
//
// Scoring: the total weight is the sum over the groups' tokens: 1 for each '=', 'N',
// 'p' and the kinds 'D', 'K', 'P', 'S', 'V' that a future parser may give, and for each
// term the weight of its cursor (once per term text). A matching record scores its
// matched weight x 100 / total, at least 1.
//
// Lifetime: the cursors' lists belong to the index's stores; the evaluator is destroyed
// under the index lock, before the index closes.
#ifndef ARCHIVEINDEX_FULLTEXT_FULL_TEXT_QUERY_EVALUATOR_H
#define ARCHIVEINDEX_FULLTEXT_FULL_TEXT_QUERY_EVALUATOR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "archiveindex/fulltext/keyword_hits.h"
#include "archiveindex/fulltext/result_batch.h"
#include "archiveindex/fulltext/term_weight_table.h"
#include "archiveindex/fulltext/xpath_node.h"

class CFullTextIndex;

inline constexpr int32_t kSortCodeWeight = 1;
inline constexpr int32_t kSortCodeDate = 2;
inline constexpr int32_t kSortCodeSize = 3;
inline constexpr int32_t kSortCodeField = 13;

// Bits 4 to 17 of a posting's second word: the field it was filed under.
inline uint32_t PostingFieldId(uint64_t posting) { return static_cast<uint32_t>(posting >> 36) & 0x3FFF; }

class CFullTextQueryEvaluator : public CKeywordHits {
 public:
  explicit CFullTextQueryEvaluator(CFullTextIndex& index);
  ~CFullTextQueryEvaluator() override;

  // Result order (CHitComparator): positive codes put the greater key first.
  void SortHits(int32_t code, const char* key, int32_t count, CKeywordHit** hits) override;
  int32_t CompareHits(int32_t code, const char* key, const CKeywordHit& first, const CKeywordHit& second) override;
  void PrepareHit(CKeywordHit&) override {}
  void ReleaseHitField(CKeywordHit& hit) override;
  virtual void FillSortKey(CKeywordHit& hit, int32_t code);
  virtual uint64_t SkipRecord(CTermCursor& cursor, uint64_t record);
  void ComputeTotalWeight() override { PrepareWeights(); }
  virtual void PrepareWeights();
  virtual int32_t GetResults(int32_t start, int32_t length, int32_t threshold, std::unique_ptr<CResultBatch>& batch,
                             int32_t sort1, int32_t sort2, bool dedup);
  virtual const char* GetResultPath(const CKeywordHit& hit) const;
  virtual void SetGroups(CXPathGroups newGroups);
  virtual bool EvaluateToken(const CXPathToken& token);
  virtual uint64_t NextCandidate(uint64_t previous, bool first);
  virtual void BeforeCandidates() {}
  virtual uint64_t NextPosting(CTermCursor& cursor);

  CXPathGroups& GetGroups() { return groups; }
  CTermCursor& CursorAt(int32_t index) { return cursors[static_cast<size_t>(index)]; }
  // The posting the cursor stands on; false at its end.
  static bool CurrentPosting(CTermCursor& cursor, uint64_t& posting);

 protected:
  // Whether the record's stored document holds the phrase (byte for byte when
  // caseSensitive, else ignoring case). Here: never (no documents to read).
  virtual bool FindPhrase(uint64_t record, const char* phrase, bool caseSensitive);
  // The weight a matched term adds: its cursor's weight the first time its text is seen
  // for the candidate, later only what it exceeds the weight entered then.
  void AddTermWeight(const CXPathToken& token, double weight);
  CFullTextIndex& GetIndex() { return index; }

 private:
  bool EvaluateGroup(const CXPathNode& group);
  void CandidateLoop(CResultBatch& batch, int32_t start);
  void SingleCursorLoop(CResultBatch& batch, int32_t start, bool dedup);
  void ClearTermTable();

  CFullTextIndex& index;
  CXPathGroups groups;
  uint64_t candidate = 0;
  double matchedWeight = 0;
  int32_t tokensEvaluated = 0;
  std::unique_ptr<CTermWeightTable> termTable;
  bool termTableUsed = false;
  std::vector<int32_t> stack;
};

#endif  // ARCHIVEINDEX_FULLTEXT_FULL_TEXT_QUERY_EVALUATOR_H
