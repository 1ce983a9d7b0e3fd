// The archive index service's maintenance tools and test modes on its command line (see
// archive_store_app.h): rebuilding the e-mail index from another one, opening a legacy
// store, generating, aggregating and link-listing test documents, the XML index's load
// and deletion tests, the e-mail index's test tools, the parsers' and stores' self-tests,
// the disk speed test and the character-set conversion test. A tool runs in the calling
// process; the service is not started, and the program ends after it.
//
// Arguments are looked up by name anywhere after the option and take the next argument as
// their value; a flag counts when present. The tool prints what it did on standard output
// and a failure on standard error, and a failure ends the program with status 1.
//
// Security: the folders named on the command line are the operator's; the load tests,
// which delete their index folder, refuse a system folder and the program's own folder
// (xml_index_load_tool.h); the disk speed test writes a scratch file of its own in
// "temp/" and removes it.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/fulltext/keyword_self_test.h"
#include "archiveindex/fulltext/xpath_query.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/tools/charset_conversion_tool.h"
#include "archiveindex/tools/disk_speed_tool.h"
#include "archiveindex/tools/file_aggregator.h"
#include "archiveindex/tools/link_url_extractor.h"
#include "archiveindex/tools/test_data_generator.h"
#include "archiveindex/tools/xml_index_load_tool.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/numbers/pseudo_random.h"
#include "shared/net/socket/network_startup.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/records/record_self_test.h"

namespace {

constexpr char kTestQueryLog[] = "querytest";
// Generated conditions per predicate form of the query storm.
constexpr int32_t kTestQueryGenerated = 100000;
constexpr char kDefaultRebuildNice[] = "50";
constexpr char kDefaultLegacyFolder[] = "./archive/emlindex/data";
// Shared default of the aggregator and the link extractor, so both read the same documents when
// run without -dir.
constexpr char kDefaultTestDataFolder[] = "testdata/bits";
constexpr char kDefaultTestSetFolder[] = "testdata/testset1";
constexpr char kDefaultUrlList[] = "testdata/urllist.txt";
constexpr char kDefaultDeleteFolder[] = "testindex/";
constexpr char kKeywordTestEmails[] = "./testemail";
// The trailing slash is needed: MeasureSpeedsTool hands the joined text on as a folder.
constexpr char kScratchFolder[] = "temp/";

// Option names match without regard to case. Callers take null to mean that the argument is
// absent.
const char* ArgumentValue(const CSZList& arguments, const char* name) {
  return arguments.GetValueAfter(name, CompareTextNoCase);
}

// The fallback stands in for an absent argument only; an empty value that was given is returned as
// empty. The result is a copy of its own, so a caller may pass options.dir.c_str() as the fallback
// and assign the result back to options.dir.
std::string ArgumentText(const CSZList& arguments, const char* name, const char* fallback) {
  const char* value = ArgumentValue(arguments, name);
  return value != nullptr ? value : fallback;
}

// The fallback covers an absent argument, not an unreadable one: atoll turns "abc" into 0 and
// "12x" into 12.
int64_t ArgumentNumber(const CSZList& arguments, const char* name, int64_t fallback) {
  const char* value = ArgumentValue(arguments, name);
  return value != nullptr ? std::atoll(value) : fallback;
}

// The whole list is searched, so the word also counts when it stands as the value of another
// argument.
bool HasFlag(const CSZList& arguments, const char* name) { return arguments.Find(name, CompareTextNoCase) >= 0; }

// A log of a test tool: every line of every kind.
std::unique_ptr<CLogFile> OpenToolLog(const char* name) {
  auto log = std::make_unique<CLogFile>(name, false, false, false);
  log->level = kLogLevelDebug;
  log->kindMask = 0xFFFF;
  return log;
}

// Seeds both the C library's generator and the shared one, so that draws from either vary between
// runs. The clock counts whole seconds: two runs started within the same second get the same
// sequences.
void SeedFromClock() {
  const auto seed = static_cast<uint32_t>(std::time(nullptr));
  std::srand(seed);
  SeedPseudoRandom(seed);
}

using ToolMethod = int32_t (CArchiveStoreApp::*)();
// Ties an option to the member function that runs it. A new tool needs a row in kTools and a
// method that returns 1 once it has dealt with the option.
struct ToolRow {
  const char* option;
  ToolMethod run;
};

}  // namespace

