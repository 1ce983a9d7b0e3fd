// The XML index's load and deletion tests (see xml_index_load_tool.h).
#include "archiveindex/tools/xml_index_load_tool.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "archiveindex/tools/test_data_generator.h"
#include "archiveindex/tools/xml_test_buffer.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/files/protected_paths.h"
#include "shared/base/files/whole_files.h"
#include "shared/email/text/random_text.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"

const char kSampleDocumentSet[] =
    "<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\n"
    "<parenttag>\n"
    "<document>\n"
    "<title>Quarterly archive report</title>\n"
    "<number>1000</number>\n"
    "<keywords>archive report storage</keywords>\n"
    "<contents>Storage grew steadily while the index kept pace with the incoming mails.</contents>\n"
    "</document>\n"
    "<document>\n"
    "<title>Indexer maintenance notes</title>\n"
    "<number>1001</number>\n"
    "<keywords>indexer maintenance</keywords>\n"
    "<contents>Old records were removed and the stores compacted during the night.</contents>\n"
    "</document>\n"
    "<document>\n"
    "<title>Search tuning checklist</title>\n"
    "<number>1002</number>\n"
    "<keywords>search tuning</keywords>\n"
    "<contents>Field patterns decide which elements are filed as words, numbers, dates or strings.</contents>\n"
    "</document>\n"
    "<document>\n"
    "<title>Retention policy</title>\n"
    "<number>1003</number>\n"
    "<keywords>retention policy</keywords>\n"
    "<contents>Mail older than seven years leaves the archive after a review by the records office staff.</contents>\n"
    "</document>\n"
    "</parenttag>\n";

namespace {

// The language number the load test's keyword store is given.
constexpr int32_t kLoadTestLanguage = 7;
constexpr int64_t kLoadTestIndexSize = 134217728;
constexpr int64_t kCommitEvery = 1000;
constexpr int64_t kReportEvery = 1000;
constexpr char kRandomPrefix[] = "RANDOM";
constexpr char kExtremeHead[] = "<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\n<parenttag>";

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Resolved(const char* path) {
  char buffer[kFsPathMax + 1] = "";
  return FsResolvePath(path, buffer) ? std::string(buffer) : std::string();
}

struct StoreFigures {
  int64_t nodeEntries = 0;
  int64_t nodeMemoryKB = 0;
  int64_t keywordEntries = 0;
  int64_t keywordMemoryKB = 0;
};

StoreFigures ReadStoreFigures(CXmlDocumentIndex& index) {
  StoreFigures figures;
  for (CNodeTable* store : {index.GetDateStore(), index.GetTimeStore(), index.GetLengthStore(), index.GetNumberStore()}) {
    if (store == nullptr || !store->IsOpen()) continue;
    figures.nodeEntries += store->GetEntryCount();
    figures.nodeMemoryKB += store->GetMemoryUse() / 1024;
  }
  for (CKeywordStore* store : {index.GetTextStore(), index.GetStringStore()}) {
    if (store == nullptr || !store->IsOpen()) continue;
    figures.keywordEntries += store->GetEntryCount();
    figures.keywordMemoryKB += store->GetMemoryUse() / 1024;
  }
  return figures;
}

// The load test's running figures and its "RELEASE" lines.
class CLoadReport {
 public:
  CLoadReport(CXmlDocumentIndex& target, CLogFile* log) : index(target), performance(log) {}

  void Added(int64_t addedRecords, int64_t addedBytes) {
    records += addedRecords;
    bytes += addedBytes;
    if (records - committedAt >= kCommitEvery) {
      index.Commit();
      committedAt = records - records % kCommitEvery;
    }
    if (records - reportedRecords <= kReportEvery) return;
    const double seconds = SecondsSince(lastReport);
    const double runSeconds = SecondsSince(started);
    const StoreFigures figures = ReadStoreFigures(index);
    const int64_t since = records - reportedRecords;
    const double rate = seconds > 0 ? since / seconds : static_cast<double>(since);
    const long mbPerHour = static_cast<long>(seconds > 0 ? (bytes - reportedBytes) / seconds * 3600 / 1048576 : 0);
    const long runMbPerHour = static_cast<long>(runSeconds > 0 ? bytes / runSeconds * 3600 / 1048576 : 0);
    if (performance != nullptr) {
      performance->Printf(kLogKindMessage, kLogLevelGeneral,
                          "RELEASE Recs:  %ld %ld Added %ld recs, time %ld: Recs/Sec: %f MB/h: %ld LTN: %ld LTM %ld "
                          "EN: %ld EM: %ld RunMB/h: %ld MB: %ld",
                          static_cast<long>(records), static_cast<long>(figures.nodeEntries - reportedNodes),
                          static_cast<long>(since), static_cast<long>(seconds), rate, mbPerHour,
                          static_cast<long>(figures.nodeEntries), static_cast<long>(figures.nodeMemoryKB),
                          static_cast<long>(figures.keywordEntries), static_cast<long>(figures.keywordMemoryKB),
                          runMbPerHour, static_cast<long>(index.GetMemoryUse() / 1048576));
    }
    reportedRecords = records;
    reportedBytes = bytes;
    reportedNodes = figures.nodeEntries;
    lastReport = Clock::now();
  }

