// The keyword index (archiveindex/fulltext) on the SpamAssassin public corpus
// (bench/spam_assassin_corpus.h), beside Xapian (TermGenerator with the English stemmer,
// no positions: the keyword index keeps none) and SQLite FTS5 ("porter unicode61") on the
// same texts: the body text of every message (text/plain parts, text/html parts with
// their tags stripped), extracted once by the peer script so that every side indexes the
// same bytes.
//   1. indexing: AddText for every text and the commit (flush and cache adaptation),
//      msg/s and MB/s;
//   2. queries: 200 queries (100 of one word, 100 of two words, every word required;
//      words of 3 to 12 letters found in 3 to 1,000 texts, fixed seed), the first 25
//      results: LookupQuery and CKeywordHits::Evaluate here, p50 and p99 in ms.
// Each side runs in a process of its own (this program runs itself for ours), the sides
// alternate over the rounds, and the figures that count are the ratios of one run. The
// peer script is bench/email_index_peers.py (python3-xapian; FTS5 is in python3).
//
// Run: keyword_index_bench ; KEYWORD_BENCH_ROUNDS (default 2) sets the indexing rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiveindex/fulltext/keyword_store.h"
#include "bench/spam_assassin_corpus.h"
#include "shared/platform/testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kPython[] = "/usr/bin/python3";
constexpr int32_t kPage = 25;
// Timed repeats of each query on a side. OursQuery runs one more ahead of them and leaves it out,
// so the 200 queries give 2,000 timings per kind.
constexpr int32_t kQueryRounds = 20;
constexpr size_t kQueriesPerKind = 100;

std::string PeerScript() { return std::string(QZV_BENCH_SOURCE_DIR) + "/email_index_peers.py"; }

// Reads the whole file in binary, so no byte is translated, and cuts it at each 0x1e byte. The
// separator ends a text rather than standing between two: "a", 0x1e, "b", 0x1e gives two texts,
// and whatever follows the last separator is dropped. An unreadable file gives an empty list.
std::vector<std::string> ReadTexts(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string all = content.str();
  std::vector<std::string> texts;
  size_t start = 0;
  for (size_t end; (end = all.find('\x1e', start)) != std::string::npos; start = end + 1) {
    texts.push_back(all.substr(start, end - start));
  }
  return texts;
}

// The commit that indexing pays for, both in the middle of a run when the store asks for a flush
// and once at the end. The cache is adapted after the flush each time.
void Commit(CKeywordStore& store) {
  store.Flush();
  store.AdaptCache();
}

// --- Our side, in a child process of its own ------------------------------------------

