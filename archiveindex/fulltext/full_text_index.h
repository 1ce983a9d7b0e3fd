// CFullTextIndex: the base of the archive's full-text indexes (the XML document index
// derives from it): on top of the shared index base (index_base.h: folder, header, lock,
// delete, move, query options) the six stores below "<dir>index/", the two field tables,
// the query parser, and the full-text family's open, commit and close.
//
// Stores (record-engine files named after the store, in "<dir>index/"):
//   "dt", "tm", "ln", "num"  CNodeTable: dates, times of day, lengths and sizes, numbers;
//   "text"                   CKeywordStore: the words of full-text fields;
//   "str"                    a keyword store used by whole words (no tokenizer, values
//                            lower-cased): the values of string fields.
// Documents live in "<dir>data/" (the derived index's document store); the field table
// "fieldref.tbl" beside the stores.
//
// Interface:
//   Open(name, dir, maxSize) -> 0, or -1 with GetLastErrorText when the folders cannot
//     be made or a store cannot be opened (the index then stays closed); a header is
//     created with next id 1, kind 1 and no dates;
//   Commit(); NeedsCommit(); DeleteIndex(), MoveIndex(newDir) (CIndexBase; both reopen);
//   LookupTerm(flags, text, hits) -> the "text" store's query lookup;
//   Query(text, evaluator, start, count, errorText, positionText) -> 0, -3 for an empty
//     text, -5 when it does not parse (errorText: the parser's text; positionText:
//     "Position [<offset>]:" and the query): the groups go to the evaluator and every
//     term or value token gets the cursor of its lookup (its fieldType then holds the
//     cursor's index, -1 without one); the caller holds the index lock;
//   GetMemoryUse() (all six stores), DescribeMemory() ("Total Mem: <bytes>");
//   the operations a derived index supplies (Configure .. GetDocumentTotal) and those
//   it may (GetInfoXml, GetStatisticsXml, AddParsedDocument, EvaluateOtherTerm answer -4
//   here; FlushExtra and CommitExtra, the commit's steps for its own stores);
//   the stores, field tables and parser for the derived index, its evaluator and
//   reports: GetDateStore .. GetStringStore, GetFieldTable (the one indexing writes),
//   GetReadFieldTable (the one queries read; both case-sensitive, made empty by Open
//   with the path of "fieldref.tbl", which the derived index loads), GetParser,
//   GetIndexCreatedTime.
//
// Commit: each store is flushed with the index lock held and the lock is released
// between stores, so a waiting query gets in but never reads a store in the middle of
// its flush; postings reach their link tables before the entries that name them, and
// entries before their B-trees; then the caches adapt, the derived index commits its
// own stores (CommitExtra) and the header is saved last.
//
// Derived classes call Close() in their destructors, so that the final commit still
// reaches their FlushExtra and CommitExtra.
#ifndef ARCHIVEINDEX_FULLTEXT_FULL_TEXT_INDEX_H
#define ARCHIVEINDEX_FULLTEXT_FULL_TEXT_INDEX_H

#include <cstdint>
#include <memory>
#include <vector>

#include "archiveindex/fulltext/field_ref_table.h"
#include "archiveindex/fulltext/keyword_store.h"
#include "archiveindex/fulltext/node_table.h"
#include "archiveindex/fulltext/xpath_query.h"
#include "archiveindex/indexes/index_base.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CConfig;
class CFullTextQueryEvaluator;
class CKeywordHits;
class CXMLNode;
class CXmlIndexEntry;

inline constexpr int32_t kIndexNotImplemented = -4;
inline constexpr int32_t kQueryEmpty = -3;
inline constexpr int32_t kQueryParseError = -5;

class CFullTextIndex : public CIndexBase {
 public:
  CFullTextIndex();
  ~CFullTextIndex() override;

  int32_t Open(const char* name, const char* dir, int64_t maxSize) override;
  virtual int32_t Configure(CConfig& config, CXMLNode* schema) = 0;
  virtual int32_t RemoveRecord(uint64_t recordId) = 0;
  virtual int32_t AddFile(const char* path, int64_t* bytes, int32_t* documents) = 0;
  virtual int32_t LookupTerm(int32_t flags, const char* text, CKeywordHits* hits);
  virtual int32_t Query(const char* text, CFullTextQueryEvaluator* evaluator, int32_t start, int32_t count,
                        CStr& errorText, CStr& positionText);
  virtual CXmlIndexEntry* GetRecord(uint64_t recordId) = 0;
  virtual CXmlIndexEntry* FirstDocument() = 0;
  virtual CXmlIndexEntry* NextDocument(CXmlIndexEntry* document) = 0;
  virtual int32_t FormatResult(uint64_t recordId, CXmlIndexEntry* document, const char* format,
                               const char* paths, CStr& out) = 0;
  virtual int32_t FormatRecord(uint64_t recordId, const char* format, const char* paths, CStr& out) = 0;
  virtual int32_t GetInfoXml(int32_t flags, CStr& out);
  virtual int32_t GetStatisticsXml(CStr& out, int64_t* freeSpace);
  virtual int32_t AddParsedDocument(const char* text, int32_t parseOnly);
  bool NeedsCommit() override;
  virtual CStr DescribeMemory();
  int64_t GetMemoryUse() override;
  virtual int64_t GetRecordCount() = 0;
  virtual int64_t GetDocumentTotal() = 0;
  // Tokens of a field type the evaluator does not know.
  virtual int32_t EvaluateOtherTerm(const CXPathToken& token, CKeywordHits* hits);
  void Commit();

  CNodeTable* GetDateStore() { return dateStore.get(); }
  CNodeTable* GetTimeStore() { return timeStore.get(); }
  CNodeTable* GetLengthStore() { return lengthStore.get(); }
  CKeywordStore* GetTextStore() { return textStore.get(); }
  CNodeTable* GetNumberStore() { return numberStore.get(); }
  CKeywordStore* GetStringStore() { return stringStore.get(); }
  CFieldRefTable* GetFieldTable() { return fieldTable.get(); }
  CFieldRefTable* GetReadFieldTable() { return readFieldTable.get(); }
  CXPathQuery& GetParser() { return parser; }
  TimeValue GetIndexCreatedTime() const { return indexCreated; }

 protected:
  virtual void FlushExtra() {}
  virtual void CommitExtra() {}
  void CloseStores() override;
  std::vector<const char*> GetStoreFolders() const override;
  // Commits and closes; safe to call more than once.
  void Close();

 private:
  // The cursor of one token; false when the lookup found nothing.
  bool LookupToken(const CXPathToken& token, CFullTextQueryEvaluator& evaluator);
  // Checks a store's open result; false (the error set) when the store is not usable.
  bool StoreOpened(const char* store, int32_t result, bool isOpen);
  // The six stores in the order a commit flushes them.
  std::vector<CTermStore*> Stores();

  std::unique_ptr<CNodeTable> dateStore;
  std::unique_ptr<CNodeTable> timeStore;
  std::unique_ptr<CNodeTable> lengthStore;
  std::unique_ptr<CKeywordStore> textStore;
  std::unique_ptr<CNodeTable> numberStore;
  std::unique_ptr<CKeywordStore> stringStore;
  std::unique_ptr<CFieldRefTable> fieldTable;
  std::unique_ptr<CFieldRefTable> readFieldTable;
  CXPathQuery parser;
  TimeValue indexCreated = 0;
};

#endif  // ARCHIVEINDEX_FULLTEXT_FULL_TEXT_INDEX_H