  void Finish() {
    index.Commit();
    const double seconds = SecondsSince(started);
    if (performance == nullptr) return;
    performance->Printf(kLogKindMessage, kLogLevelGeneral, "Records: %ld Time: %ld Recs/Sec: %ld MB/Hour: %ld\n",
                        static_cast<long>(records), static_cast<long>(seconds),
                        static_cast<long>(seconds > 0 ? records / seconds : records),
                        static_cast<long>(seconds > 0 ? bytes / seconds * 3600 / 1048576 : 0));
    performance->Flush(true);
  }

  int64_t GetRecords() const { return records; }

 private:
  CXmlDocumentIndex& index;
  CLogFile* performance;
  Clock::time_point started = Clock::now();
  Clock::time_point lastReport = Clock::now();
  int64_t records = 0;
  int64_t bytes = 0;
  int64_t committedAt = 0;
  int64_t reportedRecords = 0;
  int64_t reportedBytes = 0;
  int64_t reportedNodes = 0;
};

// One file or generated block added; its outcome logged.
void IndexOne(CXmlDocumentIndex& index, const char* label, const char* path, const char* text, CLoadReport& report,
              CLogFile* log) {
  const bool generated = text != nullptr;
  if (log != nullptr) {
    if (generated) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Indexing generated data");
    } else {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Indexing %s", label);
    }
  }
  int64_t bytes = 0;
  int32_t documents = 0;
  const int32_t result = generated ? index.AddText(text, &bytes, &documents) : index.AddFile(path, &bytes, &documents);
  if (result != 0 && log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelGeneral, "Error %ld while indexing document (%s)",
                static_cast<long>(-result), generated ? XmlIndexResultText(result) : index.GetLastErrorText());
  }
  report.Added(documents, bytes);
  if (log != nullptr) {
    if (generated) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Indexed generated data (%ld recs)", static_cast<long>(documents));
    } else {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Indexed %s (%ld recs)", label, static_cast<long>(documents));
    }
  }
}

int64_t RunNormal(const IndexXmlOptions& options, CLogFile* log, CLogFile* performance) {
  CXmlDocumentIndex index;
  if (index.Open(kLoadTestIndexName, options.dir.c_str(), kLoadTestIndexSize) != 0) {
    if (log != nullptr) log->Printf(kLogKindError, kLogLevelCritical, "%s", index.GetLastErrorText());
    return 0;
  }
  if (index.GetTextStore() != nullptr) index.GetTextStore()->SetLanguage(kLoadTestLanguage, nullptr);
  CRandomText randomText;
  randomText.GenerateWords(options.vocabulary,
                           options.wordList.empty() ? kTestWordList : options.wordList.c_str());
  CLoadReport report(index, performance);
  if (options.generate) {
    const std::string generatedPath = options.dir + kGeneratedDataFile;
    while (report.GetRecords() < options.recordLimit) {
      CXMLTestBuffer block;
      block.Append(kTestDocumentsHead);
      CXMLTestBuffer document;
      for (int32_t i = 0; i < kGeneratedBlockDocuments; i++) {
        document.Empty();
        if (document.FillXMLTestTemplate(options.format.c_str(), randomText) == 0) break;
        block.AppendCStr(document);
      }
      if (document.GetLength() == 0) break;  // the template did not load
      block.Append(kTestDocumentsTail);
      WriteFileData(generatedPath.c_str(), block.GetLength(), block.GetTextOrEmpty(), "wb", 1, 0);
      IndexOne(index, nullptr, nullptr, block.GetTextOrEmpty(), report, log);
    }
  } else {
    std::vector<FsDirectoryEntry> entries;
    FsReadDirectory(options.src.c_str(), &entries);
    for (const FsDirectoryEntry& entry : entries) {
      if (report.GetRecords() >= options.recordLimit) break;
      const size_t length = entry.name.size();
      if (entry.isDirectory || length < 4 || strcasecmp(entry.name.c_str() + length - 4, ".xml") != 0) continue;
      const std::string path = options.src + "/" + entry.name;
      IndexOne(index, path.c_str(), path.c_str(), nullptr, report, log);
    }
  }
  report.Finish();
  return report.GetRecords();
}

