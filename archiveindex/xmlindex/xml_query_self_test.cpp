// The XML document index's query self-test (the archive index service's "-testquery"):
// five sample documents indexed into a fresh index in "testindexquery/", the sample
// queries run with their first ten results logged, then a storm of queries made from
// path prefixes, predicate forms and path suffixes, timed; everything goes to the log
// for a person to read. Only a sample query that fails to run counts as a failure.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archiveindex/xmlindex/xml_document_index.h"
#include "archiveindex/xmlindex/xml_query_evaluator.h"
#include "shared/base/files/directories.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kSelfTestFolder[] = "testindexquery/";
constexpr char kSelfTestIndexName[] = "xmlindexer";
constexpr int64_t kSelfTestMaxSize = 0x8000000;
constexpr int32_t kSampleResults = 10;
constexpr int32_t kStormCount = 10000;
constexpr int32_t kRepeatedDocument = 2;  // the third sample, added ten times
constexpr int32_t kRepeats = 10;
constexpr size_t kMaxGeneratedConditions = 34;

struct SampleField {
  const char* path;
  int32_t type;
};
constexpr SampleField kSampleFields[] = {
    {"/documents/document/item/title", kFieldTypeText},   {"/documents/document/item/link", kFieldTypeString},
    {"/documents/document/item/description", kFieldTypeText}, {"/documents/document/item/pubDate", kFieldTypeDate},
    {"/documents/document/item/source", kFieldTypeText},  {"/documents/document/item/contents", kFieldTypeText},
};

constexpr const char* kNumberWords[] = {"zero", "one", "two", "three", "four", "five"};

std::string SampleDocument(int32_t n, const char* title, const char* description, const char* date,
                           const char* contents) {
  const std::string number = std::to_string(n);
  return "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<documents><document><item><title>" + std::string(title) +
         "</title><link>linkstring" + number + "</link><description>" + description + "</description><pubDate>" +
         date + "</pubDate><source>source " + kNumberWords[n] + "</source><contents>" + contents +
         "</contents></item></document></documents>";
}

std::vector<std::string> SampleDocuments() {
  return {
      SampleDocument(1, "Title one", "The first sample description", "Mon, 01 Jan 2024 10:00:00 GMT",
                     "Sample contents of the first document"),
      SampleDocument(2, "Title two", "A second description with more words", "Tue, 02 Jan 2024 11:00:00 GMT",
                     "Other contents about a red car and a bike"),
      SampleDocument(3, "Title three", "The third description, repeated", "Wed, 03 Jan 2024 12:00:00 GMT",
                     "Sample contents repeated ten times"),
      SampleDocument(4, "Caf\xE9 four", "A fourth description \x93quoted\x94", "Thu, 04 Jan 2024 13:00:00 GMT",
                     "Contents with a blue car and a red car parked"),
      SampleDocument(5, "Title five", "The last description", "Fri, 05 Jan 2024 14:00:00 GMT",
                     "Final contents of the samples"),
  };
}

constexpr const char* kPathPrefixes[] = {
    "/documents/document/item/", "/documents/document/item", "//item/",         "/documents//item/",
    "/documents/*/item/",        "//document/item/",         "/*/*/item/",      "//item",
    "/documents/document/*/",    "/documents/document/item/./",
};

constexpr const char* kPredicateForms[] = {
    "[%s]",
    "[not %s]",
    "[(%s)]",
    "[%s and description ftcontains \"description\"]",
    "[title ftcontains \"title\"]",
    "[link=linkstring1]",
    "[title ftcontains {one, two} any]",
    "[%s or contents ftcontains \"contents\"]",
};

constexpr const char* kPathSuffixes[] = {"", "/title", "/link", "/description", "/pubDate", "/source", "/contents"};

