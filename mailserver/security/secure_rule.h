// CSecureRule and CSecureRuleList: the rules of one S/MIME operation of the secure
// component (signing, encryption, decryption, verification), read from a family of
// settings, each with its failure action.
//
// Interface:
//   CSecureRule::Configure(configuration, schema, prefix, a, b, log) -> the e-mail rule's
//     answer; a rule that exists also reads prefix + "actionfail" for index a;
//   CSecureRuleList::Configure(configuration, schema, prefix, log) -> 1 when at least one
//     rule was read: prefix + "actionfail" (unnumbered) is the list's own failure action,
//     the rules are prefix + "rule:" + key for the numbers 0, 1, ... up to the first
//     number without a rule;
//   FindMatchingRule(email, index) -> 1, index the last rule that matches (the caller
//     presets -1); FailureAction(index) the rule's failure action, the list's for -1.
//
// A failure action of 0 lets the e-mail go on without the operation; any other value
// withholds it (what that means is the operation's: see secure.h).
#ifndef MAILSERVER_SECURITY_SECURE_RULE_H
#define MAILSERVER_SECURITY_SECURE_RULE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/stores/rules/email_rule.h"

class CSecureRule : public CEmailRule {
 public:
  int32_t Configure(CConfig* configuration, CXMLNode* schema, const char* prefix, int32_t a, int32_t b,
                    CLogFile* log) override;

  int32_t actionFail = 0;
};

class CSecureRuleList {
 public:
  virtual ~CSecureRuleList() = default;
  virtual int32_t Configure(CConfig& configuration, CXMLNode* schema, const char* prefix, CLogFile* log);

  int32_t FindMatchingRule(CEmail* email, int32_t& index);
  int32_t FailureAction(int32_t index) const;
  int32_t GetCount() const { return static_cast<int32_t>(rules.size()); }
  CSecureRule* GetAt(int32_t index) const { return rules[static_cast<size_t>(index)].get(); }
  void SetLocalDomains(const CLocalDomains* domains);

  int32_t actionFail = 0;

 private:
  std::vector<std::unique_ptr<CSecureRule>> rules;
};

#endif  // MAILSERVER_SECURITY_SECURE_RULE_H
