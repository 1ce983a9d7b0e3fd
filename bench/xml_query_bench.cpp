// XML queries of kovra's XML document index on the SpamAssassin public corpus
// (bench/spam_assassin_corpus.h) as XML records (four decoded fields and the body's size
// in bytes, bench/email_index_peers.py xml-records), in one run beside Xapian (English
// stemmer, positions, the size as a value) and SQLite FTS5 ("porter unicode61", the size
// in an indexed column) answering the same queries over the same bodies: p50 and p99 in
// ms of one word, two words all, two words any, a phrase, a size range and a word with a
// size range, the first 25 results newest first; in process at 1x and 10x the corpus
// (the records added that many times), and through kovra's query port at 1x (each
// request with refresh=true, so that the cache answers none). Then the query self-test
// (kovra -testquery) and its "Querys/sec". The goal: p99 below 1 ms at 1x in process for
// one and two words.
//
// A missing corpus or peer, or a side that fails, ends the run with status 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "archiveindex/xmlindex/xml_query_evaluator.h"
#include "bench/spam_assassin_corpus.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/threads/single_lock.h"
#include "shared/email/charsets/charset_xml_byte_tables.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kPython[] = "/usr/bin/python3";
// An upper bound: each step of MakeQueries uses two distinct words, so 20 queries of a kind need
// at least 40 plain words in the corpus.
constexpr int kQueriesPerKind = 20;
// Rounds that count for each query, after one that does not: 20 queries of a kind give 400
// samples. The peer script gets the same number.
constexpr int kRounds = 20;
// The request in RunThroughPort spells this value out as batchlength=25, so the two must change
// together.
constexpr int kPage = 25;
// The column order of PrintRow. Each name must match the kind string that MakeQueries gives its
// queries, or the column shows only a dash.
constexpr const char* kKinds[] = {"one", "all", "any", "phrase", "size", "combined"};
constexpr int kSizeFrom = 2000;
constexpr int kSizeTo = 4000;
constexpr int kCombinedTo = 20000;

// One query in two notations, so that kovra and the peers answer the same question.
struct BenchQuery {
  std::string kind;
  std::vector<std::string> words;
  std::string xpath;  // in kovra's language
  // Kind, words and size range separated by tabs. An unused part stays empty but keeps its tab, as
  // in "size", tab, tab, "2000-4000".
  std::string peer;   // the peer script's line
};

using Timings = std::map<std::string, std::vector<double>>;
using Percentiles = std::map<std::string, std::pair<double, double>>;  // kind -> p50, p99 in ms

