// The XML document index: open, configure, documents in and out, commit (see
// xml_document_index.h); cutting files into records is in xml_document_index_add.cpp.
#include "archiveindex/xmlindex/xml_document_index.h"

#include <strings.h>

#include <ctime>

#include "archiveindex/stored_formats.h"
#include "archiveindex/xmlindex/text_summary.h"
#include "archiveindex/xmlindex/xml_record_scan.h"
#include "shared/app/config/config.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

constexpr char kDefaultDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n";
constexpr const char* kRecordNames[] = {"item", "document", "book", "file", "product"};

struct DefaultPattern {
  const char* path;
  int32_t type;
};
constexpr DefaultPattern kDefaultPatterns[] = {
    {"*uid*", kFieldTypeString}, {"*sbj*", kFieldTypeText},   {"*sndr*", kFieldTypeString},
    {"*from*", kFieldTypeText},  {"*disp*", kFieldTypeText},  {"*rcpt*", kFieldTypeStringList},
    {"*ctype*", kFieldTypeText}, {"*name*", kFieldTypeText},  {"*ext*", kFieldTypeString},
    {"*mod*", kFieldTypeNumber}, {"*sent*", kFieldTypeNumber}, {"*path*", kFieldTypeString},
    {"*size*", kFieldTypeLength},
};

// Document store parameters: block size, capacity, flags, cache entries, memory, key bits.
constexpr uint32_t kDocumentBlock = 8192;
constexpr uint64_t kDocumentCapacity = 160000000;
constexpr uint32_t kDocumentCacheEntries = 8192;
constexpr uint32_t kDocumentMemory = 0x1000000;
constexpr uint32_t kDocumentKeyBits = 32;

// Record ids handed out per header write.
constexpr uint64_t kRecordIdBlock = 1024;
constexpr int64_t kSecondsPerDay = 86400;
constexpr char kSummaryField[] = "indexsummary";

}  // namespace

const char* XmlIndexResultText(int32_t result) {
  switch (result) {
    case -2: return "A required entry was missing";
    case -3: return "A bad parameter was passed";
    case -4: return "Function not implemented";
    case -5: return "Document was in bad format";
    case -6: return "Reconrd not found";
    case -7: return "Error opening file";
    case -8: return "Error scanning memory for data - document too long or in bad format";
    case -9: return "An internal error has occurred";
    case -10: return "A duplicate entry was found";
    default: return "An unknown error has occurred";
  }
}

CXmlDocumentIndex::CXmlDocumentIndex()
    : defaultDeclaration(kDefaultDeclaration),
      recordNames(std::begin(kRecordNames), std::end(kRecordNames)),
      fieldPatterns(std::make_unique<CFieldRefTable>(false, true)) {
  int32_t id = 0;
  for (const DefaultPattern& pattern : kDefaultPatterns) {
    int32_t result = 0;
    fieldPatterns->Add(pattern.path, pattern.type, 0, ++id, false, &result);
  }
  indexer = std::make_unique<CXmlIndexer>(*this, *fieldPatterns);
}

CXmlDocumentIndex::~CXmlDocumentIndex() { Close(); }

int32_t CXmlDocumentIndex::Open(const char* name, const char* dir, int64_t maxSize) {
  CSingleLock lock(&GetIndexLock(), 1);
  const int32_t result = CFullTextIndex::Open(name, dir, maxSize);
  // Only an index whose base stores opened counts as open (the base leaves it closed).
  if (result != kIndexResultOk) return result;
  GetTextStore()->SetFoldHighBytes(false);
  GetFieldTable()->Load();
  GetReadFieldTable()->Load();
  CXStr dataFolder = FolderPath(kIndexDataFolder);
  dataFolder.TruncateAtLastChar('/');
  documentStore = std::make_unique<CXmlDocumentStore>();
  documentStore->Open(dataFolder.GetTextOrEmpty(), kXmlDocumentStoreName, kDocumentBlock, kDocumentCapacity, 0,
                      kDocumentCacheEntries, kDocumentMemory, kDocumentKeyBits);
  if (!documentStore->IsOpen()) {
    SetLastError("cannot open the document store in '%s'", dataFolder.GetTextOrEmpty());
    CloseStores();
    SetOpen(false);
    return kIndexResultFailed;
  }
  return kIndexResultOk;
}