// Runs the first row whose option matches and passes its result on. The tools return 1 even when
// they fail, because 0 means "not a tool" to the caller; a failure travels through SetExitStatus
// instead.
int32_t CArchiveStoreApp::HandleProductCommandLine() {
  static const ToolRow kTools[] = {
      {"-generatetestdata", &CArchiveStoreApp::GenerateTestDataTool},
      {"-rebuildindex", &CArchiveStoreApp::RebuildIndexTool},
      {"-datatest", &CArchiveStoreApp::DataTestTool},
      {"-aggregatefiles", &CArchiveStoreApp::AggregateFilesTool},
      {"-testclasses", &CArchiveStoreApp::TestClassesTool},
      {"-testexpressions", &CArchiveStoreApp::TestExpressionsTool},
      {"-testquery", &CArchiveStoreApp::TestQueryTool},
      {"-testindexclass", &CArchiveStoreApp::TestIndexClassTool},
      {"-testindexxml", &CArchiveStoreApp::TestIndexXmlTool},
      {"-testindexeml", &CArchiveStoreApp::TestIndexEmlTool},
      {"-testdeleteeml", &CArchiveStoreApp::TestDeleteEmlTool},
      {"-testexpireeml", &CArchiveStoreApp::TestExpireEmlTool},
      {"-testindexdelete", &CArchiveStoreApp::TestIndexDeleteTool},
      {"-measurespeeds", &CArchiveStoreApp::MeasureSpeedsTool},
      {"-textxmldecode", &CArchiveStoreApp::TextXmlDecodeTool},
      {"-extractlinkurls", &CArchiveStoreApp::ExtractLinkUrlsTool},
  };
  const CSZList& arguments = GetArguments();
  // Keeps GetAt(1) below within the list.
  if (arguments.GetCount() < 2) return 0;
  for (const ToolRow& tool : kTools) {
    // Only the argument at position 1 can select a tool. With "-dir x -datatest" the text compared
    // is "-dir", no row matches and the result is 0.
    if (strcasecmp(arguments.GetAt(1), tool.option) == 0) return (this->*tool.run)();
  }
  return 0;
}

// Common ending of most tools. Callers build both texts before the call, so after a failure the
// unused one may read "-1 files of test documents"; only the text chosen by the failed argument is
// printed. It returns rather than exits, so the caller's logs and indexes are still destroyed in
// the normal way.
int32_t CArchiveStoreApp::EndTool(bool failed, const std::string& failure, const std::string& done) {
  if (failed) {
    std::fprintf(stderr, "%s: %s\n", GetExeName(), failure.c_str());
    SetExitStatus(1);
  } else {
    std::printf("%s\n", done.c_str());
  }
  // Standard output is usually buffered when it goes to a file or pipe. Flushing after a failure
  // too brings out whatever a tool printed earlier.
  std::fflush(stdout);
  return 1;
}

int32_t CArchiveStoreApp::GenerateTestDataTool() {
  const CSZList& arguments = GetArguments();
  // The options object starts with its own defaults, and each argument below replaces one of them
  // only when it is given.
  TestDataOptions options;
  options.dir = ArgumentText(arguments, "-dir", options.dir.c_str());
  options.format = ArgumentText(arguments, "-format", options.format.c_str());
  options.docs = ArgumentNumber(arguments, "-docs", options.docs);
  options.docsPerFile = ArgumentNumber(arguments, "-docsperfile", options.docsPerFile);
  options.vocabulary = static_cast<int32_t>(ArgumentNumber(arguments, "-vocab", options.vocabulary));
  options.sizeMB = ArgumentNumber(arguments, "-size", options.sizeMB);
  // Must come before the generator runs, or its random draws would not depend on the clock.
  SeedFromClock();
  const int64_t files = GenerateTestData(options);
  // Only a negative result is a failure; 0 files is reported as a success.
  return EndTool(files < 0, "the format template " + options.format + " could not be loaded",
                 std::to_string(files) + " files of test documents written to " + options.dir);
}

int32_t CArchiveStoreApp::DataTestTool() {
  const std::string folder = ArgumentText(GetArguments(), "-data", kDefaultLegacyFolder);
  // A separate index object, local to this tool; the indexer thread held by the application is not
  // involved.
  CEmailIndex index;
  const int32_t result = index.OpenLegacyFile(folder.c_str());
  // OpenLegacyFile answers with a code, not a count: 0 is success and any other value, positive or
  // negative, is a failure.
  return EndTool(result != 0, "the legacy store in " + folder + " did not open (" + std::to_string(result) + ")",
                 "The legacy store in " + folder + " opened");
}

