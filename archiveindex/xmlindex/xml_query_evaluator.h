// CXmlQueryEvaluator: the query evaluator of the XML document index. On top of the
// full-text evaluator it reads the stored documents: phrase checks search a record's
// text, and results are ordered by the document's date, size or the text of one field.
//
// Interface: CXmlQueryEvaluator(index); SetSortField(path, type) (the field of the sort
// codes 13 and -13; from CXmlDocumentIndex::GetSort); the evaluator's overridden steps
// SortHits / CompareHits (codes 1 to 3 and 13, each negative reversed), FillSortKey,
// SkipRecord and FindPhrase.
//
// Sort keys are read only when a comparison needs them, from the document as stored; a
// field sort compares numbers for the value field types (3, 4, 6, 7, 8) and bytes
// otherwise, a record without the field ranking below every record with it.
//
// Concurrency: used under the index lock (the documents it loads are the store's).
#ifndef ARCHIVEINDEX_XMLINDEX_XML_QUERY_EVALUATOR_H
#define ARCHIVEINDEX_XMLINDEX_XML_QUERY_EVALUATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "archiveindex/fulltext/full_text_query_evaluator.h"

class CXmlDocumentIndex;

class CXmlQueryEvaluator : public CFullTextQueryEvaluator {
 public:
  explicit CXmlQueryEvaluator(CXmlDocumentIndex& index);
  ~CXmlQueryEvaluator() override;

  void SetSortField(const char* path, int32_t type);
  const std::vector<std::string>& GetSortPath() const { return sortPath; }
  int32_t GetSortFieldType() const { return sortFieldType; }

  void SortHits(int32_t code, const char* key, int32_t count, CKeywordHit** hits) override;
  int32_t CompareHits(int32_t code, const char* key, const CKeywordHit& first, const CKeywordHit& second) override;
  void FillSortKey(CKeywordHit& hit, int32_t code) override;
  uint64_t SkipRecord(CTermCursor& cursor, uint64_t record) override;

 protected:
  bool FindPhrase(uint64_t record, const char* phrase, bool caseSensitive) override;

 private:
  bool NumericSortField() const;

  CXmlDocumentIndex& xmlIndex;
  std::vector<std::string> sortPath;  // the steps, empty ones dropped
  int32_t sortFieldType = 0;
};

#endif  // ARCHIVEINDEX_XMLINDEX_XML_QUERY_EVALUATOR_H