int32_t CXmlDocumentIndex::Configure(CConfig& config, CXMLNode* schema) {
  for (int32_t i = 0;; ++i) {
    CStr pattern;
    if (config.GetString(schema, "xmlindex:field", pattern, nullptr, i, -1) != 0 || pattern.GetLength() == 0) break;
    int32_t type = 0;
    int32_t flags = 0;
    config.GetInt(schema, "xmlindex:fieldtype", type, nullptr, i, -1);
    config.GetInt(schema, "xmlindex:fieldflags", flags, nullptr, i, -1);
    int32_t result = 0;
    fieldPatterns->Add(pattern.GetTextOrEmpty(), type, flags, i, false, &result);
  }
  return 1;
}

void CXmlDocumentIndex::AddSummarySpecs(const char* text) {
  if (text == nullptr) return;
  std::string all(text);
  size_t start = 0;
  while (start <= all.size()) {
    size_t bar = all.find('|', start);
    if (bar == std::string::npos) bar = all.size();
    if (bar > start) summarySpecs.push_back(all.substr(start, bar - start));
    start = bar + 1;
  }
}

uint64_t CXmlDocumentIndex::TakeRecordId() {
  const uint64_t id = Header().nextRecordId;
  if (id >= reservedIds) {
    reservedIds = id + kRecordIdBlock;
    SaveHeader();
  }
  Header().nextRecordId = id + 1;
  return id;
}

int32_t CXmlDocumentIndex::SaveHeader() {
  const uint64_t next = Header().nextRecordId;
  if (reservedIds > next) Header().nextRecordId = reservedIds;
  const int32_t result = CFullTextIndex::SaveHeader();
  Header().nextRecordId = next;
  return result;
}

int32_t CXmlDocumentIndex::AddDocument(const char* text, int64_t* bytes, uint64_t* recordId) {
  return IndexDocument(text, bytes, recordId, true, false);
}

int32_t CXmlDocumentIndex::AddParsedDocument(const char* text, int32_t parseOnly) {
  int64_t bytes = 0;
  uint64_t recordId = 0;
  return IndexDocument(text, &bytes, &recordId, true, parseOnly != 0);
}

CStr CXmlDocumentIndex::SummaryContent(CXmlIndexEntry& document) {
  CStr content;
  CXMLDocument* xml = document.GetXml();
  if (xml == nullptr || xml->root == nullptr) return content;
  if (contentPaths.empty()) {
    xml->root->Write(content, 1);
  } else {
    xml->root->WriteSelected(contentPaths.c_str(), content, 1);
  }
  content.RemoveSections(1, "<", 1, ">", ' ', true);
  return content;
}

void CXmlDocumentIndex::BuildConceptSummary(const char* content, const char* form, CStr& out) {
  ::BuildConceptSummary(*GetTextStore(), static_cast<int32_t>(GetDocumentTotal()), content, form, out);
}

void CXmlDocumentIndex::StoreSummaries(CXmlIndexEntry& document) {
  if (summarySpecs.empty()) return;
  const CStr content = SummaryContent(document);
  for (const std::string& form : summarySpecs) {
    CStr summary;
    if (IsConceptForm(form.c_str())) {
      BuildConceptSummary(content.GetTextOrEmpty(), form.c_str(), summary);
    } else {
      BuildTextSummary(content.GetTextOrEmpty(), form.c_str(), summary);
    }
    if (summary.GetLength() > 0) document.SetField((kSummaryField + form).c_str(), summary.GetTextOrEmpty());
  }
}