int32_t CArchiveStoreApp::AggregateFilesTool() {
  const CSZList& arguments = GetArguments();
  AggregateOptions options;
  options.dir = ArgumentText(arguments, "-dir", kDefaultTestDataFolder);
  options.output = ArgumentText(arguments, "-output", kDefaultTestSetFolder);
  options.cleanData = HasFlag(arguments, "-cleandata");
  options.encodingFromDir = HasFlag(arguments, "-encodingfromdir");
  options.outputEncoding = ArgumentText(arguments, "-outputencoding", "");
  const int32_t files = AggregateFiles(options);
  return EndTool(files < 0, "the folder " + options.dir + " could not be read",
                 std::to_string(files) + " files of documents written to " + options.output);
}

int32_t CArchiveStoreApp::ExtractLinkUrlsTool() {
  const CSZList& arguments = GetArguments();
  const std::string dir = ArgumentText(arguments, "-dir", kDefaultTestDataFolder);
  const std::string output = ArgumentText(arguments, "-output", kDefaultUrlList);
  const int32_t lines = ExtractLinkUrls(dir.c_str(), output.c_str());
  return EndTool(lines < 0, "the links of " + dir + " could not be written to " + output,
                 std::to_string(lines) + " links appended to " + output);
}

int32_t CArchiveStoreApp::TestClassesTool() { return 1; }

// Handled like every other tool: answering "not handled" would go on to start the service
// after the tests.
int32_t CArchiveStoreApp::TestIndexClassTool() {
  // Only this count decides the exit status. The speed test and the keyword test run even when
  // sample queries failed, and their outcome does not change the status.
  const int32_t failed = CXPathQuery::SelfTest();
  IndexSpeedTest();
  // The e-mail folder is fixed; no argument replaces it.
  const int64_t emails = KeywordIndexSelfTest("./", kKeywordTestEmails);
  return EndTool(failed != 0, std::to_string(failed) + " sample queries of the query parser's self-test did not parse",
                 std::string("Query parser: every sample query parsed; record engine speed test written to ") +
                     kRecordTestLog + "; keyword index: " + std::to_string(emails) + " e-mails indexed");
}

// Collects the options, seeds the generators, opens the two logs and then runs the load test. The
// logs belong to this method and are only lent to TestIndexXml, so they must outlive that call.
int32_t CArchiveStoreApp::TestIndexXmlTool() {
  NetworkShutdown();
  const CSZList& arguments = GetArguments();
  IndexXmlOptions options;
  options.dir = ArgumentText(arguments, "-dir", options.dir.c_str());
  options.src = ArgumentText(arguments, "-src", options.src.c_str());
  options.format = ArgumentText(arguments, "-format", options.format.c_str());
  options.vocabulary = static_cast<int32_t>(ArgumentNumber(arguments, "-vocab", options.vocabulary));
  const char* generate = ArgumentValue(arguments, "-generate");
  // Unlike the flags, -generate needs a value after it. Only its presence matters, not its
  // content: "-generate 0" turns generation on as "-generate 1" does, while an empty value leaves
  // it off.
  options.generate = generate != nullptr && *generate != 0;
  // This flag is written without a leading dash; "extreme" in lower case matches as well.
  options.extreme = HasFlag(arguments, "EXTREME");
  options.programFolder = GetProgramFolder();
  SeedFromClock();
  std::unique_ptr<CLogFile> indexerLog = OpenToolLog(kLoadTestIndexerLog);
  std::unique_ptr<CLogFile> performanceLog = OpenToolLog(kLoadTestPerformanceLog);
  const int64_t records = TestIndexXml(options, indexerLog.get(), performanceLog.get());
  // Both logs are written out before the result is announced, so they can be read as soon as the
  // message appears.
  indexerLog->Flush(true);
  performanceLog->Flush(true);
  return EndTool(records < 0, "refusing to delete the folder " + options.dir + " for the index test",
                 std::to_string(records) + " records indexed in " + options.dir);
}

int32_t CArchiveStoreApp::TestIndexDeleteTool() {
  NetworkShutdown();
  const CSZList& arguments = GetArguments();
  const std::string dir = ArgumentText(arguments, "-dir", kDefaultDeleteFolder);
  // There is no default here: without -ref a null pointer goes on to TestIndexDelete.
  const char* ref = ArgumentValue(arguments, "-ref");
  SeedFromClock();
  std::unique_ptr<CLogFile> indexerLog = OpenToolLog(kLoadTestIndexerLog);
  std::unique_ptr<CLogFile> performanceLog = OpenToolLog(kLoadTestPerformanceLog);
  const int64_t removed = TestIndexDelete(dir.c_str(), ref, GetProgramFolder(), indexerLog.get());
  indexerLog->Flush(true);
  // Removing 0 records still counts as a success; only a negative result is a failure.
  return EndTool(removed < 0, "the index in " + dir + " could not be used for the deletion test",
                 std::to_string(removed) + " records removed from " + dir);
}

