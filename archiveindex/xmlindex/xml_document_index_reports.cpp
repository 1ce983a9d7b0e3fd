// The XML document index's result order and reports: the field sort of the query
// options, the info report of the index port (records, keywords with their counts and
// the records that hold them, disk usage) and its statistics. The reports read the
// stores as of the last commit, under the index lock.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "archiveindex/xmlindex/xml_document_index.h"
#include "archiveindex/xmlindex/xml_query_evaluator.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/web/http/http_request.h"

namespace {

constexpr int32_t kInfoRecordsOpen = 0x1;
constexpr int32_t kInfoKeywords = 0x8;
constexpr int32_t kInfoDiskUsage = 0x10;
constexpr int32_t kInfoKeywordLinks = 0x400;
constexpr int32_t kInfoLinksPerTerm = 100;
constexpr int64_t kSecondsPerDay = 86400;
constexpr char kFieldSortWord[] = "field";

// `dividend` / `divisor`, or the dividend when the divisor is 0.
int64_t OrDividend(int64_t dividend, double divisor) {
  return divisor != 0 ? static_cast<int64_t>(static_cast<double>(dividend) / divisor) : dividend;
}

}  // namespace

int32_t CXmlDocumentIndex::ParseSortKey(const char* text) {
  if (text != nullptr && std::strncmp(text, kFieldSortWord, sizeof(kFieldSortWord) - 1) == 0) return kSortCodeField;
  if (text != nullptr && text[0] == '-' && std::strncmp(text + 1, kFieldSortWord, sizeof(kFieldSortWord) - 1) == 0) {
    return -kSortCodeField;
  }
  return CFullTextIndex::ParseSortKey(text);
}

int32_t CXmlDocumentIndex::GetSort(CHTTPRequest& request, int32_t* sort1, int32_t* sort2,
                                   CXmlQueryEvaluator* evaluator) {
  const char* text = request.GetQueryVar(4, "sort", true);
  const int32_t code = ParseSortKey(text);
  if (sort1 != nullptr) *sort1 = code;
  if (sort2 != nullptr) *sort2 = 0;
  if ((code == kSortCodeField || code == -kSortCodeField) && evaluator != nullptr) {
    const char* after = strcasestr(text, kFieldSortWord) + sizeof(kFieldSortWord) - 1;
    const std::string path(after, std::strcspn(after, ","));
    CSingleLock lock(&GetIndexLock(), 1);
    const CFieldRef* field = GetReadFieldTable() != nullptr ? GetReadFieldTable()->Find(path.c_str()) : nullptr;
    if (field != nullptr) evaluator->SetSortField(field->GetPath(), field->type);
  }
  return code;
}

