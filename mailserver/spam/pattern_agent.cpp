// The pattern agent's training and scoring: weights from word counts, and the combined
// score of an e-mail's most interesting tokens.
#include "mailserver/spam/pattern_agent.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shared/base/threads/thread.h"
#include "shared/base/time/date_names.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"
#include "shared/email/text/word_set.h"

namespace {

// Weights that a token without one of its own takes while scoring.
constexpr int32_t kUnknownWeight = 400;
// Lies 400 from the neutral 500, so such a token easily wins a selection slot and pulls the score
// down hard.
constexpr int32_t kKnownElsewhereWeight = 100;
// Milder than 100, because an excluded word says little about the class even when another agent
// has counted it.
constexpr int32_t kKnownExcludedWeight = 300;
// Supporting tokens (weight above 500) below which the score loses 0.01 each.
constexpr int32_t kSupportingTokens = 6;
// Train pauses 1 ms after this many tokens when it runs on a worker thread.
constexpr int32_t kTrainPauseTokens = 26;

// The bytes that end a token of a training text (Windows-1252).
constexpr char kTextDelimiters[] =
    " \r\n\t.?!\"'`$;:,(){}[]<>%^*+=@~#/|\\\x80\x85\x92\x96\xA0\xA3\xAC";

constexpr const char* kExtraExcludedWords[] = {
    "brindlow", "QZVML", "TYPE", "UID", "CLIENTIP", "SMTPPAYLOAD", "POINTER", "RCPTTO",
    "EMAILTYPE", "EMAILDIR", "reply-to", "alternative", "potential", "spam", "decoration",
    "css", "serif", "helvetica", "sans", "none", "stylesheet", "hover", "verdana"};

class CExcludedWordSet : public CStopWordSet {
 public:
  CExcludedWordSet() : CStopWordSet(256) {
    for (const char* word : kExtraExcludedWords) Add(word);
    const char* const* weekdays[] = {kEnglishWeekdayAbbreviations, kNorwegianWeekdays, kGermanWeekdays};
    for (const char* const* names : weekdays) {
      for (int32_t i = 0; i < kWeekdayNameCount; i++) Add(names[i]);
    }
    const char* const* months[] = {kEnglishMonthAbbreviations, kEnglishMonthNames,
                                   kNorwegianMonthAbbreviations, kNorwegianMonthNames,
                                   kGermanMonthAbbreviations, kGermanMonthNames};
    for (const char* const* names : months) {
      for (int32_t i = 0; i < kMonthNameCount; i++) Add(names[i]);
    }
  }
};

// Distance from the neutral 500: weights 990 and 10 are equally interesting, one for the class and
// one against it.
int32_t Interest(int32_t weight) { return std::abs(weight - 500); }

bool StopRequested(CThread* thread) { return thread != nullptr && thread->IsStopRequested() != 0; }

}  // namespace

// The local static is built once, on the first call, even if threads race for it; agents share the
// pointer and do not own the set.
const CWordLookup* CPatternAgent::ExcludedWords() {
  static const CExcludedWordSet words;
  return &words;
}

CPatternAgent::CPatternAgent(const char* newFilePath, const char* newUid, const char* newName,
                             const char* newTrainingFolder)
    : excludedWords(ExcludedWords()),
      uid(newUid != nullptr ? newUid : ""),
      name(newName != nullptr ? newName : ""),
      filePath(newFilePath != nullptr ? newFilePath : ""),
      trainingFolder(newTrainingFolder != nullptr ? newTrainingFolder : "") {
  selection.reserve(2);
}

CPatternAgent::CPatternAgent(const char* newFilePath)
    : CPatternAgent(newFilePath, nullptr, nullptr, nullptr) {}

// Defined here because the header only forward-declares CTokenTable, and destroying the unique_ptr
// members needs the full type.
CPatternAgent::~CPatternAgent() = default;

std::unique_ptr<CTokenTable> CPatternAgent::MakeCountTable(int32_t buckets) const {
  auto table = std::make_unique<CTokenTable>(buckets);
  table->SetMinimumLength(minimumTokenLength);
  table->SetMaximumLength(maximumTokenLength);
  return table;
}

// The unparsed text must go too, or the next EnsureWordCounts would parse it and replace the new
// empty table.
void CPatternAgent::ResetWordCounts() {
  wordCountText.reset();
  wordCounts = MakeCountTable(kAgentCountBuckets);
}

void CPatternAgent::SetWeights(std::unique_ptr<CTokenTable> table) { weights = std::move(table); }

// Parses the pending file text at most once, replacing the present table. low and high matter only
// on the call that does the parsing; later calls just report whether counts exist.
bool CPatternAgent::EnsureWordCounts(int32_t low, int32_t high) {
  if (wordCountText != nullptr) {
    wordCounts = MakeCountTable(kAgentCountBuckets);
    wordCounts->LoadFromText(std::move(wordCountText), false, low, high);
  }
  return wordCounts != nullptr;
}

