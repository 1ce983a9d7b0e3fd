// The heuristic tests' common ground: the fixed test slots, the rule identifiers and
// the downloaded-phrase test that serves the sender, subject, content and link stages.
//
// Calling convention of every test: the slot (CSpamTestSlot*) and the action kind come
// first, the inputs follow and the result (CSpamCheckResult*) comes last; a test reports
// through AddHit / AddHitNumber, so the action kind alone decides what a finding does.
//
// Interface:
//   kSpamTestSlotCount, CSpamTestSlots (one slot per test; a slot's number never changes,
//     because fired slots become tokens of the pattern matcher);
//   IsSpamRuleIdentifier(text): the text begins with the rule prefix "xqzvx";
//   SpamLowerCopy(text): the ASCII lower-case copy the tests compare with;
//   SpamTestDisallowedPhrase(slot, action, rule, source, place, list, text, result);
//   AddTestHitTokens(hitTable, result): the summary tokens of which tests hit.
//
// Texts are zero-terminated Windows-1252 bytes; the tests read the caller's buffer.
#ifndef MAILSERVER_SPAM_SPAM_TESTS_H
#define MAILSERVER_SPAM_SPAM_TESTS_H

#include <array>
#include <cstdint>
#include <string>

#include "mailserver/spam/spam_check_result.h"

class CMatchExpr;

inline constexpr int32_t kSpamTestSlotCount = 83;
using CSpamTestSlots = std::array<CSpamTestSlot, kSpamTestSlotCount>;

// Rule identifiers and labels of the downloaded-phrase test.
inline constexpr char kRuleSubjectBadPhrase[] = "xqzvxsubjbadphrase";
inline constexpr char kRuleContentBadPhrase[] = "xqzvxcontbadphrase";
inline constexpr char kRuleUrlBadPhrase[] = "xqzvxurlbadphrase";
inline constexpr char kSourceUpdatedPhrases[] = "Internet updated phrases";
inline constexpr char kSourceUpdatedUrlPhrases[] = "Internet updated URL phrases";

bool IsSpamRuleIdentifier(const char* text);
// An ASCII lower-case copy (bytes above 127 stay as they are).
std::string SpamLowerCopy(std::string text);

// The spam check's hit table: one entry per test, the second number its hit count;
// entries 0-57 form the first group, 58-81 the second.
inline constexpr int32_t kTestHitEntries = 82;
inline constexpr int32_t kTestHitFirstGroup = 58;
struct CTestHit {
  uint32_t test = 0;
  uint32_t hits = 0;
};

// Appends the two group tokens ("~..." and "+..."), "xqzvxmmtg<h2>" and "xqzvxmmtb<h1>"
// to the result's rule-hit table.
void AddTestHitTokens(const CTestHit* hitTable, CSpamCheckResult* result);

void SpamTestDisallowedPhrase(CSpamTestSlot* slot, int32_t action, const char* rule, const char* source,
                              const char* place, CMatchExpr* list, const char* text, CSpamCheckResult* result);

#endif  // MAILSERVER_SPAM_SPAM_TESTS_H
