// TestMatchSubstitution: the substring index's self-test of the mail server's
// "-testmultisub" (see substring_index.h).
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/match_expr/substring_index.h"
#include "shared/base/numbers/pseudo_random.h"

namespace {

// Checks CSubstringIndex against a plain search over the same entries and one fixed sentence. Each
// entry goes both into a vector and into the index, then PlainFirstHit and Find each report a
// leftmost position. Equal positions give 0, different ones 1.
constexpr int32_t kSelfTestEntries = 2000;
constexpr int32_t kSelfTestRounds = 100;
constexpr char kSelfTestSentence[] =
    "The quick brown fox jumps over the lazy dog while a substitute judge reads the "
    "subpoena to the jury in the subdued light of the courtroom.";

// The leftmost position at which any entry occurs, by one plain search per entry.
int32_t PlainFirstHit(const std::vector<std::string>& entries, const char* text) {
  int32_t first = -1;
  for (const std::string& entry : entries) {
    const char* hit = std::strstr(text, entry.c_str());
    if (hit != nullptr && (first < 0 || hit - text < first)) first = static_cast<int32_t>(hit - text);
  }
  return first;
}

}  // namespace

int32_t TestMatchSubstitution() {
  SeedPseudoRandom(2000);
  CSubstringIndex index;
  std::vector<std::string> entries;
  for (int32_t i = 0; i < kSelfTestEntries; i++) {
    // Gives "a sub" to "z sub", so 2000 entries hold at most 26 different texts and the index must
    // cope with repeats. With "a sub" among them, the expected position is 50, the start of "a
    // substitute".
    std::string entry(1, static_cast<char>('a' + PseudoRandom15() % 26));
    entry += " sub";
    entries.push_back(entry);
    index.Add(entry.c_str(), true);
  }
  int32_t plain = -1;
  for (int32_t round = 0; round < kSelfTestRounds; round++) plain = PlainFirstHit(entries, kSelfTestSentence);
  int32_t indexed = -1;
  for (int32_t round = 0; round < kSelfTestRounds; round++) index.Find(kSelfTestSentence, &indexed, nullptr);
  return plain == indexed ? 0 : 1;
}
