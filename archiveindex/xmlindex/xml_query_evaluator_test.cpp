// The XML document index answering queries: a table of conditions (words, phrases, lists,
// strings, number ranges, joins, stop words and unknown words) with the records each
// gives, newest first; paging; scores; the date, size, weight and field sorts; the errors
// of empty and bad queries; the info report's record lists of one term; the reports and
// the query self-test.
#include "archiveindex/xmlindex/xml_query_evaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archiveindex/testing/test_request.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/base/threads/single_lock.h"
#include "shared/email/charsets/charset_xml_byte_tables.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Checks the XML index through real queries on five small documents. The fixture opens an index in
// a scratch folder, adds the documents and commits them; Run then does what one request does: it
// takes the lock, reads the sort value, parses the query, evaluates a page and copies it into an
// Outcome. Tests that need a step in between, such as changing parsed tokens or looking up a bare
// term, drive the evaluator themselves under the same lock. The last test uses no fixture and
// reads the results from the self-test's log file.
constexpr char kName[] = "xmlindexer";
constexpr int64_t kMaxSize = 0x8000000;

// The members become the child elements of one document. Two records share the ext pdf and some
// names repeat subject words, so that conditions on different fields can be told apart.
struct Record {
  const char* sbj;
  const char* name;
  const char* ext;
  int mod;
  int size;
  const char* date;
};

// Record ids 1 to 5, in this order. "report" is in two fields of record 4.
const Record kRecords[] = {
    {"The quarterly budget report", "budget.xls", "xls", 100, 5000, "2024-03-01"},
    {"Holiday photos from the beach", "beach.jpg", "jpg", 200, 300000, "2024-05-01"},
    {"Budget meeting notes", "notes.txt", "txt", 150, 1200, "2024-01-01"},
    {"Report on the budget meeting", "report.pdf", "pdf", 5, 80000, "2024-04-01"},
    {"Beach budget", "sand.png", "pdf", 250, 2048, "2024-02-01"},
};

// The values go in unescaped, so they must not contain characters that are special in XML. Record
// n gets a uid attribute of "u" and n, such as u3 for the third.
std::string Document(const Record& record, int n) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><item uid=\"u" + std::to_string(n) + "\"><sbj>" + record.sbj +
         "</sbj><name>" + record.name + "</name><ext>" + record.ext + "</ext><mod>" + std::to_string(record.mod) +
         "</mod><size>" + std::to_string(record.size) + "</size><date>" + record.date + "</date></item>";
}

// Holds copies of what the batch and the evaluator gave, since both are gone when Run returns.
// After a failed query the lists stay empty and only the result, the error texts and sortPath are
// set.
struct Outcome {
  int32_t result = 0;
  std::vector<uint32_t> records;
  std::vector<int32_t> scores;
  std::vector<std::string> paths;
  CStr errorText;
  CStr position;
  double totalWeight = 0;
  std::string sortPath;
};

class XmlQueryEvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t result = 0;
    // Added ahead of the documents, because the indexer gives a path its type when it first meets
    // it.
    index.GetFieldPatterns().Add("*date*", kFieldTypeDate, 0, 100, false, &result);
    ASSERT_EQ(index.Open(kName, folder.Path().c_str(), kMaxSize), 0);
    int n = 1;
    for (const Record& record : kRecords) {
      int64_t bytes = 0;
      uint64_t id = 0;
      ASSERT_EQ(index.AddDocument(Document(record, n++).c_str(), &bytes, &id), 0);
    }
    index.Commit();
  }

  // The query with the request's sort value (URL-encoded), as the query port runs it.
  Outcome Run(const std::string& query, const std::string& sortValue = "", int32_t start = 0, int32_t length = 100) {
    Outcome outcome;
    // Held until Run returns: the evaluator loads records of the store while it sorts and checks
    // phrases.
    CSingleLock lock(&index.GetIndexLock(), 1);
    CXmlQueryEvaluator evaluator(index);
    TestRequest loaded("/?action=xpath&sort=" + sortValue);
    CHTTPRequest& request = loaded.request;
    int32_t sort = 0;
    int32_t second = -1;
    // EXPECT_EQ takes its arguments by reference, so `sort` is compared after GetSort has written
    // it. The evaluator goes along because GetSort also stores the sort field in it.
    EXPECT_EQ(index.GetSort(request, &sort, &second, &evaluator), sort);
    EXPECT_EQ(second, 0);
    outcome.sortPath.clear();
    for (const std::string& step : evaluator.GetSortPath()) outcome.sortPath += "/" + step;
    outcome.result = index.Query(query.c_str(), &evaluator, start, length, outcome.errorText, outcome.position);
    if (outcome.result != 0) return outcome;
    std::unique_ptr<CResultBatch> batch;
    // Parsing and evaluation are separate steps: Query fills the evaluator, and GetResults makes
    // the page. The last argument asks for each record once.
    evaluator.GetResults(start, length, 0, batch, sort, second, true);
    outcome.totalWeight = evaluator.GetTotalWeight();
    for (int32_t i = 0; i < batch->GetFilled(); i++) {
      outcome.records.push_back(batch->GetItem(i)->recordLow);
      outcome.scores.push_back(batch->GetItem(i)->score);
      const char* path = evaluator.GetResultPath(*batch->GetItem(i));
      outcome.paths.emplace_back(path != nullptr ? path : "<null>");
    }
    return outcome;
  }

  // Declared before the index, so the folder is still there while the index is being destroyed.
  ScopedTestFolder folder;
  CXmlDocumentIndex index;
};

