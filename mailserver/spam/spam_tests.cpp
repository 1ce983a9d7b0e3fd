// The downloaded-phrase test and the rule identifier check shared by the heuristic tests.
#include "mailserver/spam/spam_tests.h"

#include <cstring>

#include "mailserver/spam/pattern_agent.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/strings/ascii_case.h"

bool IsSpamRuleIdentifier(const char* text) {
  // The size less one leaves out the terminating zero, so only the prefix is compared,
  // case-sensitively; the bare prefix passes and null gives false.
  return text != nullptr && strncmp(text, kRuleIdPrefix, sizeof(kRuleIdPrefix) - 1) == 0;
}

std::string SpamLowerCopy(std::string text) {
  // The cast keeps bytes above 127 from reaching AsciiToLower as negative values where char is
  // signed.
  for (char& c : text) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return text;
}

void SpamTestDisallowedPhrase(CSpamTestSlot* slot, int32_t action, const char* rule, const char* source,
                              const char* place, CMatchExpr* list, const char* text, CSpamCheckResult* result) {
  if (result == nullptr || list == nullptr || text == nullptr || !result->CanApply(action)) return;
  int32_t index = -1;
  CStr term;
  // A hit needs both a return of 0 and an index moved off its initial -1.
  if (list->Match(text, &index, &term) != 0 || index < 0) return;
  CStr reason;
  reason.Format("disallowed phrase (from %s) was found in the %s", source, place);
  result->AddHit(slot, action, rule, reason.GetTextOrEmpty(), term.GetTextOrEmpty());
}

namespace {

char HexDigit(uint32_t value) { return "0123456789ABCDEF"[value & 0xF]; }

// One group's token: a hex digit per four tests, then 'A' plus the bits left over.
std::string HitGroupToken(char first, const CTestHit* table, int32_t from, int32_t to, uint32_t& bits,
                          uint32_t& hits) {
  std::string token(1, first);
  for (int32_t i = from; i < to; i++) {
    if (table[i].hits > 0) {
      bits |= 1u << (i % 4);
      hits++;
    }
    // A digit closes at each multiple of four: the first covers test 0 alone, the next tests 1 to
    // 4. Hits in tests 1 and 4 set bits 1 and 0, giving '3'.
    if (i % 4 == 0) {
      token += HexDigit(bits);
      bits = 0;
    }
  }
  // The leftover bits are not cleared, and the caller shares them between groups: test 57 sets bit
  // 1, ending the first token in 'C' and also entering the second token's first digit.
  token += static_cast<char>('A' + bits);
  return token;
}

}  // namespace

void AddTestHitTokens(const CTestHit* hitTable, CSpamCheckResult* result) {
  if (hitTable == nullptr || result == nullptr) return;
  uint32_t bits = 0, firstHits = 0, secondHits = 0;
  const std::string first = HitGroupToken('~', hitTable, 0, kTestHitFirstGroup, bits, firstHits);
  const std::string second = HitGroupToken('+', hitTable, kTestHitFirstGroup, kTestHitEntries, bits, secondHits);
  // Tokens are counted even when no test hit: the first is then '~', fifteen zeros and 'A'.
  result->CountRuleHit(first.c_str(), 1);
  result->CountRuleHit(second.c_str(), 1);
  result->CountRuleHit(("xqzvxmmtg" + std::to_string(secondHits)).c_str(), 1);
  result->CountRuleHit(("xqzvxmmtb" + std::to_string(firstHits)).c_str(), 1);
}