int32_t CXmlDocumentIndex::GetInfoXml(int32_t flags, CStr& out) {
  CSingleLock lock(&GetIndexLock(), 1);
  out.Empty();
  out.Append("<info");
  out.AppendXMLAttribute("index", "xml");
  out.Append(">\r\n");
  if (!IsOpen() || documentStore == nullptr) {
    out.Append("</info>\r\n");
    return -1;
  }
  const int64_t documents = documentStore->GetSavedRecordCount();
  const int64_t dataKB = documentStore->GetSizeKB();
  CKeywordStore* keywords = GetTextStore();
  const int64_t terms = keywords->GetEntryCount();
  const int64_t keywordKB = keywords->GetSizeKB();
  out.AppendFormat("<records count=\"%ld\" size=\"%ld\"", static_cast<long>(documents), static_cast<long>(dataKB));
  out.Append((flags & kInfoRecordsOpen) != 0 ? ">\r\n</records>\r\n" : "/>");
  CStr perRecord;
  perRecord.Format("%.3f", documents != 0 ? static_cast<double>(terms) / static_cast<double>(documents)
                                          : static_cast<double>(terms));
  out.AppendFormat("<keywords count=\"%ld\" size=\"%ld\" perrecord=\"%s\"", static_cast<long>(terms),
                   static_cast<long>(keywordKB), perRecord.GetTextOrEmpty());
  if ((flags & kInfoKeywords) != 0) {
    out.Append(">\r\n");
    keywords->ForEachTerm([&](const char* termText, uint32_t count) {
      const std::string term(termText);
      out.Append("<word");
      out.AppendXMLAttribute("value", term.c_str());
      out.AppendFormat(" occ=\"%ld\"", static_cast<long>(count));
      if ((flags & kInfoKeywordLinks) != 0) {
        CFullTextQueryEvaluator holders(*this);
        out.Append(" links=\"");
        if (keywords->LookupQuery(0, term.c_str(), &holders, 0) == 0) {
          std::unique_ptr<CResultBatch> batch;
          holders.GetResults(0, kInfoLinksPerTerm, 0, batch, kSortCodeWeight, 0, true);
          for (int32_t i = 0; i < batch->GetFilled(); i++) {
            out.AppendFormat("%lu,", static_cast<unsigned long>(batch->GetItem(i)->recordLow));
          }
        }
        out.Append("\"");
      }
      out.Append("/>");
    });
    out.Append("</keywords>\r\n");
  } else {
    out.Append("/>\r\n");
  }
  if ((flags & kInfoDiskUsage) != 0) {
    int64_t space = 0;
    GetDiskSpaceKB(GetFolder(), nullptr, nullptr, &space);
    int64_t days = (ReadSystemClock() - GetIndexCreatedTime()) / kSecondsPerDay;
    if (days < 1) days = 1;
    const double perDay = static_cast<double>(documents) / static_cast<double>(days);
    const double average = documents != 0 ? static_cast<double>(dataKB) / static_cast<double>(documents) : 0;
    out.AppendFormat("<diskusage space=\"%ld\" data=\"%ld\" index=\"%ld\"  recordsleft=\"%ld\"", static_cast<long>(space),
                     static_cast<long>(dataKB), static_cast<long>(dataKB + keywordKB),
                     static_cast<long>(OrDividend(space, average)));
    out.AppendFormat(" days=\"%ld\" indexdaysleft=\"%ld\" totaldaysleft=\"%ld\"/>", static_cast<long>(days),
                     static_cast<long>(OrDividend(space, 2 * perDay)),
                     static_cast<long>(OrDividend(space, perDay * average)));
  }
  out.Append("</info>\r\n");
  return 0;
}

int32_t CXmlDocumentIndex::GetStatisticsXml(CStr& out, int64_t* freeSpace) {
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen() || documentStore == nullptr) return -1;
  const int64_t documents = documentStore->GetSavedRecordCount();
  const int64_t dataKB = documentStore->GetSizeKB();
  const int64_t terms = GetTextStore()->GetEntryCount();
  const int64_t keywordKB = GetTextStore()->GetSizeKB();
  int64_t space = 0;
  GetDiskSpaceKB(GetFolder(), nullptr, nullptr, &space);
  int64_t days = (GetHeader().latestDate - GetHeader().earliestDate) / kSecondsPerDay;
  if (days < 1) days = 1;
  const double perDay = static_cast<double>(documents) / static_cast<double>(days);
  const double average = documents != 0 ? static_cast<double>(dataKB) / static_cast<double>(documents) : 0;
  const int64_t daysLeft = OrDividend(space, perDay * average);
  const auto stat = [&out](const char* name, int64_t value) {
    out.AppendFormat("<stat name=\"%s\" value=\"%lld\"/>\n", name, static_cast<long long>(value));
  };
  stat("records", documents);
  stat("xmlsize", dataKB);
  stat("keywords", terms);
  stat("diskspace", space);
  stat("diskdata", dataKB);
  stat("diskindex", dataKB + keywordKB);
  stat("diskemailleft", OrDividend(space, average));
  stat("diskdaysleft", daysLeft);
  stat("diskindexdaysleft", OrDividend(space, 2 * perDay));
  stat("days", days);
  stat("diskmonthsleft", daysLeft * 12 / 365);
  stat("diskyearsleft", daysLeft / 365);
  if (freeSpace != nullptr) *freeSpace = space;
  return 0;
}
