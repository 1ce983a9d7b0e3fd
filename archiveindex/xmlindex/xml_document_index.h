// CXmlDocumentIndex: the archive's index of XML documents, on the full-text index base.
// Files are cut into records (one element each: "item", "document", "book", "file",
// "product"), every record is stored as a document (declaration + element, blanks
// collapsed, compressed) under a record id from 1 upward, and the text of each element
// and attribute whose path is a field, or matches a field pattern, is filed in the
// stores by the field's type (words, numbers, dates, lengths, strings).
//
// Interface (the full-text operations, besides CFullTextIndex's):
//   Open(name, dir, maxSize) -> 0, or -1 (the index stays closed); Configure(config,
//     schema) -> 1: adds the field patterns of "xmlindex:field%d" (with "...type" and
//     "...flags");
//   AddFile(path, &bytes, &documents) and AddText(text, &bytes, &documents) -> 0 when
//     a record was added, else a result code (-3 bad parameter, -5 no record, -7 file
//     not read, -8 a record longer than 8 MB); AddFile keeps the code's text as the last
//     error text (ResultText);
//   AddDocument(text, &bytes, &recordId), AddParsedDocument(text, parseOnly),
//     IndexDocument(text, &bytes, &recordId, add, parseOnly) -> 0, -3 or -5 (parse
//     error; the document is kept with what was indexed before the error);
//   RemoveRecord(recordId) -> 0, -6 (no such record) or IndexDocument's result;
//   GetRecord(recordId), FirstDocument(), NextDocument(document) -> the stored document
//     (valid until the next call into the index, to be used under the index lock) or
//     null; GetRecordCount, GetDocumentTotal (as of the last commit);
//   FormatResult, FormatRecord: a result element's attributes and content;
//   ParseSortKey(text): the base codes and "field" 13 / "-field" -13; GetSort(request,
//     &sort1, &sort2, evaluator): the request's sort code, and for a field sort the
//     field named after "field" (up to a comma) handed to the evaluator;
//   GetInfoXml(flags, out), GetStatisticsXml(out, &freeSpace) -> 0, or -1 when the index
//     is not open: the index port's reports (xml_document_index_reports.cpp);
//   SelfTestQueries(folder, generated, log) (xml_query_self_test.cpp);
//   SetContentPaths(text), AddSummarySpecs(text): what the summaries are made of and
//   which are made; BuildConceptSummary(content, form, out).
//
// Durability: record ids are reserved in blocks and the header is written with the end
// of the block before an id from it is handed out, so after a kill the next id lies
// above every id the stores may hold; the field table is saved as soon as it has a new
// field, so no posting names a field id that a restart could give to another path.
//
// Concurrency: adding and removing run on the indexer thread and hold the index lock
// for each record, from the parse to the last store write; readers take the same lock.
#ifndef ARCHIVEINDEX_XMLINDEX_XML_DOCUMENT_INDEX_H
#define ARCHIVEINDEX_XMLINDEX_XML_DOCUMENT_INDEX_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archiveindex/fulltext/full_text_index.h"
#include "archiveindex/xmlindex/xml_document_store.h"
#include "archiveindex/xmlindex/xml_indexer.h"

inline constexpr int32_t kXmlResultMissingEntry = -2;
inline constexpr int32_t kXmlResultBadParameter = -3;
inline constexpr int32_t kXmlResultNotImplemented = -4;
inline constexpr int32_t kXmlResultBadFormat = -5;
inline constexpr int32_t kXmlResultNotFound = -6;
inline constexpr int32_t kXmlResultOpenFailed = -7;
inline constexpr int32_t kXmlResultTooLong = -8;

// The text of an index result code.
const char* XmlIndexResultText(int32_t result);

class CLogFile;
class CXmlQueryEvaluator;

class CXmlDocumentIndex : public CFullTextIndex {
 public:
  CXmlDocumentIndex();
  ~CXmlDocumentIndex() override;

