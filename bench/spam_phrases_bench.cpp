// The spam filter's downloaded-phrase test with 5,000 content phrases over the bodies of
// the SpamAssassin public corpus (bench/spam_assassin_corpus.h), in MB/s, beside
// `grep -F -i -l -f` over the same bodies in the same run, and whether both find the same
// mails; and the time the spam blocker's Configure takes with 10,000-line lists (sender,
// host and expression lists) beside the same blocker's Configure with the shipped empty
// lists. The goal is faster than grep.
//
// The phrases are word pairs of the corpus (both words of three or more letters), the
// first 5,000 distinct ones of every seventh message, so that some mails hold one and
// most do not.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/spam_assassin_corpus.h"
#include "bench/timed_child.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_expression_file.h"
#include "mailserver/spam/spam_tests.h"
#include "shared/app/config/config.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/storage/xml/xml_document.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kPhraseCount = 5000;
constexpr int kListLines = 10000;

// The bodies: what follows the first empty line of each message.
const std::vector<std::string>& Bodies() {
  static const std::vector<std::string> bodies = [] {
    std::vector<std::string> all;
    for (const std::string& message : SpamAssassinMessages()) {
      const size_t blank = message.find("\n\n");
      all.push_back(blank == std::string::npos ? std::string() : message.substr(blank + 2));
    }
    return all;
  }();
  return bodies;
}

int64_t BodyBytes() {
  int64_t bytes = 0;
  for (const std::string& body : Bodies()) bytes += static_cast<int64_t>(body.size());
  return bytes;
}

std::vector<std::string> Phrases() {
  std::vector<std::string> phrases;
  std::set<std::string> seen;
  const std::vector<std::string>& bodies = Bodies();
  for (size_t m = 0; m < bodies.size() && phrases.size() < kPhraseCount; m += 7) {
    std::string previous;
    std::string word;
    for (const char c : bodies[m] + " ") {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        continue;
      }
      if (c == '\n') previous.clear();
      if (word.empty()) continue;
      if (word.size() >= 3 && !previous.empty() && (c == ' ' || c == '\n')) {
        const std::string phrase = previous + " " + word;
        if (seen.insert(phrase).second) phrases.push_back(phrase);
        if (phrases.size() == kPhraseCount) break;
      }
      previous = word.size() >= 3 && c == ' ' ? word : std::string();
      word.clear();
    }
  }
  return phrases;
}

struct PhraseFixture {
  fs::path folder;
  fs::path phraseFile;
  std::unique_ptr<CMatchExpr> expression;
  bool ready = false;
};

PhraseFixture& Fixture() {
  static PhraseFixture fixture = [] {
    PhraseFixture made;
    if (Bodies().empty()) return made;
    made.folder = fs::temp_directory_path() / "qzv_spam_phrases_bench";
    fs::remove_all(made.folder);
    fs::create_directories(made.folder / "bodies");
    const std::vector<std::string>& bodies = Bodies();
    for (size_t i = 0; i < bodies.size(); i++) {
      char name[32];
      std::snprintf(name, sizeof name, "body%05zu.txt", i);
      std::ofstream(made.folder / "bodies" / name, std::ios::binary) << bodies[i];
    }
    std::string list;
    made.phraseFile = made.folder / "phrases.txt";
    std::ofstream phraseOut(made.phraseFile);
    for (const std::string& phrase : Phrases()) {
      list += phrase + "\r\n";
      phraseOut << phrase << "\n";
    }
    made.expression = BuildSpamExpressionList(kSpamExpressionContent, CStr(list.c_str()));
    made.ready = made.expression != nullptr;
    return made;
  }();
  return fixture;
}