int64_t RunExtreme(const IndexXmlOptions& options, CLogFile* log) {
  int64_t added = 0;
  for (int32_t pass = 0; pass < options.extremePasses; pass++) {
    CXmlDocumentIndex index;
    if (index.Open(kLoadTestIndexName, options.dir.c_str(), kLoadTestIndexSize) != 0) {
      if (log != nullptr) log->Printf(kLogKindError, kLogLevelCritical, "%s", index.GetLastErrorText());
      continue;
    }
    for (int32_t i = 0; i < options.extremeDocuments; i++) {
      std::string text = std::string(kExtremeHead) + "<document><contents>red blue green ";
      for (int32_t letter = 0; letter < 4; letter++) text += static_cast<char>('a' + std::rand() % 26);
      text += "</contents></document></parenttag>";
      int64_t bytes = 0;
      uint64_t recordId = 0;
      if (index.AddDocument(text.c_str(), &bytes, &recordId) == 0) added++;
    }
  }
  return added;
}

void LogRemoval(CLogFile* log, uint64_t recordId, int32_t result) {
  if (log == nullptr) return;
  if (result == 0) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "Removed record %llu", static_cast<unsigned long long>(recordId));
  } else {
    log->Printf(kLogKindWarning, kLogLevelGeneral, "Error %ld while removing record %llu (%s)", static_cast<long>(-result),
                static_cast<unsigned long long>(recordId), XmlIndexResultText(result));
  }
}

}  // namespace

bool IsDisposableFolder(const char* dir, const char* programFolder) {
  if (dir == nullptr || *dir == 0 || IsProtectedSystemPath(dir)) return false;
  std::string folder = Resolved(dir);
  const std::string program = Resolved(programFolder != nullptr && *programFolder != 0 ? programFolder : ".");
  // A folder not made yet holds nothing to lose.
  if (folder.empty()) return true;
  if (program.empty()) return false;
  if (folder.back() != '/') folder += '/';
  return (program + "/").compare(0, folder.size(), folder) != 0;
}

int64_t TestIndexXml(const IndexXmlOptions& options, CLogFile* indexerLog, CLogFile* performanceLog) {
  // Made first, so that the check judges the folder the path really leads to.
  CreateDirectoryPath(options.dir.c_str());
  if (!IsDisposableFolder(options.dir.c_str(), options.programFolder.c_str())) {
    if (indexerLog != nullptr) {
      indexerLog->Printf(kLogKindError, kLogLevelCritical, "Refusing to delete the folder %s for the index test",
                         options.dir.c_str());
    }
    return -1;
  }
  RemoveFolderTree(options.dir.c_str());
  const int64_t added = options.extreme ? RunExtreme(options, indexerLog) : RunNormal(options, indexerLog, performanceLog);
  if (indexerLog != nullptr) indexerLog->Flush(true);
  return added;
}

int64_t TestIndexDelete(const char* dir, const char* ref, const char* programFolder, CLogFile* indexerLog) {
  if (ref != nullptr && *ref != 0) {
    CXmlDocumentIndex index;
    if (index.Open(kLoadTestIndexName, dir, kLoadTestIndexSize) != 0) return -1;
    std::vector<uint64_t> ids;
    for (CXmlIndexEntry* document = index.FirstDocument(); document != nullptr;
         document = index.NextDocument(document)) {
      ids.push_back(document->GetRecordId());
    }
    std::vector<uint64_t> doomed;
    if (strncasecmp(ref, kRandomPrefix, std::strlen(kRandomPrefix)) == 0) {
      const long count = std::atol(ref + std::strlen(kRandomPrefix));
      for (long i = 0; i < count && !ids.empty(); i++) {
        doomed.push_back(ids[static_cast<size_t>(std::rand()) % ids.size()]);
      }
    } else {
      doomed.push_back(std::strtoull(ref, nullptr, 10));
    }
    int64_t removed = 0;
    for (uint64_t id : doomed) {
      const int32_t result = index.RemoveRecord(id);
      if (result == 0) removed++;
      LogRemoval(indexerLog, id, result);
    }
    index.Commit();
    return removed;
  }
  if (!IsDisposableFolder(dir, programFolder)) {
    if (indexerLog != nullptr) {
      indexerLog->Printf(kLogKindError, kLogLevelCritical, "Refusing to delete the folder %s for the index test", dir);
    }
    return -1;
  }
  RemoveFolderTree(dir);
  uint64_t recordId = 0;
  {
    CXmlDocumentIndex index;
    if (index.Open(kLoadTestIndexName, dir, kLoadTestIndexSize) != 0) return -1;
    int64_t bytes = 0;
    index.AddDocument(kSampleDocumentSet, &bytes, &recordId);
    index.Commit();
  }
  CXmlDocumentIndex second;
  if (second.Open(kLoadTestIndexName, dir, kLoadTestIndexSize) != 0 || recordId == 0) return -1;
  const int32_t result = second.RemoveRecord(recordId);
  second.Commit();
  LogRemoval(indexerLog, recordId, result);
  return result == 0 ? 1 : 0;
}