constexpr const char* kSampleConditions[] = {
    "title ftcontains \"one\"",
    "title ftcontains \"title two\"",
    "link=linkstring1",
    "link!=linkstring2",
    "source ftcontains \"source\"",
    "description ftcontains {first, second} any",
    "description ftcontains {sample, description} all",
    "contents ftcontains {red car} phrase",
    "contents ftcontains {\"red car\", blue} any word",
    "contents ftcontains {\"red car\", blue} all word",
    "pubDate=1704067200-1704240000",
    "title ftcontains (\"one\" || \"two\")",
    "title ftcontains \"title\" ^^ \"three\"",
    "title ftcontains \"title\" && \"five\"",
    "(link=linkstring1 or link=linkstring3) and title ftcontains \"title\"",
    "not link=linkstring4",
    "link=linkstring2 xor contents ftcontains \"car\"",
    "description ftcontains \"the\"",
};

// The sample queries, each with the records it should give (newest first).
constexpr const char* kSampleQueries[] = {
    "/documents/document/item/[link=linkstring1]/title",
    "/documents/document/item/[title ftcontains \"title\"]/title",
    "/documents/document/item/[title ftcontains \"title one\"]",
    "/documents/document/item/[link=linkstring2 or link=linkstring5]/link",
    "/documents/document/item/[link!=linkstring1 and title ftcontains \"title\"]",
    "/documents/document/item/[description ftcontains {first, second} any]",
    "/documents/document/item/[description ftcontains {sample, description} all]",
    "/documents/document/item/[contents ftcontains {\"red car\", blue} any word]",
    "/documents/document/item/[contents ftcontains {red car} phrase]",
    "/documents/document/item/[source ftcontains \"source\" && \"three\"]",
    "/documents/document/item/[not link=linkstring3 and source ftcontains \"source\"]",
    "/documents/document/item/[(link=linkstring1 or link=linkstring2) and title ftcontains \"title\"]",
    "/documents/document/item/[link=linkstring1 xor title ftcontains \"one\"]",
    "/documents/document/item/[title ftcontains (\"one\" || \"two\")]/title",
    "/documents/document/item/[title ftcontains \"title\" ^^ \"three\"]",
    "/documents/document/item/[pubDate=1704067200-1704240000]/pubDate",
    "/documents/document/item/[description ftcontains \"the\"]",
    "/documents/document/item/[contents ftcontains \"missingword\"]",
    "/documents/document/item/[title ftcontains \"title\"]/title | /documents/document/item/[link=linkstring4]/link",
};

constexpr const char* kGeneratedFields[] = {"title", "link", "description", "source", "contents", "pubDate"};
constexpr const char* kGeneratedWords[] = {"title",   "one",   "two",      "sample", "contents", "car",
                                           "red",     "blue",  "source",   "first",  "the",      "linkstring1",
                                           "missing", "final", "repeated", "words"};
constexpr const char* kJoins[] = {" and ", " or ", " xor "};

// A random condition list of up to kMaxGeneratedConditions conditions.
std::string GeneratedCondition(std::mt19937& random) {
  auto pick = [&random](size_t count) { return static_cast<size_t>(random() % count); };
  const size_t conditions = 1 + pick(kMaxGeneratedConditions);
  std::string text;
  for (size_t i = 0; i < conditions; i++) {
    if (i > 0) text += kJoins[pick(std::size(kJoins))];
    const bool grouped = pick(4) == 0;
    if (pick(6) == 0) text += "not ";
    if (grouped) text += "(";
    const char* field = kGeneratedFields[pick(std::size(kGeneratedFields))];
    const char* word = kGeneratedWords[pick(std::size(kGeneratedWords))];
    switch (pick(3)) {
      case 0: text += std::string(field) + " ftcontains \"" + word + "\""; break;
      case 1: text += std::string(field) + "=" + word; break;
      default: text += std::string(field) + "!=" + word; break;
    }
    if (grouped) text += ")";
  }
  return text;
}