std::string PeerScript() { return std::string(QZV_BENCH_SOURCE_DIR) + "/email_index_peers.py"; }

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Words and adjacent word pairs of the records' bodies, drawn with a fixed seed.
std::vector<BenchQuery> MakeQueries(const std::string& recordFolder) {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> pairs;
  // Keeps a word from entering the list twice, so the two words of one query always differ. Pairs
  // are not filtered this way and may repeat.
  std::set<std::string> seen;
  // std::regex recurses per character: bodies are scanned by hand.
  for (const auto& entry : fs::directory_iterator(recordFolder)) {
    const std::string text = ReadTestFile(entry.path().string());
    for (size_t open = text.find("<body>"); open != std::string::npos; open = text.find("<body>", open + 1)) {
      const size_t close = text.find("</body>", open);
      if (close == std::string::npos) break;
      const std::string content = text.substr(open + 6, close - open - 6);
      std::string previous;
      for (size_t at = 0; at < content.size();) {
        if (!std::isalpha(static_cast<unsigned char>(content[at]))) {
          // A space leaves the previous word standing, while any other non-letter breaks the
          // adjacency: "send money" can become a phrase, "send, money" cannot.
          if (content[at] != ' ') previous.clear();
          at++;
          continue;
        }
        size_t end = at;
        while (end < content.size() && std::isalpha(static_cast<unsigned char>(content[end]))) end++;
        const std::string found = content.substr(at, end - at);
        // Only 4 to 12 lower-case ASCII letters pass, so a word can go unescaped into the quoted
        // and braced query forms and into the tab-separated peer line.
        const bool plain = found.size() >= 4 && found.size() <= 12 &&
                           std::all_of(found.begin(), found.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (plain && seen.insert(found).second) words.push_back(found);
        // Both words must be plain and the second must follow a space. In "the quick brown fox"
        // only "quick brown" is taken, because "the" and "fox" are too short.
        if (plain && !previous.empty() && at > 0 && content[at - 1] == ' ') pairs.emplace_back(previous, found);
        // A word that is not plain also ends the chain, so no pair can reach across it and name a
        // phrase that is not in the text.
        previous = plain ? found : "";
        at = end;
      }
    }
  }
  // One generator serves both shuffles in turn, so the order of the pairs depends on the number of
  // words as well as on the seed.
  std::mt19937 random(125);
  std::shuffle(words.begin(), words.end(), random);
  std::shuffle(pairs.begin(), pairs.end(), random);
  std::vector<BenchQuery> queries;
  const std::string size = std::to_string(kSizeFrom) + "-" + std::to_string(kSizeTo);
  const std::string wide = "1000-" + std::to_string(kCombinedTo);
  // Step i takes words 2i and 2i+1, so step 3 uses words 6 and 7 and no word serves two steps. The
  // loop ends early when the words run out.
  for (int i = 0; i < kQueriesPerKind && static_cast<size_t>(2 * i + 1) < words.size(); i++) {
    const std::string& a = words[static_cast<size_t>(2 * i)];
    const std::string& b = words[static_cast<size_t>(2 * i + 1)];
    queries.push_back({"one", {a}, "/item[body ftcontains \"" + a + "\"]", "one\t" + a + "\t"});
    queries.push_back({"all", {a, b}, "/item[body ftcontains {" + a + ", " + b + "} all]", "all\t" + a + " " + b + "\t"});
    queries.push_back({"any", {a, b}, "/item[body ftcontains {" + a + ", " + b + "} any]", "any\t" + a + " " + b + "\t"});
    // No word enters this query, so its text is the same at every step. Adding it each time gives
    // the kind as many samples as the others.
    queries.push_back({"size", {}, "/item[@size=" + size + "]", "size\t\t" + size});
    queries.push_back({"combined", {a}, "/item[body ftcontains \"" + a + "\" and @size=" + wide + "]",
                       "combined\t" + a + "\t" + wide});
    // There can be fewer pairs than steps; then the phrase kind gets fewer queries, or none, and
    // the other kinds are unaffected.
    if (static_cast<size_t>(i) < pairs.size()) {
      const auto& [first, second] = pairs[static_cast<size_t>(i)];
      queries.push_back({"phrase", {first, second}, "/item[body ftcontains \"" + first + " " + second + "\"]",
                         "phrase\t" + first + " " + second + "\t"});
    }
  }
  return queries;
}

Percentiles PercentilesOf(const Timings& timings) {
  Percentiles out;
  // The binding copies each entry, which lets the values be sorted although the timings are const.
  for (auto [kind, values] : timings) {
    if (values.empty()) continue;
    std::sort(values.begin(), values.end());
    // Positions in the sorted samples, without interpolation: of 400 values p50 is the one at
    // index 200 and p99 the one at index 396.
    out[kind] = {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
  }
  return out;
}

void PrintRow(const char* side, const Percentiles& figures) {
  std::printf("  %-11s", side);
  // Walks kKinds and not the map, whose alphabetical order would differ, so the columns of all
  // sides line up.
  for (const char* kind : kKinds) {
    auto found = figures.find(kind);
    if (found == figures.end()) {
      std::printf("  %8s -", kind);
    } else {
      std::printf("  %8s %.3f/%.3f", kind, found->second.first, found->second.second);
    }
  }
  std::printf("   (ms p50/p99)\n");
}

// Runs each query through the callable and collects its times by kind. The callable returns false
// on failure, and then all timings are dropped: an empty result is how callers recognise a failed
// side.
template <typename RunOne>
Timings TimeQueries(const std::vector<BenchQuery>& queries, RunOne&& run) {
  Timings timings;
  for (const BenchQuery& query : queries) {
    // Round 0 is run but not recorded, so the first, cold answer to a query stays out of the
    // percentiles. That makes 21 runs for 20 samples.
    for (int round = 0; round <= kRounds; round++) {
      const Clock::time_point start = Clock::now();
      if (!run(query)) return {};
      const double ms = MsSince(start);
      if (round > 0) timings[query.kind].push_back(ms);
    }
  }
  return timings;
}

Timings RunInProcess(const std::vector<fs::path>& files, int copies, const std::vector<BenchQuery>& queries,
                     const std::string& folder) {
  CXmlDocumentIndex index;
  int32_t result = 0;
  // The same pattern as field0 in the settings of RunThroughPort, so that both ways of asking
  // search the body element.
  index.GetFieldPatterns().Add("*body*", kFieldTypeText, 0, 100, false, &result);
  if (index.Open("xmlindexer", folder.c_str(), 0x8000000) != 0) {
    std::printf("the XML index could not be opened in %s\n", folder.c_str());
    return {};
  }
  for (int copy = 0; copy < copies; copy++) {
    for (const fs::path& file : files) {
      int64_t bytes = 0;
      int32_t documents = 0;
      if (index.AddFile(file.c_str(), &bytes, &documents) != 0) {
        std::printf("kovra did not take %s: %s\n", file.c_str(), index.GetLastErrorText());
        return {};
      }
    }
  }
  // Adding and committing end before the first query, so the timings hold no indexing work.
  index.Commit();
  return TimeQueries(queries, [&](const BenchQuery& query) {
    // Declared first and so released last: the lock covers the query and the fetching of its
    // results. Taking it is part of the measured time.
    CSingleLock lock(&index.GetIndexLock(), 1);
    CXmlQueryEvaluator evaluator(index);
    CStr error;
    CStr position;
    if (index.Query(query.xpath.c_str(), &evaluator, 0, kPage, error, position) != 0) {
      std::printf("%s: %s\n", query.xpath.c_str(), error.GetTextOrEmpty());
      return false;
    }
    // The batch is built and freed inside the timed call, so the figure covers the delivery of the
    // first page and not just the evaluation.
    std::unique_ptr<CResultBatch> batch;
    evaluator.GetResults(0, kPage, 0, batch, 0, 0, true);
    return true;
  });
}

// Every byte but letters and digits as %XX, as the mail server sends a condition.
std::string UrlEncoded(const std::string& text) {
  CStr encoded(text.c_str());
  encoded.UrlEncode();
  return encoded.GetTextOrEmpty();
}

// One request on a fresh loopback connection; the reply read to its end.
bool Get(int port, const std::string& target, std::string& reply) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Every later step depends on ok, so a failure skips the rest but still reaches close and the
  // socket is not leaked.
  bool ok = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Connection: close lets the end of the stream mark the end of the reply, so no length has to be
  // parsed.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ok = ok && send(socket, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  reply.clear();
  char buffer[65536];
  for (ssize_t n; ok && (n = recv(socket, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  close(socket);
  // A 200 alone is not enough: the body must also report success, or a quickly refused query would
  // count as a fast answer.
  return ok && reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("status=\"success\"") != std::string::npos;
}

Timings RunThroughPort(const std::vector<fs::path>& files, const std::vector<BenchQuery>& queries) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  if (!program.IsReady()) return {};
  WriteTestFile(program.Path(program.Name() + ".cfg"),
                program.AdminSettings() +
                    "[Indexer]\r\ndir=./archive/\r\nhotfolder=./hot/\r\nnicejob=0\r\n[EmlIndex]\r\nenable=yes\r\n"
                    "[XmlIndex]\r\nenable=yes\r\nfield0=*body*\r\nfield0type=1\r\n");
  fs::create_directories(program.Path("hot"));
  if (program.Start() <= 0 || !program.WaitForLog("Starting...", 60000)) return {};
  for (const fs::path& file : files) fs::copy_file(file, program.Path("hot/" + file.filename().string()));
  const std::string done = program.Path("archive/joblistdone.xml");
  const Clock::time_point start = Clock::now();
  size_t finished = 0;
  while (MsSince(start) < 1800000) {
    const std::string list = ReadTestFile(done);
    // The whole list is read and counted afresh on each pass, hence the reset of the counter.
    finished = 0;
    for (size_t at = list.find("status=\"SUCCESS\""); at != std::string::npos; at = list.find("status=\"SUCCESS\"", at + 1)) {
      finished++;
    }
    std::error_code error;
    // Both signs are needed: all files listed as done and the queue folder empty. If the folder
    // cannot be read, is_empty returns false and the wait goes on, for at most 30 minutes.
    if (finished == files.size() && fs::is_empty(program.Path("archive/indexqueue"), error)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (finished != files.size()) return {};
  std::string reply;
  Timings timings = TimeQueries(queries, [&](const BenchQuery& query) {
    // Each sample includes connecting, sending and reading the full reply, so these figures lie
    // above the in-process ones by more than the query work.
    return Get(program.QueryPort(),
               "/?action=xpath&flags=255&index=xml&fmt=xpath&batchlength=25&refresh=true&path=" +
                   UrlEncoded(query.xpath),
               reply);
  });
  program.Signal(SIGTERM);
  ChildExit exit;
  program.WaitForExit(&exit, 600000);
  return timings;
}

Percentiles RunPeer(const std::string& engine, const std::string& listFile, int copies, const std::string& database,
                const std::string& queryFile) {
  const ProgramRun run = RunProgram({kPython, PeerScript(), "fields-query", engine, listFile, std::to_string(copies),
                                     database, queryFile, std::to_string(kRounds)},
                                    3600000);
  Percentiles figures;
  // The script prints a kind, its p50 and its p99 per query kind. Reading stops at the first item
  // that does not fit, and no triple at all means failure.
  std::istringstream in(run.output);
  std::string kind;
  double p50 = 0;
  double p99 = 0;
  while (in >> kind >> p50 >> p99) figures[kind] = {p50, p99};
  if (figures.empty()) std::printf("%s: %s\n", engine.c_str(), run.errors.c_str());
  return figures;
}

}  // namespace

int main() {
  // Line buffering shows each row as it is finished, even when the output goes to a pipe or a
  // file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  RegisterCharsetXmlByteTables();
  const std::vector<fs::path> messages = SpamAssassinMessageFiles();
  if (messages.empty()) {
    std::printf("the SpamAssassin corpus is not available (npm missing?)\n");
    return 1;
  }
  ScopedTestFolder work;
  std::string listing;
  for (const fs::path& file : messages) listing += file.string() + "\n";
  WriteTestFile(work.Join("files.txt"), listing);
  fs::create_directories(work.Join("records"));
  const ProgramRun made =
      RunProgram({kPython, PeerScript(), "xml-records", work.Join("files.txt"), work.Join("records")}, 3600000);
  if (made.exitCode != 0) {
    std::printf("xml-records: %s\n", made.errors.c_str());
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(work.Join("records"))) files.push_back(entry.path());
  // Directory order is unspecified; sorting fixes the order in which the records are added, on
  // which "newest first" may depend.
  std::sort(files.begin(), files.end());
  const std::vector<BenchQuery> queries = MakeQueries(work.Join("records"));
  std::string peerQueries;
  for (const BenchQuery& query : queries) peerQueries += query.peer + "\n";
  WriteTestFile(work.Join("queries.txt"), peerQueries);
  std::printf("XML queries: %zu records, %zu queries x %d rounds, first %d results\n", messages.size(), queries.size(),
              kRounds, kPage);

  bool ok = true;
  for (int copies : {1, 10}) {
    std::printf("%dx the corpus\n", copies);
    // Each size has its own folder, so the 10x index does not start with the records of the 1x
    // run.
    const Percentiles ours =
        PercentilesOf(RunInProcess(files, copies, queries, work.Join("kovra" + std::to_string(copies))));
    PrintRow("kovra", ours);
    const Percentiles xapian = RunPeer("xapian", work.Join("files.txt"), copies,
                                       work.Join("xapian" + std::to_string(copies)), work.Join("queries.txt"));
    PrintRow("xapian", xapian);
    const Percentiles fts5 = RunPeer("fts5", work.Join("files.txt"), copies,
                                     work.Join("fts5-" + std::to_string(copies) + ".db"), work.Join("queries.txt"));
    PrintRow("fts5", fts5);
    // A failed side is remembered but does not stop the run, so the remaining sides still print
    // their rows.
    ok = ok && !ours.empty() && !xapian.empty() && !fts5.empty();
    if (copies == 1 && !ours.empty()) {
      // The lookups with at() cannot throw here: these three kinds are made together at every
      // step, and a result that is not empty holds all queries. A missed goal is printed but
      // leaves the exit status alone.
      const bool goal = ours.at("one").second < 1 && ours.at("all").second < 1 && ours.at("any").second < 1;
      std::printf("  goal (p99 below 1 ms for one and two words): %s\n", goal ? "met" : "NOT met");
    }
  }
  std::printf("through the query port, 1x\n");
  const Percentiles port = PercentilesOf(RunThroughPort(files, queries));
  PrintRow("kovra port", port);
  ok = ok && !port.empty();

  ProgramUnderTest storm(QZV_KOVRA_PATH, kArchiveIndexProductName);
  if (storm.IsReady() && storm.RunToEnd(3600000, {"-testquery"}).code == 0) {
    const std::string log = ReadTestFile(storm.Path("logs/querytest.log"));
    // Searches from the end, so the last such line of the log is the one printed, cut at its
    // carriage return.
    const size_t at = log.rfind("Querys/sec ");
    std::printf("query self-test: %s\n", at != std::string::npos ? log.substr(at, log.find('\r', at) - at).c_str()
                                                                 : "no Querys/sec line");
    ok = ok && at != std::string::npos;
  } else {
    std::printf("query self-test did not run\n");
    ok = false;
  }
  if (!ok) std::printf("FAILED: a side failed (see above)\n");
  return ok ? 0 : 1;
}
