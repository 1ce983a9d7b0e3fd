// The query evaluator of the full-text indexes: candidates, group evaluation, scores and
// the result order (see full_text_query_evaluator.h).
#include "archiveindex/fulltext/full_text_query_evaluator.h"

#include <algorithm>
#include <cstring>

#include "archiveindex/fulltext/full_text_index.h"
#include "archiveindex/fulltext/term_store.h"

namespace {

// The words of a phrase as the parser cut it (blanks, commas and quotes part them).
int32_t PhraseWordCount(const char* text) {
  // Counts the starts of words, so a run of separators ends one word only once: "annual,  report"
  // gives 2, and a text of separators alone gives 0.
  int32_t words = 0;
  bool inWord = false;
  for (const char* at = text; *at != 0; at++) {
    const bool separator = *at == ' ' || *at == ',' || *at == '"' || *at == '\t';
    if (!separator && !inWord) words++;
    inWord = !separator;
  }
  return words;
}

// Compares instead of subtracting, since the difference of two 64-bit keys may not fit the 32-bit
// result.
int32_t Order(int64_t first, int64_t second) { return first > second ? 1 : (first < second ? -1 : 0); }

}  // namespace

CFullTextQueryEvaluator::CFullTextQueryEvaluator(CFullTextIndex& fullTextIndex)
    : CKeywordHits(0), index(fullTextIndex), termTable(std::make_unique<CTermWeightTable>()) {}

CFullTextQueryEvaluator::~CFullTextQueryEvaluator() = default;

void CFullTextQueryEvaluator::SetGroups(CXPathGroups newGroups) { groups = std::move(newGroups); }

// Peeks without taking the posting, so the cursor still stands on it for the next caller;
// SkipRecord and NextPosting rely on this to decide before they move on.
bool CFullTextQueryEvaluator::CurrentPosting(CTermCursor& cursor, uint64_t& posting) {
  return PeekNext(cursor, posting);
}

void CFullTextQueryEvaluator::ClearTermTable() {
  // Most candidates enter no term: the table's buckets are walked only when one did.
  if (!termTableUsed) return;
  termTable->DeleteAllInBuckets();
  termTableUsed = false;
}

void CFullTextQueryEvaluator::PrepareWeights() {
  totalWeight = 0;
  // Setting the flag forces ClearTermTable to walk the buckets, whatever state the table was left
  // in.
  termTableUsed = true;
  ClearTermTable();
  for (const std::unique_ptr<CXPathNode>& group : groups) {
    for (const CXPathToken& token : group->tokens) {
      switch (token.kind) {
        case '=':
        case 'D':
        case 'K':
        case 'N':
        case 'P':
        case 'S':
        case 'V':
        case 'p':
          totalWeight += 1;
          break;
        case 'F': {
          if (token.fieldType < 0 || token.fieldType >= GetCursorCount()) break;
          const char* text = token.text.GetTextOrEmpty();
          // The table serves here to count each term text once in the total. CandidateLoop empties
          // it before the first record, where it then tracks the terms that record has matched.
          if (*text == 0 || termTable->Find(text) != nullptr) break;
          const double weight = CursorWeight(cursors[static_cast<size_t>(token.fieldType)]);
          totalWeight += weight;
          termTable->Add(text, weight);
          termTableUsed = true;
          break;
        }
        default:
          break;
      }
    }
  }
}

int32_t CFullTextQueryEvaluator::GetResults(int32_t start, int32_t length, int32_t threshold,
                                            std::unique_ptr<CResultBatch>& batch, int32_t sort1, int32_t /*sort2*/,
                                            bool dedup) {
  // The weights must be ready before the loops run, because scores and CanReachThreshold both
  // divide by totalWeight.
  PrepareWeights();
  for (CTermCursor& cursor : cursors) StartCursor(cursor);
  start = std::max(start, 0);
  length = std::max(length, 0);
  // A sorted batch cuts the page itself; an unsorted one keeps what arrives, so the
  // records before the page are passed over here.
  batch = std::make_unique<CResultBatch>(this, sort1, nullptr, sort1 != 0 ? start : 0, length, threshold);
  // With no groups and any number of cursors other than one, neither loop runs and the batch is
  // finished without hits.
  if (!groups.empty()) {
    CandidateLoop(*batch, sort1 != 0 ? 0 : start);
  } else if (cursors.size() == 1) {
    SingleCursorLoop(*batch, sort1 != 0 ? 0 : start, dedup);
  }
  batch->Finish();
  return 0;
}

