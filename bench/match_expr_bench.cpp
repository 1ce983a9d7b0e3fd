// Matching expressions on long lists: CMatchExpr with 10,000 plain phrases against a
// 100 KB text, beside the obvious loop that searches the text once per phrase (memmem).
// Each side reports matches per second; compare the two in the same run. The text holds
// none of the phrases, so every side scans all of it, as for the clean majority of mail.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"

namespace {

constexpr int kPhraseCount = 10000;
constexpr size_t kTextBytes = 100 * 1024;

std::string RandomWord(std::mt19937& random, int minimum, int maximum) {
  std::uniform_int_distribution<int> length(minimum, maximum);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string word;
  for (int i = length(random); i > 0; --i) word += static_cast<char>(letter(random));
  return word;
}

struct Fixture {
  std::vector<std::string> phrases;
  std::string text;

  Fixture() {
    std::mt19937 random(16);
    // Phrases of two words: "cheap watches", as the lists hold them.
    for (int i = 0; i < kPhraseCount; ++i) {
      phrases.push_back(RandomWord(random, 4, 9) + " " + RandomWord(random, 4, 9));
    }
    // Mail-like text of short words; a digit in every word keeps the phrases out of it.
    while (text.size() < kTextBytes) text += RandomWord(random, 1, 7) + "7 ";
  }
};

const Fixture& Data() {
  static const Fixture fixture;
  return fixture;
}

void MatchExpr(benchmark::State& state, char defaultKind) {
  const Fixture& data = Data();
  std::vector<const char*> lines;
  for (const std::string& phrase : data.phrases) lines.push_back(phrase.c_str());
  CSZList list(static_cast<int32_t>(lines.size()), lines.data());
  CMatchExpr expression;
  CStr errors;
  if (expression.Build(defaultKind, &list, errors) != 0) state.SkipWithError("build failed");
  const CStr text(data.text.c_str());
  int32_t index = -1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(expression.Match(text, &index, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}

// The loop every list would be without the index: one search of the text per phrase.
void MemmemLoop(benchmark::State& state, bool ignoreCase) {
  const Fixture& data = Data();
  for (auto _ : state) {
    std::string folded = data.text;
    if (ignoreCase) {
      for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    int found = -1;
    for (size_t i = 0; i < data.phrases.size() && found < 0; ++i) {
      if (memmem(folded.data(), folded.size(), data.phrases[i].data(), data.phrases[i].size())) {
        found = static_cast<int>(i);
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

void MatchExprCaseSensitive(benchmark::State& state) { MatchExpr(state, '-'); }
void MemmemLoopCaseSensitive(benchmark::State& state) { MemmemLoop(state, false); }
void MatchExprIgnoringCase(benchmark::State& state) { MatchExpr(state, '_'); }
void MemmemLoopIgnoringCase(benchmark::State& state) { MemmemLoop(state, true); }

BENCHMARK(MatchExprCaseSensitive)->Unit(benchmark::kMillisecond);
BENCHMARK(MemmemLoopCaseSensitive)->Unit(benchmark::kMillisecond);
BENCHMARK(MatchExprIgnoringCase)->Unit(benchmark::kMillisecond);
BENCHMARK(MemmemLoopIgnoringCase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