// Runs one query; the number of results, or -1 when it does not run.
int32_t RunQuery(CXmlDocumentIndex& index, const std::string& query, int32_t count, CLogFile* log, bool logResults) {
  CSingleLock lock(&index.GetIndexLock(), 1);
  CXmlQueryEvaluator evaluator(index);
  CStr errorText;
  CStr position;
  const int32_t result = index.Query(query.c_str(), &evaluator, 0, count, errorText, position);
  if (result != 0) {
    if (logResults && log != nullptr) {
      log->Printf(kLogKindError, kLogLevelGeneral, "Query %s failed (%ld): %s %s", query.c_str(),
                  static_cast<long>(result), errorText.GetTextOrEmpty(), position.GetTextOrEmpty());
    }
    return -1;
  }
  std::unique_ptr<CResultBatch> batch;
  evaluator.GetResults(0, count, 0, batch, 0, 0, true);
  if (logResults && log != nullptr) {
    CStr records;
    for (int32_t i = 0; i < batch->GetFilled(); i++) {
      records.AppendFormat(" %lu", static_cast<unsigned long>(batch->GetItem(i)->recordLow));
    }
    log->Printf(kLogKindMessage, kLogLevelGeneral, "Query %s: %ld results:%s", query.c_str(),
                static_cast<long>(batch->GetFilled()), records.GetTextOrEmpty());
  }
  return batch->GetFilled();
}

}  // namespace

int32_t CXmlDocumentIndex::SelfTestQueries(const char* folder, int32_t generated, CLogFile* log) {
  std::string dir = folder != nullptr ? folder : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += kSelfTestFolder;
  CreateDirectoryPath(dir.c_str(), kPrivateFolderMode);
  CXmlDocumentIndex index;
  int32_t id = 100;
  for (const SampleField& field : kSampleFields) {
    int32_t result = 0;
    index.GetFieldPatterns().Add(field.path, field.type, 0, ++id, false, &result);
  }
  if (index.Open(kSelfTestIndexName, dir.c_str(), kSelfTestMaxSize) != 0) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelCritical, "Cannot open the query test index in %s: %s", dir.c_str(),
                  index.GetLastErrorText());
    }
    return -1;
  }
  const std::vector<std::string> documents = SampleDocuments();
  for (size_t n = 0; n < documents.size(); n++) {
    const int32_t times = static_cast<int32_t>(n) == kRepeatedDocument ? kRepeats : 1;
    for (int32_t i = 0; i < times; i++) {
      int64_t bytes = 0;
      uint64_t recordId = 0;
      if (index.AddDocument(documents[n].c_str(), &bytes, &recordId) != 0 && log != nullptr) {
        log->Printf(kLogKindError, kLogLevelGeneral, "Sample document %ld not indexed: %s", static_cast<long>(n + 1),
                    index.GetLastErrorText());
      }
    }
  }
  index.Commit();

  int32_t failed = 0;
  for (const char* query : kSampleQueries) {
    if (RunQuery(index, query, kSampleResults, log, true) < 0) failed++;
  }

  std::vector<std::string> conditions(std::begin(kSampleConditions), std::end(kSampleConditions));
  std::mt19937 random(20240101);
  for (int32_t i = 0; i < generated; i++) conditions.push_back(GeneratedCondition(random));
  int64_t queries = 0;
  const auto started = std::chrono::steady_clock::now();
  for (const char* prefix : kPathPrefixes) {
    for (const char* form : kPredicateForms) {
      const std::string predicate(form);
      const size_t hole = predicate.find("%s");
      for (const char* suffix : kPathSuffixes) {
        if (hole == std::string::npos) {
          RunQuery(index, prefix + predicate + suffix, kStormCount, log, false);
          queries++;
          continue;
        }
        for (const std::string& condition : conditions) {
          std::string filled = predicate;
          filled.replace(hole, 2, condition);
          RunQuery(index, prefix + filled + suffix, kStormCount, log, false);
          queries++;
        }
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelGeneral, "Querys/sec %ld",
                static_cast<long>(seconds > 0 ? static_cast<double>(queries) / seconds : static_cast<double>(queries)));
    log->Flush(true);
  }
  return failed;
}