void CFullTextQueryEvaluator::SingleCursorLoop(CResultBatch& batch, int32_t start, bool dedup) {
  CTermCursor& cursor = cursors[0];
  uint64_t posting = 0;
  // With dedup a step passes all postings of the record, so start counts records; without it a
  // step passes one posting, and a record filed twice can give two hits. The step uses the posting
  // that the loop condition has just peeked.
  auto step = [&] {
    if (dedup) {
      SkipRecord(cursor, PostingRecord(posting));
    } else {
      NextPosting(cursor);
    }
  };
  for (int32_t passed = 0; passed < start && CurrentPosting(cursor, posting); passed++) step();
  while (CanReachThreshold(batch) && CurrentPosting(cursor, posting)) {
    CKeywordHit* hit = batch.NewHit();
    const uint64_t record = PostingRecord(posting);
    hit->recordLow = static_cast<uint32_t>(record);
    hit->recordHigh = static_cast<uint32_t>(record >> 32);
    hit->score = kFullScore;
    // No group matched here; GetResultPath answers null for -1.
    hit->group = -1;
    batch.Add(hit);
    step();
  }
}

void CFullTextQueryEvaluator::CandidateLoop(CResultBatch& batch, int32_t start) {
  BeforeCandidates();
  int32_t skipped = 0;
  uint64_t previous = 0;
  for (bool first = true;; first = false) {
    candidate = NextCandidate(previous, first);
    // 0 is the end mark of NextCandidate, so a record with id 0 is never evaluated.
    if (candidate == 0) break;
    ClearTermTable();
    matchedWeight = 0;
    tokensEvaluated = 0;
    int32_t matchedGroup = -1;
    // The loop does not stop at the first match: every group can add to matchedWeight, and the hit
    // keeps the last group that matched. If groups 0 and 2 match, the hit carries 2.
    for (size_t g = 0; g < groups.size(); g++) {
      if (EvaluateGroup(*groups[g])) matchedGroup = static_cast<int32_t>(g);
    }
    if (matchedGroup >= 0) {
      if (skipped < start) {
        skipped++;
      } else {
        // A matched weight of 3 out of a total of 4 gives 75. A total of 0 would divide by zero,
        // so the matched weight is then scaled alone.
        const double scaled = totalWeight != 0 ? matchedWeight * kFullScore / totalWeight : matchedWeight * kFullScore;
        CKeywordHit* hit = batch.NewHit();
        hit->recordLow = static_cast<uint32_t>(candidate);
        hit->recordHigh = static_cast<uint32_t>(candidate >> 32);
        hit->score = std::max(1, static_cast<int32_t>(scaled));
        hit->group = matchedGroup;
        batch.Add(hit);
      }
    }
    // Asked before the cursors move, so a cursor whose last posting is this candidate still counts
    // as open in this round.
    const bool more = CanReachThreshold(batch);
    // Every cursor must leave the candidate, matched or not. One that stayed on it would offer
    // nothing more, since NextCandidate accepts only records below the previous one.
    for (CTermCursor& cursor : cursors) SkipRecord(cursor, candidate);
    if (!more) break;
    previous = candidate;
  }
  candidate = 0;
}