int32_t CArchiveStoreApp::TestIndexEmlTool() {
  NetworkShutdown();
  // The temporary index lives until the end of the full statement, so it is destroyed after
  // EndEmailTest has printed the outcome, not before.
  return EndEmailTest(CEmailIndex().TestIndexEml(GetArguments()));
}

int32_t CArchiveStoreApp::TestDeleteEmlTool() {
  NetworkShutdown();
  return EndEmailTest(CEmailIndex().TestDeleteEml(GetArguments()));
}

int32_t CArchiveStoreApp::TestExpireEmlTool() {
  NetworkShutdown();
  return EndEmailTest(CEmailIndex().TestExpireEml(GetArguments()));
}

// Shared ending of the three e-mail tests. Each hands over a count of added e-mails, the deletion
// and expiry tests included; a negative number means that the index did not open, and 0 is a
// success.
int32_t CArchiveStoreApp::EndEmailTest(int64_t added) {
  return EndTool(added < 0, "the test's e-mail index could not be opened", std::to_string(added) + " e-mails added");
}

int32_t CArchiveStoreApp::MeasureSpeedsTool() {
  std::unique_ptr<CLogFile> log = OpenToolLog(kDiskSpeedLog);
  // The parts are joined without a separator, so the program folder must end in a slash:
  // "/srv/app/" gives "/srv/app/temp/".
  const std::string scratch = std::string(GetProgramFolder()) + kScratchFolder;
  const int32_t measured = MeasureDiskSpeeds(scratch.c_str(), kDiskSpeedSeconds, log.get());
  // Here 0 is the failure, in contrast to the counting tools above, where only a negative result
  // is.
  return EndTool(measured == 0, "no scratch file could be made in " + scratch,
                 std::to_string(measured) + " block sizes measured");
}

int32_t CArchiveStoreApp::TextXmlDecodeTool() {
  // Takes nothing from the command line; the folders named in the messages are constants.
  const int32_t files = TestCharsetConversion(false);
  return EndTool(files < 0, std::string("the folder ") + kXmlEncodedFolder + " could not be read",
                 std::to_string(files) + " files converted to UTF-8 in " + kXmlUtf8Folder);
}

int32_t CArchiveStoreApp::TestQueryTool() {
  // Made directly instead of through OpenToolLog: the level is general rather than debug, and the
  // kind mask stays as the constructor leaves it.
  CLogFile log(kTestQueryLog, false, false, false);
  log.level = kLogLevelGeneral;
  const int32_t failed = CXmlDocumentIndex::SelfTestQueries(GetProgramFolder(), kTestQueryGenerated, &log);
  log.Flush(true);
  return EndTool(failed != 0, "the query self-test failed (" + std::to_string(failed) + ")",
                 "The query self-test ran every sample query");
}

int32_t CArchiveStoreApp::TestExpressionsTool() {
  // The same parser test that TestIndexClassTool runs first, here without the speed and keyword
  // tests.
  const int32_t failed = CXPathQuery::SelfTest();
  return EndTool(failed != 0, std::to_string(failed) + " sample queries of the query parser's self-test did not parse",
                 "The query parser's self-test parsed every sample query");
}

// Reports by itself instead of through EndTool, because the outcome also goes to the service log
// and the failure text comes from the index object.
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
    // Still 1, since 0 would tell the caller that the option was not a tool.
    return 1;
  }
  // The default is kept as text so that both cases pass through the same conversion: no -nice
  // gives 50, "-nice 20" gives 20, and a value without a leading number gives 0.
  const int32_t niceMs = static_cast<int32_t>(std::atol(nice != nullptr ? nice : kDefaultRebuildNice));
  // The word "archive" is only the wording of this log line. RebuildFrom receives the source as it
  // was given, null or empty included, and has to settle that case itself.
  GetLog()->Printf(kLogKindMessage, kLogLevelGeneral,
                   "Rebuilding the e-mail index into %s/emlindex from %s/emlindex", target,
                   source != nullptr && *source != 0 ? source : "archive");
  CEmailIndex index;
  const int32_t result = index.RebuildFrom(target, source, niceMs);
  if (result != 0) {
    // The error text is fetched while the index still exists; it is a local object and is gone
    // once the method returns.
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
  // The program ends after the tool, so the log lines are forced out here.
  GetLog()->Flush(true);
  return 1;
}