  int32_t Open(const char* name, const char* dir, int64_t maxSize) override;
  int32_t Configure(CConfig& config, CXMLNode* schema) override;
  int32_t RemoveRecord(uint64_t recordId) override;
  int32_t AddFile(const char* path, int64_t* bytes, int32_t* documents) override;
  CXmlIndexEntry* GetRecord(uint64_t recordId) override;
  CXmlIndexEntry* FirstDocument() override;
  CXmlIndexEntry* NextDocument(CXmlIndexEntry* document) override;
  int32_t FormatResult(uint64_t recordId, CXmlIndexEntry* document, const char* format, const char* paths,
                       CStr& out) override;
  int32_t FormatRecord(uint64_t recordId, const char* format, const char* paths, CStr& out) override;
  int32_t AddParsedDocument(const char* text, int32_t parseOnly) override;
  int32_t ParseSortKey(const char* text) override;
  using CIndexBase::GetSort;
  int32_t GetSort(CHTTPRequest& request, int32_t* sort1, int32_t* sort2, CXmlQueryEvaluator* evaluator);
  int32_t GetInfoXml(int32_t flags, CStr& out) override;
  int32_t GetStatisticsXml(CStr& out, int64_t* freeSpace) override;
  // The query self-test: sample documents indexed in "<folder>testindexquery/", the
  // sample queries run and a storm of generated ones timed ("Querys/sec"), each written
  // to the log. `generated`: the generated conditions per predicate form. Answers the
  // number of sample queries that failed, or -1 when the index could not be opened.
  static int32_t SelfTestQueries(const char* folder, int32_t generated, CLogFile* log);
  bool NeedsCommit() override;
  int64_t GetMemoryUse() override;
  int64_t GetRecordCount() override;
  int64_t GetDocumentTotal() override;
  int32_t SaveHeader() override;

  int32_t AddText(const char* text, int64_t* bytes, int32_t* documents);
  int32_t AddDocument(const char* text, int64_t* bytes, uint64_t* recordId);
  int32_t IndexDocument(const char* text, int64_t* bytes, uint64_t* recordId, bool add, bool parseOnly);
  void SetContentPaths(const char* text) { contentPaths = text != nullptr ? text : ""; }
  void AddSummarySpecs(const char* text);
  void BuildConceptSummary(const char* content, const char* form, CStr& out);

  CFieldRefTable& GetFieldPatterns() { return *fieldPatterns; }
  CXmlDocumentStore* GetDocumentStore() { return documentStore.get(); }
  const char* GetIndexerErrorText() const { return indexer->GetErrorText(); }

 protected:
  void FlushExtra() override;
  void CommitExtra() override;
  void CloseStores() override;

 private:
  // Cuts records out of `buffer` (from `consumed`) and adds them; what AddFile and
  // AddText share. `more` reads the next piece into the buffer (false at the end).
  template <typename ReadMore>
  int32_t AddRecords(std::string& buffer, const std::string& declaration, bool limited, ReadMore&& more,
                     int64_t* bytes, int32_t* documents);
  // The next record id, the header saved ahead when a new block is reserved.
  uint64_t TakeRecordId();
  // The document's text that feeds its summaries.
  CStr SummaryContent(CXmlIndexEntry& document);
  void StoreSummaries(CXmlIndexEntry& document);

  std::string defaultDeclaration;
  std::string contentPaths;
  std::vector<std::string> summarySpecs;
  std::vector<std::string> recordNames;
  std::unique_ptr<CFieldRefTable> fieldPatterns;
  std::unique_ptr<CXmlIndexer> indexer;
  std::unique_ptr<CXmlDocumentStore> documentStore;
  uint64_t reservedIds = 0;  // ids below this may be in the stores of a killed run
};

#endif  // ARCHIVEINDEX_XMLINDEX_XML_DOCUMENT_INDEX_H
