// The archive index service's maintenance tools on its command line (see
// archive_store_app.h): "-rebuildindex" copies every stored message of one e-mail index
// into a new index in another folder; "-testexpressions" runs the XML query parser's
// self-test; "-testquery" runs the XML document index's query self-test in the folder
// "testindexquery/" of the program folder and writes what it finds to the log
// "querytest". A tool runs in the calling process; the service is not started, and the
// program ends after it.
//
// Arguments are looked up by name anywhere after the option and take the next argument as
// their value. The tool prints what it did on standard output and a failure on standard
// error, and a failure ends the program with status 1.
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/fulltext/xpath_query.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/base/lists/sz_list.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kRebuildIndexOption[] = "-rebuildindex";
constexpr char kTestExpressionsOption[] = "-testexpressions";
constexpr char kTestQueryOption[] = "-testquery";
constexpr char kTestQueryLog[] = "querytest";
// Generated conditions per predicate form of the query storm.
constexpr int32_t kTestQueryGenerated = 100000;
constexpr char kDefaultRebuildNice[] = "50";

const char* ArgumentValue(const CSZList& arguments, const char* name) {
  return arguments.GetValueAfter(name, CompareTextNoCase);
}

}  // namespace

int32_t CArchiveStoreApp::HandleProductCommandLine() {
  const CSZList& arguments = GetArguments();
  if (arguments.GetCount() < 2) return 0;
  if (strcasecmp(arguments.GetAt(1), kRebuildIndexOption) == 0) return RebuildIndexTool();
  if (strcasecmp(arguments.GetAt(1), kTestExpressionsOption) == 0) return TestExpressionsTool();
  if (strcasecmp(arguments.GetAt(1), kTestQueryOption) == 0) return TestQueryTool();
  return 0;
}

int32_t CArchiveStoreApp::TestQueryTool() {
  CLogFile log(kTestQueryLog, false, false, false);
  log.level = kLogLevelGeneral;
  const int32_t failed = CXmlDocumentIndex::SelfTestQueries(GetProgramFolder(), kTestQueryGenerated, &log);
  log.Flush(true);
  if (failed != 0) {
    std::fprintf(stderr, "%s: the query self-test failed (%ld)\n", GetExeName(), static_cast<long>(failed));
    SetExitStatus(1);
  } else {
    std::printf("The query self-test ran every sample query\n");
  }
  std::fflush(stdout);
  return 1;
}

int32_t CArchiveStoreApp::TestExpressionsTool() {
  const int32_t failed = CXPathQuery::SelfTest();
  if (failed != 0) {
    std::fprintf(stderr, "%s: %ld sample queries of the query parser's self-test did not parse\n", GetExeName(),
                 static_cast<long>(failed));
    SetExitStatus(1);
  } else {
    std::printf("The query parser's self-test parsed every sample query\n");
  }
  std::fflush(stdout);
  return 1;
}

int32_t CArchiveStoreApp::RebuildIndexTool() {
  const CSZList& arguments = GetArguments();
  const char* target = ArgumentValue(arguments, "-index");
  const char* source = ArgumentValue(arguments, "-merge");
  const char* nice = ArgumentValue(arguments, "-nice");
  // Without a target the new index would be made in "/emlindex", at the file system's root.
  if (target == nullptr || *target == 0) {
    std::fprintf(stderr, "%s: -rebuildindex needs -index <folder of the new index>\n",
                 GetExeName());
    SetExitStatus(1);
    return 1;
  }
  const int32_t niceMs = static_cast<int32_t>(std::atol(nice != nullptr ? nice : kDefaultRebuildNice));
  GetLog()->Printf(kLogKindMessage, kLogLevelGeneral,
                   "Rebuilding the e-mail index into %s/emlindex from %s/emlindex", target,
                   source != nullptr && *source != 0 ? source : "archive");
  CEmailIndex index;
  const int32_t result = index.RebuildFrom(target, source, niceMs);
  if (result != 0) {
    std::fprintf(stderr, "%s: rebuilding the e-mail index failed (%ld): %s\n", GetExeName(),
                 static_cast<long>(result), index.GetLastErrorText());
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "Rebuilding the e-mail index failed (%ld): %s",
                     static_cast<long>(result), index.GetLastErrorText());
    SetExitStatus(1);
  } else {
    std::printf("E-mail index rebuilt into %s/emlindex\n", target);
    GetLog()->Printf(kLogKindMessage, kLogLevelGeneral, "E-mail index rebuilt into %s/emlindex",
                     target);
  }
  std::fflush(stdout);
  GetLog()->Flush(true);
  return 1;
}
