// The secure component's rule lists: reading them from the settings and finding the
// rule an e-mail meets.
#include "mailserver/security/secure_rule.h"

#include <string>

#include "shared/app/config/config.h"

// Turns numbered settings into rules and picks the one that decides an e-mail's failure action.
// The list's Configure builds the key prefix and lets each rule read itself until one answers 0.
// Callers then pass the index from FindMatchingRule to FailureAction, which falls back to the
// list's own action when no rule matched.
int32_t CSecureRule::Configure(CConfig* configuration, CXMLNode* schema, const char* prefix, int32_t a, int32_t b,
                               CLogFile* log) {
  const int32_t result = CEmailRule::Configure(configuration, schema, prefix, a, b, log);
  if (result != 0) {
    actionFail = 0;
    const std::string key = std::string(prefix != nullptr ? prefix : "") + "actionfail";
    configuration->GetInt(schema, key.c_str(), actionFail, nullptr, a, -1);
  }
  return result;
}

int32_t CSecureRuleList::Configure(CConfig& configuration, CXMLNode* schema, const char* prefix, CLogFile* log) {
  (void)log;
  const std::string base = prefix != nullptr ? prefix : "";
  actionFail = 0;
  configuration.GetInt(schema, (base + "actionfail").c_str(), actionFail, nullptr, -1, -1);
  // Old rules go first, so configuring again replaces the list instead of adding to it.
  rules.clear();
  const std::string rulePrefix = base + "rule:";
  for (int32_t index = 0;; index++) {
    auto rule = std::make_unique<CSecureRule>();
    if (rule->Configure(&configuration, schema, rulePrefix.c_str(), index, -1, nullptr) == 0) break;
    rules.push_back(std::move(rule));
  }
  return rules.empty() ? 0 : 1;
}

int32_t CSecureRuleList::FindMatchingRule(CEmail* email, int32_t& index) {
  for (size_t at = 0; at < rules.size(); at++) {
    // Match answers 0 for a hit. The loop does not stop there, so later rules override earlier
    // ones.
    if (rules[at]->Match(email, nullptr, nullptr) == 0) index = static_cast<int32_t>(at);
  }
  return 1;
}

int32_t CSecureRuleList::FailureAction(int32_t index) const {
  return index >= 0 && index < GetCount() ? GetAt(index)->actionFail : actionFail;
}

void CSecureRuleList::SetLocalDomains(const CLocalDomains* domains) {
  for (auto& rule : rules) rule->SetLocalDomains(domains);
}
