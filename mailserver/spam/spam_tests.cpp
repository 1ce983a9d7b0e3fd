// The downloaded-phrase test and the rule identifier check shared by the heuristic tests.
#include "mailserver/spam/spam_tests.h"

#include <cstring>

#include "mailserver/spam/pattern_agent.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/strings/ascii_case.h"

bool IsSpamRuleIdentifier(const char* text) {
  return text != nullptr && strncmp(text, kRuleIdPrefix, sizeof(kRuleIdPrefix) - 1) == 0;
}

std::string SpamLowerCopy(std::string text) {
  for (char& c : text) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return text;
}

void SpamTestDisallowedPhrase(CSpamTestSlot* slot, int32_t action, const char* rule, const char* source,
                              const char* place, CMatchExpr* list, const char* text, CSpamCheckResult* result) {
  if (result == nullptr || list == nullptr || text == nullptr || !result->CanApply(action)) return;
  int32_t index = -1;
  CStr term;
  if (list->Match(text, &index, &term) != 0 || index < 0) return;
  CStr reason;
  reason.Format("disallowed phrase (from %s) was found in the %s", source, place);
  result->AddHit(slot, action, rule, reason.GetTextOrEmpty(), term.GetTextOrEmpty());
}