int32_t CXmlDocumentIndex::IndexDocument(const char* text, int64_t* bytes, uint64_t* recordId, bool add,
                                         bool parseOnly) {
  if (text == nullptr) {
    if (recordId != nullptr) *recordId = 0;
    return kXmlResultBadParameter;
  }
  // Held from the parse through the last store write: a query never reads a store in
  // the middle of a record.
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen()) return kIndexResultFailed;
  std::string collapsed;
  CXmlIndexEntry* document = nullptr;
  uint64_t id = 0;
  if (parseOnly) {
    collapsed = text;
  } else if (add) {
    collapsed = CollapseBlanksOutsideCData(text);
    document = documentStore->NewDocument();
    document->SetText(collapsed.data(), static_cast<int32_t>(collapsed.size()));
    document->size = static_cast<int32_t>(collapsed.size());
    if (bytes != nullptr) *bytes = static_cast<int64_t>(collapsed.size());
    id = TakeRecordId();
  } else {
    id = recordId != nullptr ? *recordId : 0;
    document = documentStore->LoadDocumentForUpdate(id);
    if (document == nullptr) return kXmlResultNotFound;
    std::unique_ptr<CStr> stored = document->GetText();
    collapsed.assign(stored->GetTextOrEmpty(), static_cast<size_t>(stored->GetLength()));
  }

  CSZList collected;
  int32_t result = kIndexResultOk;
  if (indexer->Run(collapsed.data(), static_cast<int32_t>(collapsed.size()), id, add,
                   parseOnly ? &collected : nullptr) == kXmlIndexerParseError) {
    SetLastError("%s", indexer->GetErrorText());
    result = kXmlResultBadFormat;
  }
  if (GetFieldTable()->IsDirty()) GetFieldTable()->Save();
  if (recordId != nullptr) *recordId = id;
  if (parseOnly) return result;

  const uint64_t documentPosting = (static_cast<uint64_t>(XmlPostingHigh(id, 0, 0)) << 32) | static_cast<uint32_t>(id);
  if (document->size > 0) {
    if (add) {
      GetLengthStore()->Add(static_cast<uint32_t>(document->size), documentPosting);
    } else {
      GetLengthStore()->Remove(static_cast<uint32_t>(document->size), documentPosting);
    }
  }
  if (add) {
    TimeValue date = indexer->GetFirstDate();
    if (date == 0) date = static_cast<TimeValue>(std::time(nullptr));
    document->date = static_cast<int32_t>(date);
    UpdateDateRange(date);
    document->time = static_cast<int32_t>(((date % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay);
    GetTimeStore()->Add(static_cast<uint32_t>(document->time), documentPosting);
    StoreSummaries(*document);
    if (documentStore->StoreDocument(document, id) != 0) {
      documentStore->ReleaseDocument(document);
      SetLastError("the document store is full; record %llu not stored", static_cast<unsigned long long>(id));
    }
  } else {
    GetTimeStore()->Remove(static_cast<uint32_t>(document->time), documentPosting);
    documentStore->DeleteDocument(id);
  }
  if (NeedsCommit()) Commit();
  return result;
}

int32_t CXmlDocumentIndex::RemoveRecord(uint64_t recordId) {
  CSingleLock lock(&GetIndexLock(), 1);
  if (recordId == 0 || recordId >= GetHeader().nextRecordId || documentStore == nullptr ||
      documentStore->LoadDocument(recordId) == nullptr) {
    return kXmlResultNotFound;
  }
  int64_t bytes = 0;
  return IndexDocument("", &bytes, &recordId, false, false);
}

CXmlIndexEntry* CXmlDocumentIndex::GetRecord(uint64_t recordId) {
  CSingleLock lock(&GetIndexLock(), 1);
  if (recordId == 0 || recordId >= GetHeader().nextRecordId || documentStore == nullptr) return nullptr;
  return documentStore->LoadDocument(recordId);
}

CXmlIndexEntry* CXmlDocumentIndex::FirstDocument() {
  CSingleLock lock(&GetIndexLock(), 1);
  return documentStore != nullptr ? documentStore->FirstDocument() : nullptr;
}

CXmlIndexEntry* CXmlDocumentIndex::NextDocument(CXmlIndexEntry* document) {
  CSingleLock lock(&GetIndexLock(), 1);
  return documentStore != nullptr ? documentStore->NextDocument(document) : nullptr;
}

int32_t CXmlDocumentIndex::FormatResult(uint64_t recordId, CXmlIndexEntry* document, const char* format,
                                        const char* paths, CStr& out) {
  out.AppendFormat(" ref=\"%llu\"", static_cast<unsigned long long>(recordId));
  if (document == nullptr) {
    out.Append(" location=\"missing\"");
    return 0;
  }
  out.AppendFormat(" size=\"%ld\" date=\"%ld\" time=\"%ld\"", static_cast<long>(document->size),
                   static_cast<long>(document->date), static_cast<long>(document->time));
  const bool mixed = format != nullptr && strcasecmp(format, "mixed") == 0;
  const bool xpath = format != nullptr && strcasecmp(format, "xpath") == 0;
  if (!mixed && !xpath) return 0;
  CStr content;
  if (CXMLDocument* xml = document->GetXml()) {
    if (paths == nullptr || *paths == 0) {
      xml->root->Write(content, 1);
    } else {
      xml->root->WriteSelected(paths, content, 1);
    }
  }
  if (mixed && paths != nullptr &&
      (strncasecmp(paths, kSummaryField, sizeof(kSummaryField) - 1) == 0 || strcasestr(paths, "|indexsummary"))) {
    for (const CStr& field : document->GetFields()) {
      const char* text = field.GetTextOrEmpty();
      const char* separator = strstr(text, kXmlFieldSeparator);
      if (strncasecmp(text, kSummaryField, sizeof(kSummaryField) - 1) != 0 || separator == nullptr) continue;
      const std::string name(text, separator);
      content.AppendFormat("<%s>", name.c_str());
      content.AppendEscaped(static_cast<int32_t>(strlen(separator + 2)), separator + 2, 1);
      content.AppendFormat("</%s>", name.c_str());
    }
  }
  if (content.GetLength() == 0) return 0;
  out.AppendChar('>');
  out.AppendCStr(content);
  return 1;
}

int32_t CXmlDocumentIndex::FormatRecord(uint64_t recordId, const char* format, const char* paths, CStr& out) {
  CSingleLock lock(&GetIndexLock(), 1);
  return FormatResult(recordId, GetRecord(recordId), format, paths, out);
}

bool CXmlDocumentIndex::NeedsCommit() {
  CSingleLock lock(&GetIndexLock(), 1);
  return CFullTextIndex::NeedsCommit() || (documentStore != nullptr && documentStore->NeedsFlush());
}

int64_t CXmlDocumentIndex::GetMemoryUse() {
  CSingleLock lock(&GetIndexLock(), 1);
  return CFullTextIndex::GetMemoryUse() + (documentStore != nullptr ? documentStore->GetMemoryUse() : 0);
}

int64_t CXmlDocumentIndex::GetRecordCount() {
  CSingleLock lock(&GetIndexLock(), 1);
  return documentStore != nullptr ? documentStore->GetRecordCount() : 0;
}

int64_t CXmlDocumentIndex::GetDocumentTotal() {
  CSingleLock lock(&GetIndexLock(), 1);
  return documentStore != nullptr ? documentStore->GetSavedRecordCount() : 0;
}

void CXmlDocumentIndex::FlushExtra() {
  if (documentStore != nullptr) documentStore->Flush();
}

void CXmlDocumentIndex::CommitExtra() {
  GetFieldTable()->Save();
  GetReadFieldTable()->Load();
  if (documentStore != nullptr) documentStore->Commit(1, 0);
}

void CXmlDocumentIndex::CloseStores() {
  documentStore.reset();
  reservedIds = 0;
  CFullTextIndex::CloseStores();
}