// Parses pending counts if need be; -1 also stands for an agent without counts.
int32_t CPatternAgent::GetWordCount(const char* token) {
  if (!EnsureWordCounts(-1, -1)) return -1;
  return wordCounts->GetCountOrMinus(token);
}

// --- Training ------------------------------------------------------------------------------

int32_t CPatternAgent::Train(bool retrain, int32_t otherCount, CPatternAgent* const* otherAgents,
                             CThread* thread) {
  // Existing weights are kept unless retrain is set, so a caller with grown counts must drop them
  // or pass true.
  if (weights != nullptr) {
    if (!retrain) return 1;
    weights.reset();
  }
  EnsureWordCounts(-1, -1);
  // Weights are relative to other classes, so with nothing to compare against the agent ends up
  // with none.
  if (otherCount == 0 || otherAgents == nullptr || wordCounts == nullptr) {
    weights.reset();
    modified = true;
    return 1;
  }
  int64_t otherDocuments = 0;
  for (int32_t i = 0; i < otherCount; i++) {
    if (otherAgents[i] == nullptr) continue;
    // The token walk below reads the others' tables directly, so their pending text has to be
    // parsed before it starts.
    otherAgents[i]->EnsureWordCounts(-1, -1);
    otherDocuments += otherAgents[i]->documents;
  }
  auto newWeights = MakeCountTable(kAgentCountBuckets);
  // Doubles keep the fractions in the divisions below and let a zero document count give infinity
  // or NaN, where integers would fail.
  const double ownDocuments = documents;
  const double othersDocuments = static_cast<double>(otherDocuments);
  int32_t visited = 0;
  wordCounts->ForEachEntry([&](const CTokenEntry& entry) {
    if (StopRequested(thread)) return false;
    const char* token = wordCounts->GetWord(entry);
    const int64_t count = entry.GetCount();
    int64_t others = 0;
    for (int32_t i = 0; i < otherCount; i++) {
      const CPatternAgent* other = otherAgents[i];
      if (other != nullptr && other->wordCounts != nullptr) others += other->wordCounts->GetCount(token);
    }
    // Foreign occurrences count double, which leans the weight away from this class. With 30 in
    // 300 own documents and 5 in 500 foreign ones, own is 0.1 and foreign 10 / 500 = 0.02, so p is
    // 0.833 and the weight 833; without doubling it would be 909.
    others *= 2;
    if (count + others < minimumTotalCount) return true;
    double own = count / ownDocuments;
    double foreign = others / othersDocuments;
    // A token can occur several times in one document, so the ratio may pass 1 and is capped to
    // stay usable as a share.
    if (own > 1.0) own = 1.0;
    if (foreign > 1.0) foreign = 1.0;
    double p = own / (own + foreign);
    // A 0/0 above gives NaN, which fails this test and becomes the low clamp too.
    if (!(p >= 0.01)) p = 0.01f;
    if (p > 0.99) p = 0.99f;
    // Truncates: the low clamp 0.01f lies just under 0.01 and gives 9, the high clamp gives 990.
    const auto weight = static_cast<int32_t>(p * 1000);
    // Weights inside the band, ends included, are too near neutral to store; Score then handles
    // the token as one without a weight.
    if (weight > bandHigh || weight < bandLow) newWeights->AddWord(token, weight);
    if (thread != nullptr && ++visited % kTrainPauseTokens == 0) thread->SleepUnlessStopped(1);
    return true;
  });
  weights = std::move(newWeights);
  modified = true;
  return 1;
}

void CPatternAgent::AddTextTokens(const char* text, int32_t length, CTokenTable* table) {
  if (text == nullptr || table == nullptr || length <= 0) return;
  table->Tokenize(text, length, kTextDelimiters, excludedWords, extraExcludedWords, true, 1,
                  CTokenTable::kTokenizeCapitals, CTokenTable::kNoFixedLength);
}

void CPatternAgent::AddEmailTokens(CEmail* email, CTokenTable* tableA, CTokenTable* tableB) {
  if (email == nullptr) return;
  email->CollectFilterTokensAllParts(tableA, tableB, excludedWords, extraExcludedWords,
                                     CTokenTable::kNoFixedLength);
}

// --- Scoring -------------------------------------------------------------------------------