// Runs the postfix list on a stack of 0 and 1 values. For the tokens A B & C | with A false, B is
// not evaluated, the "and" leaves 0, and C decides the result.
bool CFullTextQueryEvaluator::EvaluateGroup(const CXPathNode& group) {
  stack.clear();
  const std::vector<CXPathToken>& tokens = group.tokens;
  for (size_t at = 0; at < tokens.size(); at++) {
    const CXPathToken& token = tokens[at];
    switch (token.kind) {
      case '!':
        if (!stack.empty()) stack.back() = !stack.back();
        break;
      case '&':
      case '|':
      case '^': {
        // An operator without two operands makes the whole group fail instead of reading below the
        // stack.
        if (stack.size() < 2) return false;
        const int32_t right = stack.back();
        stack.pop_back();
        int32_t& left = stack.back();
        left = token.kind == '&' ? (left && right) : token.kind == '|' ? (left || right) : ((left != 0) != (right != 0));
        break;
      }
      default: {
        // The right operand of an "and" whose left one is false is not looked at: a
        // phrase then loads no document.
        const bool lazy = at + 1 < tokens.size() && tokens[at + 1].kind == '&' && !stack.empty() && stack.back() == 0;
        stack.push_back(lazy ? 0 : (EvaluateToken(token) ? 1 : 0));
        break;
      }
    }
  }
  // An empty token list leaves an empty stack and matches nothing.
  return !stack.empty() && stack.back() != 0;
}

void CFullTextQueryEvaluator::AddTermWeight(const CXPathToken& token, double weight) {
  const char* text = token.text.GetTextOrEmpty();
  // An empty text is never looked up, so each such token adds its full weight.
  CTermWeight* seen = *text != 0 ? termTable->Find(text) : nullptr;
  if (seen == nullptr) {
    matchedWeight += weight;
    termTable->Add(text, weight);
    termTableUsed = true;
  } else if (weight > seen->weight) {
    // With 2 entered for the text, a later weight of 5 adds 3, and a later weight of 1 adds
    // nothing.
    matchedWeight += weight - seen->weight;
  }
}

bool CFullTextQueryEvaluator::EvaluateToken(const CXPathToken& token) {
  const int32_t at = token.fieldType;
  const bool inRange = at >= 0 && at < GetCursorCount();
  uint64_t posting = 0;
  if (token.kind == 'p' || token.kind == 'P') {
    if (!inRange) return false;
    CTermCursor& cursor = cursors[static_cast<size_t>(at)];
    uint64_t record = candidate;
    if (cursor.list && CurrentPosting(cursor, posting)) {
      record = PostingRecord(posting);
    } else if (cursor.list || candidate == 0) {
      return false;
    }
    // A cursor without postings is a stop word that ends the phrase: its words matched
    // the candidate, whose document is then read.
    const bool found = FindPhrase(record, token.text.GetTextOrEmpty(), token.kind == 'P');
    if (found && token.scoring != 0) {
      double weight = CursorWeight(cursor);
      const int32_t words = PhraseWordCount(token.text.GetTextOrEmpty());
      // The words of a phrase are taken to hold neighbouring cursors, the last at the token's own
      // index: three words at index 5 sum the weights of cursors 5, 4 and 3. The lower bound keeps
      // a phrase near the start of the list from indexing below 0.
      for (int32_t other = 1; other < words && at - other >= 0; other++) {
        weight += CursorWeight(cursors[static_cast<size_t>(at - other)]);
      }
      matchedWeight += weight;
    }
    return found;
  }
  if (!inRange) return false;
  tokensEvaluated++;
  CTermCursor& cursor = cursors[static_cast<size_t>(at)];
  // True leaves an "and" to its other operand, and no weight is added.
  if (!cursor.list) return true;  // a word the filter drops
  // The candidate is the highest record that the cursors stand on, so a cursor standing elsewhere
  // has no posting for it. That absence is what makes an 'N' token true; the other kinds need the
  // posting and the exact field id.
  if (CurrentPosting(cursor, posting) && PostingRecord(posting) == candidate) {
    if (PostingFieldId(posting) != static_cast<uint32_t>(token.fieldId) || token.kind == 'N') return false;
  } else if (token.kind != 'N') {
    return false;
  }
  if (token.kind == 'F' && token.scoring != 0) {
    AddTermWeight(token, CursorWeight(cursor));
  } else {
    matchedWeight += 1;
  }
  return true;
}