int OursIndex(const std::string& textsPath, const std::string& folder) {
  // The texts are read and their bytes added up before the clock starts, so file reading is no
  // part of our figure.
  const std::vector<std::string> texts = ReadTexts(textsPath);
  // Every round starts from an empty folder; otherwise a second round would add the same texts to
  // the index left by the first.
  fs::remove_all(folder);
  fs::create_directories(folder);
  uint64_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  const auto start = Clock::now();
  {
    // The store lives in a block of its own inside the timed span, so opening it and destroying it
    // both count, and it is closed before the clock is read.
    CKeywordStore store(kFullTextCapitalisationFlag);
    if (store.OpenWithPostings(folder.c_str(), "text", 7, 4000000000u, 0, 100000, 0x8000000) != 0) return 1;
    for (size_t i = 0; i < texts.size(); i++) {
      // Text numbers start at 1: the text at index 0 becomes number 1.
      store.AddText(CStr(texts[i].c_str()), static_cast<uint32_t>(i + 1), 0, nullptr);
      if (store.NeedsFlush()) Commit(store);
    }
    // Commits what was added since the last flush in the loop; without it the tail of the corpus
    // would be missing from the timed work.
    Commit(store);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // One line of seconds, texts and bytes, in the order ParseIndexRun reads them. Nothing else may
  // go to standard output before it.
  std::printf("%.6f %zu %llu\n", seconds, texts.size(), static_cast<unsigned long long>(bytes));
  return 0;
}

int OursQuery(const std::string& folder, const std::string& queriesPath, int32_t rounds) {
  CKeywordStore store(kFullTextCapitalisationFlag);
  // Opened with the same name, limits and flag as in OursIndex, since this process reads the index
  // that one left in the folder.
  if (store.OpenWithPostings(folder.c_str(), "text", 7, 4000000000u, 0, 100000, 0x8000000) != 0) return 1;
  std::ifstream in(queriesPath);
  std::map<std::string, std::vector<double>> timings;
  for (std::string line; std::getline(in, line);) {
    // A line is the kind, a tab, then the words, as Queries writes it: "two", tab, "alpha beta" is
    // timed under "two" and looked up as "alpha beta".
    const size_t tab = line.find('\t');
    const std::string kind = line.substr(0, tab);
    const std::string words = line.substr(tab + 1);
    // Runs rounds + 1 times: round 0 warms up and is not recorded. With 20 rounds a query runs 21
    // times and gives 20 timings.
    for (int32_t round = 0; round <= rounds; round++) {
      const auto start = Clock::now();
      // Built anew within the timed span, so that no round gains from the hits of the one before
      // and their set-up counts as part of the query.
      CKeywordHits hits(kAllWordsRequired);
      CResultBatch batch(&hits, kSortByScore, nullptr, 0, kPage, 0);
      if (store.LookupQuery(kAllWordsRequired, words.c_str(), &hits, 0) == 0) {
        hits.Evaluate(0, kPage, nullptr, batch, true);
        batch.Finish();
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (round > 0) timings[kind].push_back(ms);
    }
  }
  for (auto& [kind, values] : timings) {
    std::sort(values.begin(), values.end());
    // Taken by index from the sorted timings: with 2,000 values the p50 is the one at index 1000
    // and the p99 the one at index 1980.
    std::printf("%s %.4f %.4f\n", kind.c_str(), values[values.size() / 2],
                values[std::min(values.size() - 1, values.size() * 99 / 100)]);
  }
  return 0;
}

// --- The parent -----------------------------------------------------------------------

struct IndexRun {
  double seconds = 0;
  double texts = 0;
  double bytes = 0;
};

bool ParseIndexRun(const ProgramRun& run, IndexRun& out) {
  // All three numbers must be read, so a child that exits with 0 but prints something else still
  // counts as failed.
  return run.exitCode == 0 && std::sscanf(run.output.c_str(), "%lf %lf %lf", &out.seconds, &out.texts, &out.bytes) == 3;
}

// Reads lines of kind, p50 and p99 until one does not fit. The exit code is not looked at: a run
// without output gives an empty map, which Parent rejects by its size.
std::map<std::string, std::pair<double, double>> ParseQueryRun(const ProgramRun& run) {
  std::map<std::string, std::pair<double, double>> figures;
  std::istringstream lines(run.output);
  std::string kind;
  double p50 = 0;
  double p99 = 0;
  while (lines >> kind >> p50 >> p99) figures[kind] = {p50, p99};
  return figures;
}

// Lower-case words of 3 to 12 letters found in 3 to 1,000 texts, no stop words; fixed seed.
std::vector<std::string> Queries(const std::vector<std::string>& texts) {
  std::map<std::string, int32_t> documents;
  CStopWordSet stopWords(256);
  for (const std::string& text : texts) {
    // A set, so a word repeated within one text adds only one to its count of documents.
    std::set<std::string> seen;
    std::string word;
    // Goes one step past the end, where a space stands in for the next character, so that a word
    // ending the text is closed like the others.
    for (size_t i = 0; i <= text.size(); i++) {
      const char c = i < text.size() ? text[i] : ' ';
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        word += c;
        continue;
      }
      // Capitals sort below 'a' in ASCII, so one capital rules the whole word out: "Spam" is
      // skipped, "spam" counts. An empty word passes here and falls to the length test.
      const bool lower = std::all_of(word.begin(), word.end(), [](char letter) { return letter >= 'a'; });
      if (lower && word.size() >= 3 && word.size() <= 12 && stopWords.Find(word.c_str()) == nullptr) seen.insert(word);
      word.clear();
    }
    for (const std::string& found : seen) documents[found]++;
  }
  std::vector<std::string> words;
  for (const auto& [word, count] : documents) {
    if (count >= 3 && count <= 1000) words.push_back(word);
  }
  std::mt19937 random(122);
  // The map hands the words over in sorted order, so the same texts and seed give the same queries
  // on each run of this program.
  std::shuffle(words.begin(), words.end(), random);
  std::vector<std::string> lines;
  for (size_t i = 0; i < kQueriesPerKind && i < words.size(); i++) lines.push_back("one\t" + words[i]);
  for (size_t i = 0; i < kQueriesPerKind && 2 * i + 1 < words.size(); i++) {
    lines.push_back("two\t" + words[kQueriesPerKind + 2 * i] + " " + words[kQueriesPerKind + 2 * i + 1]);
  }
  return lines;
}

int Parent(const char* self) {
  const std::vector<fs::path> files = SpamAssassinMessageFiles();
  if (files.empty()) {
    std::fprintf(stderr, "the corpus could not be fetched\n");
    return 1;
  }
  // The process id keeps the folders of two runs at the same time apart.
  const fs::path work = fs::temp_directory_path() / ("keyword_bench." + std::to_string(getpid()));
  fs::create_directories(work);
  {
    // The block closes the file, and so writes it out, before the peer script reads it.
    std::ofstream listing(work / "files.txt");
    for (const fs::path& file : files) listing << file.string() << '\n';
  }
  const std::string texts = (work / "texts.txt").string();
  if (RunProgram({kPython, PeerScript(), "texts", (work / "files.txt").string(), texts}, 1800000).exitCode != 0) {
    std::fprintf(stderr, "the peer script could not extract the texts\n");
    return 1;
  }
  // Drawn from the extracted texts, the same file each side indexes, so the document counts hold
  // for all three.
  const std::vector<std::string> lines = Queries(ReadTexts(texts));
  {
    std::ofstream queries(work / "queries.txt");
    for (const std::string& line : lines) queries << line << '\n';
  }
  const std::string ours = (work / "ours").string();
  const std::map<std::string, std::string> peerPaths = {{"xapian", (work / "xapian").string()},
                                                        {"fts5", (work / "fts5.db").string()}};
  const char* roundsText = std::getenv("KEYWORD_BENCH_ROUNDS");
  // A value that is not a number reads as 0 and becomes 1 round, as does a negative one; unset
  // means 2.
  const int32_t rounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : 2;

  std::map<std::string, std::vector<double>> rates;
  std::map<std::string, std::vector<double>> megabytes;
  for (int32_t round = 0; round < rounds; round++) {
    for (const std::string side : {"ours", "xapian", "fts5"}) {
      const ProgramRun run = side == "ours" ? RunProgram({self, "--ours-index", texts, ours}, 3600000)
                                            : RunProgram({kPython, PeerScript(), "keyword-index", side, texts,
                                                          peerPaths.at(side)}, 3600000);
      IndexRun figures;
      if (!ParseIndexRun(run, figures)) {
        std::fprintf(stderr, "%s failed to index: %s\n", side.c_str(), run.errors.c_str());
        return 1;
      }
      // Worked out from what the side itself timed and counted, so starting its process is not
      // included.
      rates[side].push_back(figures.texts / figures.seconds);
      megabytes[side].push_back(figures.bytes / 1e6 / figures.seconds);
    }
  }
  std::printf("Indexing %zu texts (best of %d rounds, sides alternated):\n", files.size(), rounds);
  for (const std::string side : {"ours", "xapian", "fts5"}) {
    const double rate = *std::max_element(rates[side].begin(), rates[side].end());
    const double mb = *std::max_element(megabytes[side].begin(), megabytes[side].end());
    // Rates are compared here, so a ratio above 1 means ours is faster; our own row shows 1.00.
    std::printf("  %-7s %9.1f msg/s %7.2f MB/s   ours / %s: %.2f\n", side.c_str(), rate, mb, side.c_str(),
                *std::max_element(rates["ours"].begin(), rates["ours"].end()) / rate);
  }

  std::map<std::string, std::map<std::string, std::pair<double, double>>> queryFigures;
  const std::string queries = (work / "queries.txt").string();
  for (const std::string side : {"ours", "xapian", "fts5"}) {
    const ProgramRun run =
        side == "ours" ? RunProgram({self, "--ours-query", ours, queries, std::to_string(kQueryRounds)}, 3600000)
                       : RunProgram({kPython, PeerScript(), "keyword-query", side, peerPaths.at(side), queries,
                                     std::to_string(kQueryRounds)}, 3600000);
    queryFigures[side] = ParseQueryRun(run);
    // Both kinds, "one" and "two", must be there, or the table below would read zeros for the one
    // not found.
    if (queryFigures[side].size() != 2) {
      std::fprintf(stderr, "%s failed to query: %s\n", side.c_str(), run.errors.c_str());
      return 1;
    }
  }
  std::printf("Queries (%zu, %d rounds each after a warm-up, first %d results), ms:\n", lines.size(), kQueryRounds, kPage);
  for (const std::string kind : {"one", "two"}) {
    for (const std::string side : {"ours", "xapian", "fts5"}) {
      const auto [p50, p99] = queryFigures[side][kind];
      // Times are compared here, the reverse of the indexing table: 0.50 means our p99 is half of
      // theirs.
      std::printf("  %-3s %-7s p50 %8.4f  p99 %8.4f   p99 ours / %s: %.2f\n", kind.c_str(), side.c_str(), p50, p99,
                  side.c_str(), queryFigures["ours"][kind].second / p99);
    }
  }
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes Parent starts through argv[0]. Any other arguments, or none, run the whole
  // comparison.
  if (argc == 4 && std::string(argv[1]) == "--ours-index") return OursIndex(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "--ours-query") return OursQuery(argv[2], argv[3], std::atoi(argv[4]));
  return Parent(argv[0]);
}