std::set<std::string> OursFound() {
  std::set<std::string> found;
  const std::vector<std::string>& bodies = Bodies();
  for (size_t i = 0; i < bodies.size(); i++) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestDisallowedPhrase(&slot, kSpamActionBlock, kRuleContentBadPhrase, kSourceUpdatedPhrases, "content",
                             Fixture().expression.get(), bodies[i].c_str(), &result);
    if (!result.IsBlocked()) continue;
    char name[32];
    std::snprintf(name, sizeof name, "body%05zu.txt", i);
    found.insert(name);
  }
  return found;
}

std::string GrepCommand(const char* output) {
  return "LC_ALL=C grep -r -F -i -l -f '" + Fixture().phraseFile.string() + "' bodies > " + output +
         "; test $? -le 1";
}

void BM_OursDownloadedPhrases(benchmark::State& state) {
  if (!Fixture().ready) {
    state.SkipWithError("corpus not available (npm missing?)");
    return;
  }
  size_t found = 0;
  for (auto _ : state) found = OursFound().size();
  state.SetBytesProcessed(state.iterations() * BodyBytes());
  state.counters["phrases"] = static_cast<double>(kPhraseCount);
  state.counters["mails_found"] = static_cast<double>(found);
  // The mails grep finds, compared once outside the timing.
  const std::string list = (Fixture().folder / "grep.list").string();
  if (std::system(("cd '" + Fixture().folder.string() + "' && " + GrepCommand(list.c_str())).c_str()) != 0) return;
  std::set<std::string> grepped;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) grepped.insert(fs::path(line).filename().string());
  state.counters["same_mails_as_grep"] = grepped == OursFound() ? 1 : 0;
}

void BM_GrepPhrases(benchmark::State& state) {
  if (!Fixture().ready) {
    state.SkipWithError("corpus not available (npm missing?)");
    return;
  }
  const std::vector<std::string> command = {"sh", "-c", GrepCommand("/dev/null")};
  for (auto _ : state) {
    const double seconds = RunTimedChild(command, Fixture().folder.string(), 300000);
    if (seconds < 0) {
      state.SkipWithError("grep failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * BodyBytes());
}

std::string LongList(const char* key, const char* format) {
  std::string line = std::string(key) + "=";
  char item[96];
  for (int i = 0; i < kListLines; i++) {
    std::snprintf(item, sizeof item, format, i, i % 97);
    line += (i == 0 ? "" : ",") + std::string(item);
  }
  return line + "\n";
}

// One blocker configured again and again from the shipped schema: the lists and checks
// are rebuilt on every run, as on SETCONFIG.
void ConfigureRounds(benchmark::State& state, const std::string& settings) {
  const std::string schemaText = [] {
    std::ifstream in(QZV_BRINDLOWTARLEN_CFGML);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  CXMLDocument schema;
  if (schema.Parse(static_cast<int32_t>(schemaText.size()), schemaText.c_str()) != 0) {
    state.SkipWithError("the settings schema does not parse");
    return;
  }
  const fs::path folder = fs::temp_directory_path() / "qzv_spam_configure_bench";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  {
    CSpamBlocker blocker;
    CConfig config;
    config.SetText(("[SpamBlocker]\n" + settings).c_str());
    for (auto _ : state) blocker.Configure(config, schema.root.get(), nullptr);
  }
  fs::current_path(previous);
  fs::remove_all(folder);
}

void BM_ConfigureWith10000LineLists(benchmark::State& state) {
  ConfigureRounds(state, LongList("allowedfrom", "sender%d@domain%d.example") +
                             LongList("spamurlwhitehosts", "host%d.domain%d.example") +
                             LongList("honeypotaddresses", "trap%d@domain%d.example") +
                             LongList("cntexpblk", "contentword%dx%d") + LongList("sbjexpblk", "subjectword%dx%d"));
  state.counters["lines"] = 5.0 * kListLines;
}

void BM_ConfigureWithShippedDefaults(benchmark::State& state) { ConfigureRounds(state, ""); }

// Wall time, as grep is timed.
BENCHMARK(BM_OursDownloadedPhrases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepPhrases)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ConfigureWith10000LineLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigureWithShippedDefaults)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