// Picks the highest current record below previous: cursors on 90, 75 and 90 give 90. On the first
// call previous holds no record yet, so first lifts that limit.
uint64_t CFullTextQueryEvaluator::NextCandidate(uint64_t previous, bool first) {
  uint64_t best = 0;
  bool found = false;
  uint64_t posting = 0;
  for (CTermCursor& cursor : cursors) {
    // A cursor stands on postings of its own field only: a record that holds the term
    // in another field as well is still found by the posting of this one.
    while (cursor.nodeMask != 0 && CurrentPosting(cursor, posting) && PostingFieldId(posting) != cursor.nodeMask) {
      ReadNext(cursor, posting);
    }
    if (!CurrentPosting(cursor, posting)) continue;
    const uint64_t record = PostingRecord(posting);
    if ((first || record < previous) && (!found || record > best)) {
      best = record;
      found = true;
    }
  }
  return found ? best : 0;
}

// A cursor without a mask passes only postings of the given record. One with a mask also passes
// higher records and fields that share no bit with it. The posting returned stays current.
uint64_t CFullTextQueryEvaluator::SkipRecord(CTermCursor& cursor, uint64_t record) {
  uint64_t posting = 0;
  while (CurrentPosting(cursor, posting)) {
    const uint64_t held = PostingRecord(posting);
    const bool pass = held == record || (cursor.nodeMask != 0 && (held >= record ||
                                                                   (PostingFieldId(posting) & cursor.nodeMask) == 0));
    if (!pass) return posting;
    ReadNext(cursor, posting);
  }
  return 0;
}

// Takes the current posting, then stops on the next one of the cursor's field without taking it.
uint64_t CFullTextQueryEvaluator::NextPosting(CTermCursor& cursor) {
  uint64_t posting = 0;
  if (!ReadNext(cursor, posting)) return 0;
  while (CurrentPosting(cursor, posting)) {
    if (cursor.nodeMask == 0 || PostingFieldId(posting) == cursor.nodeMask) return posting;
    ReadNext(cursor, posting);
  }
  return 0;
}

const char* CFullTextQueryEvaluator::GetResultPath(const CKeywordHit& hit) const {
  if (hit.group < 0 || static_cast<size_t>(hit.group) >= groups.size()) return nullptr;
  return groups[static_cast<size_t>(hit.group)]->path.GetTextOrEmpty();
}

// Phrase tokens therefore evaluate to false unless a derived class overrides this.
bool CFullTextQueryEvaluator::FindPhrase(uint64_t, const char*, bool) { return false; }

// Marks the key as filled without computing one; hits with equal keys are then ordered by
// recordLow.
void CFullTextQueryEvaluator::FillSortKey(CKeywordHit& hit, int32_t) { hit.keyFilled = true; }

void CFullTextQueryEvaluator::ReleaseHitField(CKeywordHit& hit) {
  hit.field.reset();
  hit.needsField = false;
  hit.keyFilled = false;
  hit.key = 0;
}

// A positive result puts the first hit ahead. Keys 50 and 40 give 1 for code 2 and -1 for code -2.
// Equal keys fall back to the greater recordLow in both directions.
int32_t CFullTextQueryEvaluator::CompareHits(int32_t code, const char*, const CKeywordHit& first,
                                             const CKeywordHit& second) {
  if (code == kSortCodeWeight || code == -kSortCodeWeight) return CompareHitScores(code, first, second);
  if (code < -kSortCodeSize || code > kSortCodeSize || code == 0) return 0;
  const int32_t order = code > 0 ? Order(first.key, second.key) : Order(second.key, first.key);
  return order != 0 ? order : Order(first.recordLow, second.recordLow);
}

void CFullTextQueryEvaluator::SortHits(int32_t code, const char* key, int32_t count, CKeywordHit** hits) {
  // CompareHits calls all hits equal for these codes, so the array is left in the order it
  // arrived.
  if (code == 0 || code < -kSortCodeSize || code > kSortCodeSize) return;
  std::sort(hits, hits + count,
            [&](const CKeywordHit* a, const CKeywordHit* b) { return CompareHits(code, key, *a, *b) > 0; });
}