void CPatternAgent::Select(int32_t weight, int32_t maxTokens) {
  // While slots are free, weights are appended unsorted. The sort happens once, when the last slot
  // fills, because the replacement step below relies on the least interesting weight being last.
  if (selectionCount < maxTokens) {
    // The vector keeps its size between calls, so slots from an earlier score are overwritten and
    // only selectionCount tells which are valid.
    if (static_cast<int32_t>(selection.size()) <= selectionCount) selection.push_back(weight);
    else selection[selectionCount] = weight;
    selectionCount++;
    if (selectionCount == maxTokens) {
      std::sort(selection.begin(), selection.begin() + selectionCount,
                [](int32_t a, int32_t b) { return Interest(a) > Interest(b); });
    }
    return;
  }
  // Full: the weight replaces the least interesting slot only when it lies strictly
  // farther from 500, and moves to its place among the others.
  if (Interest(weight) <= Interest(selection[selectionCount - 1])) return;
  // Shifts less interesting weights down one place, dropping the last. With slots 990, 100, 400, a
  // new 20 (distance 480) passes 100 (400) but not 990 (490), giving 990, 20, 100.
  int32_t slot = selectionCount - 1;
  while (slot > 0 && Interest(selection[slot - 1]) < Interest(weight)) {
    selection[slot] = selection[slot - 1];
    slot--;
  }
  selection[slot] = weight;
}

double CPatternAgent::Score(CPatternAgent* otherA, CPatternAgent* otherB, int32_t maxTokens,
                            const CTokenTable* tokens) {
  // An agent trained on too few documents gives 0, the same result as for no tokens.
  if (documents < minimumDocuments) return 0;
  if (tokens == nullptr || maxTokens <= 0) return 0;
  selectionCount = 0;
  int32_t supporting = 0;
  // Only parsed counts are consulted. Score does not call EnsureWordCounts on the other agents, so
  // their pending text must be parsed beforehand for their tokens to be known.
  CTokenTable* otherCounts[] = {otherB != nullptr ? otherB->wordCounts.get() : nullptr,
                                otherA != nullptr ? otherA->wordCounts.get() : nullptr};
  tokens->ForEachEntry([&](const CTokenEntry& entry) {
    const char* token = tokens->GetWord(entry);
    int32_t weight = weights != nullptr ? weights->GetCountOrMinus(token) : -1;
    if (weight >= 0) {
      // Counts distinct tokens above neutral, whether or not they win a slot and however often
      // they repeat.
      if (weight > 500) supporting++;
    } else {
      bool known = false;
      for (CTokenTable* counts : otherCounts) {
        if (counts != nullptr && counts->GetCountOrMinus(token) >= 0) {
          known = true;
          break;
        }
      }
      if (!known) {
        weight = kUnknownWeight;
      } else if ((excludedWords != nullptr && excludedWords->Contains(token)) ||
                 (extraExcludedWords != nullptr && extraExcludedWords->Contains(token))) {
        weight = kKnownExcludedWeight;
      } else {
        weight = kKnownElsewhereWeight;
      }
    }
    int64_t repeats = 1;
    // Only rule identifiers take one slot per occurrence; another token counts once, however often
    // it occurs. The -1 leaves the terminating zero out of the comparison.
    if (entry.GetCount() > 1 && std::strncmp(token, kRuleIdPrefix, sizeof(kRuleIdPrefix) - 1) == 0) {
      repeats = entry.GetCount();
    }
    for (int64_t i = 0; i < repeats; i++) Select(weight, maxTokens);
    return true;
  });
  // Also keeps the root below from dividing by zero.
  if (selectionCount == 0) return 0;
  double against = 1.0;  // product of (1 - v)
  double toward = 1.0;   // product of v
  for (int32_t i = 0; i < selectionCount; i++) {
    const double v = selection[i] * 0.001;
    against *= 1.0 - v;
    toward *= v;
  }
  // The root makes the products geometric means, so the result does not depend on the number of
  // slots used. Weights 900 and 800 give against 0.02 and toward 0.72, so p is about 0.859, q
  // about 0.151 and the score about 0.850.
  const double root = 1.0 / selectionCount;
  const double p = 1.0 - std::pow(against, root);
  const double q = 1.0 - std::pow(toward, root);
  double score = (1.0 + (p - q) / (p + q)) * 0.5;
  // Six or more supporting tokens cost nothing. With the two above, 0.04 is taken off, leaving
  // 0.810, which the default factor raises to about 0.943.
  score += 0.01 * std::min(supporting - kSupportingTokens, 0);
  score *= static_cast<double>(scoreFactor);
  // Only the top is capped; with few supporting tokens the value can fall slightly below 0, so
  // callers must not rely on a floor.
  return score >= 1.0 ? 1.0 : score;
}

// Word counts normally add either their table or their unparsed text, as EnsureWordCounts turns
// the text into the table.
int64_t CPatternAgent::GetMemoryUsage() const {
  int64_t bytes = testFolder.GetLength() + 196;
  if (weights != nullptr) bytes += weights->GetMemoryUsage();
  if (wordCounts != nullptr) bytes += wordCounts->GetMemoryUsage();
  if (wordCountText != nullptr) bytes += wordCountText->GetCapacity();
  return bytes;
}