TEST_F(XmlQueryEvaluatorTest, ConditionsGiveTheirRecordsNewestFirst) {
  struct Case {
    const char* query;
    std::vector<uint32_t> records;
  };
  // The expected lists follow from kRecords. For example, ext=pdf holds for 4 and 5 and
  // mod=200-300 for 2 and 5, so xor leaves 4 and 2; mod=100-200 includes both ends and gives 3, 2
  // and 1.
  const Case cases[] = {
      {"/item[sbj ftcontains \"budget\"]", {5, 4, 3, 1}},
      {"/item[sbj ftcontains \"BUDGET\"]", {5, 4, 3, 1}},
      // A phrase: both words, and the words side by side in the stored document.
      {"/item[sbj ftcontains \"budget meeting\"]", {4, 3}},
      {"/item[sbj ftcontains \"meeting budget\"]", {}},
      // A phrase whose last word is a stop word is looked for in the candidate's text.
      {"/item[sbj ftcontains \"report on\"]", {4}},
      {"/item[sbj ftcontains \"budget the\"]", {}},
      // The braced phrase ends in a blank: it needs a word boundary after its last word.
      {"/item[sbj ftcontains {budget meeting} phrase]", {3}},
      {"/item[sbj ftcontains {budget} phrase]", {4, 3, 1}},
      {"/item[sbj ftcontains {budget, beach} all]", {5}},
      {"/item[sbj ftcontains {budget, beach} any]", {5, 4, 3, 2, 1}},
      {"/item[sbj ftcontains {\"budget report\", beach} any word]", {5, 4, 3, 2, 1}},
      {"/item[sbj ftcontains {\"budget report\", beach} any]", {5, 2, 1}},
      {"/item[sbj ftcontains {\"quarterly report\", budget} all word]", {1}},
      {"/item[sbj ftcontains \"budget\" && \"meeting\"]", {4, 3}},
      {"/item[sbj ftcontains \"beach\" || \"notes\"]", {5, 3, 2}},
      {"/item[sbj ftcontains \"budget\" ^^ \"beach\"]", {4, 3, 2, 1}},
      // A word of one field does not answer for another.
      {"/item[name ftcontains \"budget\"]", {1}},
      {"/item[name ftcontains \"report\"]", {4}},
      {"/item[sbj ftcontains \"report\" and name ftcontains \"report\"]", {4}},
      // Strings: whole values, without case.
      {"/item[ext=pdf]", {5, 4}},
      {"/item[ext=PDF]", {5, 4}},
      {"/item[@uid=u3]", {3}},
      {"/item[ext!=pdf and sbj ftcontains \"budget\"]", {3, 1}},
      // A value that is not stored matches nothing, also with !=.
      {"/item[ext!=doc and sbj ftcontains \"budget\"]", {}},
      {"/item[ext=doc]", {}},
      // Numbers and lengths: one value, ranges, a leading minus read as -n to n.
      {"/item[mod=150]", {3}},
      {"/item[mod=100-200]", {3, 2, 1}},
      {"/item[mod=-5]", {4}},
      {"/item[mod=300-400]", {}},
      {"/item[size=2000-6000]", {5, 1}},
      {"/item[mod=100-150 or size=70000-90000]", {4, 3, 1}},
      {"/item[mod=100-150 and size=1000-3000]", {3}},
      {"/item[not ext=pdf and mod=0-1000]", {3, 2, 1}},
      {"/item[ext=pdf xor mod=200-300]", {4, 2}},
      {"/item[(ext=pdf or ext=jpg) and not mod=200]", {5, 4}},
      // A stop word is true and a word that is not indexed is false.
      {"/item[sbj ftcontains \"the\" and ext=pdf]", {5, 4}},
      {"/item[sbj ftcontains \"zzzunknown\" or ext=jpg]", {2}},
      {"/item[sbj ftcontains \"zzzunknown\" and ext=jpg]", {}},
      // Two groups: a record matching either.
      {"/item[ext=xls] | /item[ext=jpg]", {2, 1}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Run(c.query);
    EXPECT_EQ(outcome.result, 0) << c.query << ": " << outcome.errorText.GetTextOrEmpty();
    EXPECT_EQ(outcome.records, c.records) << c.query;
  }
}

TEST_F(XmlQueryEvaluatorTest, PagesScoresAndGroupPaths) {
  // The word matches 5, 4, 3 and 1; start counts from 0, so a page of two from 1 is 4 and 3.
  EXPECT_EQ(Run("/item[sbj ftcontains \"budget\"]", "", 1, 2).records, (std::vector<uint32_t>{4, 3}));
  EXPECT_EQ(Run("/item[sbj ftcontains \"budget\"]", "", 3, 10).records, (std::vector<uint32_t>{1}));
  // With a single word the scores tie, so the weight order falls back to the higher record and the
  // page is the same.
  EXPECT_EQ(Run("/item[sbj ftcontains \"budget\"]", "weight", 1, 2).records, (std::vector<uint32_t>{4, 3}));

  // A quoted single word only filters: 1 x 100 / total weight, at least 1.
  const Outcome quoted = Run("/item[sbj ftcontains \"beach\"]");
  ASSERT_EQ(quoted.records, (std::vector<uint32_t>{5, 2}));
  ASSERT_GT(quoted.totalWeight, 0);
  const int32_t expected = std::max(1, static_cast<int32_t>(100 / quoted.totalWeight));
  EXPECT_EQ(quoted.scores, (std::vector<int32_t>{expected, expected}));

  // Weight: the rarer word weighs more; equal scores by higher record first.
  const Outcome weighted = Run("/item[sbj ftcontains {budget, beach} any]", "weight");
  // Beach is in two records and budget in four. Record 5 has both and comes first with 100, then
  // record 2 with beach alone, then the three with budget alone.
  EXPECT_EQ(weighted.records, (std::vector<uint32_t>{5, 2, 4, 3, 1}));
  EXPECT_EQ(weighted.scores[0], 100);
  EXPECT_GT(weighted.scores[1], weighted.scores[2]);
  EXPECT_EQ(weighted.scores[2], weighted.scores[4]);
  // The minus turns the scores round but not the ties: 4, 3, 1 still run from the higher record
  // down.
  EXPECT_EQ(Run("/item[sbj ftcontains {budget, beach} any]", "-weight").records,
            (std::vector<uint32_t>{4, 3, 1, 2, 5}));

  const Outcome grouped = Run("/item[ext=xls]/name | /item[ext=jpg]/sbj");
  // A hit has the path of the group it matched: record 2 comes first through the jpg group, record
  // 1 second through the xls group.
  EXPECT_EQ(grouped.paths, (std::vector<std::string>{"/item/sbj", "/item/name"}));
}

// The kinds no parser writes yet weigh 1 each: 'P' is the phrase check without case
// folding; 'D' (as 'K', 'S', 'V') tests the posting of its cursor like a term.
TEST_F(XmlQueryEvaluatorTest, ACaseSensitivePhraseMatchesItsBytesOnly) {
  struct Case {
    char kind;
    std::vector<uint32_t> records;
  };
  // Record 3 reads "Budget meeting", so the search that respects case leaves only record 4.
  for (const Case& c : {Case{'p', {4, 3}}, Case{'P', {4}}, Case{'D', {4, 3}}}) {
    CSingleLock lock(&index.GetIndexLock(), 1);
    CXmlQueryEvaluator evaluator(index);
    CStr error;
    CStr position;
    ASSERT_EQ(index.Query("/item[sbj ftcontains \"budget meeting\"]", &evaluator, 0, 10, error, position), 0);
    // The tokens are changed between Query, which parses, and GetResults, which evaluates them;
    // the parser itself gives 'p' for this quoted phrase.
    for (CXPathToken& token : evaluator.GetGroups()[0]->tokens) {
      if (token.kind == 'p') token.kind = c.kind;
    }
    std::unique_ptr<CResultBatch> batch;
    evaluator.GetResults(0, 10, 0, batch, 0, 0, true);
    std::vector<uint32_t> records;
    for (int32_t i = 0; i < batch->GetFilled(); i++) records.push_back(batch->GetItem(i)->recordLow);
    EXPECT_EQ(records, c.records) << c.kind;
    // Two terms (their cursors' weights) and the phrase token, whatever its kind.
    const double terms = evaluator.CursorWeight(evaluator.CursorAt(0)) + evaluator.CursorWeight(evaluator.CursorAt(1));
    EXPECT_DOUBLE_EQ(evaluator.GetTotalWeight(), terms + 1) << c.kind;
  }
}

TEST_F(XmlQueryEvaluatorTest, SortsByDateSizeAndField) {
  const std::string all = "/item[mod=0-1000]";
  // Dates: 2024-05 (2), 04 (4), 03 (1), 02 (5), 01 (3).
  EXPECT_EQ(Run(all, "date").records, (std::vector<uint32_t>{2, 4, 1, 5, 3}));
  EXPECT_EQ(Run(all, "-date").records, (std::vector<uint32_t>{3, 5, 1, 4, 2}));
  EXPECT_EQ(Run(all, "date", 1, 2).records, (std::vector<uint32_t>{4, 1}));

  // The size sort uses the record's own size, that of the document text, and not the size element;
  // the expected order is therefore read from the store.
  std::vector<std::pair<int32_t, uint32_t>> sizes;
  {
    // In a block of its own, so the lock is free again before Run takes it.
    CSingleLock lock(&index.GetIndexLock(), 1);
    for (uint32_t id = 1; id <= 5; id++) sizes.emplace_back(index.GetRecord(id)->size, id);
  }
  std::sort(sizes.begin(), sizes.end(), [](auto a, auto b) { return a.first != b.first ? a.first > b.first : a.second > b.second; });
  std::vector<uint32_t> bySize;
  for (auto [size, id] : sizes) bySize.push_back(id);
  EXPECT_EQ(Run(all, "size").records, bySize);
  // The ties stay with the higher record when the sizes are turned round.
  std::sort(sizes.begin(), sizes.end(), [](auto a, auto b) { return a.first != b.first ? a.first < b.first : a.second > b.second; });
  bySize.clear();
  for (auto [size, id] : sizes) bySize.push_back(id);
  EXPECT_EQ(Run(all, "-length").records, bySize);

  // Text fields byte by byte ("Beach..." < "Budget..." < "Holiday..." < "Report..." < "The...").
  EXPECT_EQ(Run(all, "field/item/sbj").records, (std::vector<uint32_t>{1, 4, 2, 3, 5}));
  EXPECT_EQ(Run(all, "-field/item/sbj").records, (std::vector<uint32_t>{5, 3, 2, 4, 1}));
  // Number fields as numbers: 250, 200, 150, 100, 5.
  EXPECT_EQ(Run(all, "field/item/mod%2Cweight").records, (std::vector<uint32_t>{5, 2, 3, 1, 4}));
  // As text "5" would rank above "250"; as numbers, record 5 with 250 and record 2 with 200 lead.
  EXPECT_EQ(Run(all, "field/item/mod", 0, 2).records, (std::vector<uint32_t>{5, 2}));
  // An attribute field sorts by its value; no field leaves every key empty.
  EXPECT_EQ(Run(all, "field/item/@uid").records, (std::vector<uint32_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(Run(all, "-field/item/@uid").records, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  // No document has this field, so the keys tie and the higher record comes first.
  EXPECT_EQ(Run(all, "field/item/none").records, (std::vector<uint32_t>{5, 4, 3, 2, 1}));
}

TEST_F(XmlQueryEvaluatorTest, SortValuesNameAFieldUpToAComma) {
  struct Case {
    const char* sort;
    int32_t code;
    const char* path;  // the evaluator's sort field, "" for none
  };
  // The code and the path are separate answers: an unknown field still gives the field code but
  // leaves the path empty. The word field is matched with its case, so "Field" gives 0.
  const Case cases[] = {
      {"field/item/sbj", kSortCodeField, "/item/sbj"},
      {"-field/item/sbj", -kSortCodeField, "/item/sbj"},
      {"field/item/mod,weight", kSortCodeField, "/item/mod"},
      {"field/item/absent", kSortCodeField, ""},
      {"weight", kSortCodeWeight, ""},
      {"-date", -kSortCodeDate, ""},
      {"size", kSortCodeSize, ""},
      {"Field/item/sbj", 0, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index.ParseSortKey(c.sort), c.code) << c.sort;
    std::string encoded = c.sort;
    // The comma is encoded for the request line, while ParseSortKey above takes it plain. The loop
    // ends because "%2C" holds no comma.
    for (size_t at = encoded.find(','); at != std::string::npos; at = encoded.find(',')) encoded.replace(at, 1, "%2C");
    EXPECT_EQ(Run("/item[ext=pdf]", encoded).sortPath, c.path) << c.sort;
  }
}

TEST_F(XmlQueryEvaluatorTest, EmptyAndBadQueriesAnswerTheirCodes) {
  EXPECT_EQ(Run("").result, kQueryEmpty);
  // The operand is neither quoted nor braced. The reported position 21 counts from 0 and is the b
  // of budget.
  const Outcome bad = Run("/item[sbj ftcontains budget]");
  EXPECT_EQ(bad.result, kQueryParseError);
  EXPECT_STREQ(bad.errorText.GetTextOrEmpty(), "Missing operand");
  EXPECT_STREQ(bad.position.GetTextOrEmpty(), "Position [21]:/item[sbj ftcontains budget]");
  // No stored document has an element of this name, so it is not a field; the check looks for only
  // part of the message.
  const Outcome unknown = Run("/item[nothing=1]");
  EXPECT_EQ(unknown.result, kQueryParseError);
  EXPECT_NE(std::string(unknown.errorText.GetTextOrEmpty()).find("Unknown node"), std::string::npos);
}

TEST_F(XmlQueryEvaluatorTest, ATermsRecordsComeOnceEachNewestFirst) {
  // Records 6 and 7 hold "zebra", 7 in two fields.
  for (const char* text : {"<item><sbj>zebra stripes</sbj></item>", "<item><sbj>zebra</sbj><name>zebra</name></item>"}) {
    int64_t bytes = 0;
    uint64_t id = 0;
    ASSERT_EQ(index.AddDocument(text, &bytes, &id), 0);
  }
  index.Commit();
  struct Case {
    int32_t start;
    int32_t sort;
    bool dedup;
    std::vector<uint32_t> records;
  };
  // The word has three postings: 6 in sbj, 7 in sbj and 7 in name. With dedup they give 7 and 6,
  // and start skips whole records; without it 7 comes twice.
  const Case cases[] = {
      {0, kSortCodeWeight, true, {7, 6}},
      {0, 0, true, {7, 6}},
      {1, 0, true, {6}},
      {0, 0, false, {7, 7, 6}},
  };
  for (const Case& c : cases) {
    CSingleLock lock(&index.GetIndexLock(), 1);
    // The base evaluator is enough, since no sort by document data is asked for. LookupTerm takes
    // the place of a parsed query, so there is no group to give a result path.
    CFullTextQueryEvaluator evaluator(index);
    ASSERT_EQ(index.LookupTerm(0, "zebra", &evaluator), 0);
    std::unique_ptr<CResultBatch> batch;
    ASSERT_EQ(evaluator.GetResults(c.start, 100, 0, batch, c.sort, 0, c.dedup), 0);
    std::vector<uint32_t> records;
    for (int32_t i = 0; i < batch->GetFilled(); i++) {
      records.push_back(batch->GetItem(i)->recordLow);
      EXPECT_EQ(batch->GetItem(i)->score, 100);
      EXPECT_EQ(evaluator.GetResultPath(*batch->GetItem(i)), nullptr);
    }
    EXPECT_EQ(records, c.records) << c.start << " " << c.sort << " " << c.dedup;
  }
}

TEST_F(XmlQueryEvaluatorTest, InfoAndStatisticsDescribeTheIndex) {
  CStr info;
  ASSERT_EQ(index.GetInfoXml(0x1 | 0x8 | 0x10 | 0x400, info), 0);
  const std::string text = info.GetTextOrEmpty();
  EXPECT_EQ(text.rfind("<info index=\"xml\">\r\n<records count=\"5\" size=\"", 0), 0u) << text;
  EXPECT_NE(text.find(">\r\n</records>\r\n<keywords count=\""), std::string::npos) << text;
  // occ counts postings and links lists records: budget is in four subjects and in the name of
  // record 1, so there are 5 occurrences but four links.
  EXPECT_NE(text.find("<word value=\"budget\" occ=\"5\" links=\"5,4,3,1,\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<word value=\"beach\" occ=\"3\" links=\"5,2,\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<diskusage space=\""), std::string::npos);
  EXPECT_NE(text.find(" days=\"1\" indexdaysleft=\""), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 9), "</info>\r\n");

  // With no flags the word lists are left out but the record count stays.
  ASSERT_EQ(index.GetInfoXml(0, info), 0);
  EXPECT_EQ(std::string(info.GetTextOrEmpty()).find("<word"), std::string::npos);
  EXPECT_NE(std::string(info.GetTextOrEmpty()).find("<records count=\"5\" size=\""), std::string::npos);

  // The days value expected below is the span from 2024-01-01 to 2024-05-01: 31 + 29 + 31 + 30 =
  // 121, in a leap year.
  CStr statistics;
  int64_t freeSpace = -1;
  ASSERT_EQ(index.GetStatisticsXml(statistics, &freeSpace), 0);
  EXPECT_GT(freeSpace, 0);
  const std::string stats = statistics.GetTextOrEmpty();
  std::vector<std::string> names;
  for (size_t at = stats.find("name=\""); at != std::string::npos; at = stats.find("name=\"", at + 1)) {
    names.push_back(stats.substr(at + 6, stats.find('"', at + 6) - at - 6));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"records", "xmlsize", "keywords", "diskspace", "diskdata", "diskindex",
                                             "diskemailleft", "diskdaysleft", "diskindexdaysleft", "days",
                                             "diskmonthsleft", "diskyearsleft"}));
  EXPECT_NE(stats.find("<stat name=\"records\" value=\"5\"/>"), std::string::npos);
  // The dates of the documents span 2024-01 to 2024-05.
  EXPECT_NE(stats.find("<stat name=\"days\" value=\"121\"/>"), std::string::npos) << stats;

  // This index is not opened, so its statistics are refused with -1.
  CXmlDocumentIndex closed;
  EXPECT_EQ(closed.GetStatisticsXml(statistics, &freeSpace), -1);
}

TEST(XmlQuerySelfTest, SampleQueriesRunAndTheStormIsTimed) {
  RegisterCharsetXmlByteTables();
  ScopedTestFolder folder;
  // The log's name goes in without an extension; the file read below is querytest.log.
  CLogFile log((folder.Path() + "querytest").c_str(), true, false, false);
  EXPECT_EQ(CXmlDocumentIndex::SelfTestQueries(folder.Path().c_str(), 3, &log), 0);
  // The log is written out before it is read back, or the searches below could miss lines.
  log.Flush(true);
  std::string text;
  {
    FILE* file = std::fopen((folder.Path() + "querytest.log").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  EXPECT_NE(text.find("Query /documents/document/item/[link=linkstring1]/title: 1 results: 1"), std::string::npos)
      << text;
  // The third document was added ten times: records 3 to 12.
  EXPECT_NE(text.find("[source ftcontains \"source\" && \"three\"]: 10 results: 12 11 10 9 8 7 6 5 4 3"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[contents ftcontains {red car} phrase]: 2 results: 13 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Querys/sec "), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "testindexquery/index"));
  // Clears the table source, so that it does not stay set for later tests in the same process.
  SetXmlByteTableSource(nullptr);
}

}  // namespace
