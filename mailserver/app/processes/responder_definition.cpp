// CResponderDefinition and CResponderRule: reading a responder and its rules from the
// settings.
#include "mailserver/app/processes/responder_definition.h"

#include <string>

#include "shared/app/config/config.h"
#include "shared/base/lists/pattern_list.h"

namespace {

// Reads responders and their rules out of the numbered settings. CResponderDefinition::Configure
// takes one responder's own settings, then creates rules for rule index 0, 1, 2 and so on until
// one reports that it does not exist. Each rule reads its conditions through its base class before
// adding its response and rerouting. The key is worked out last, because it may have to come from
// the first rule.
constexpr char kResponderRulePrefix[] = "responder:responder:rule:";

// Reads "<prefix>response", "<prefix>responsehtml" and "<prefix>responsesubject".
void ConfigureResponse(CConfig& configuration, CXMLNode* schemaRoot, const std::string& prefix, int32_t a, int32_t b,
                       CResponseText& response) {
  CStr plain;
  CStr html;
  configuration.GetString(schemaRoot, (prefix + "response").c_str(), plain, nullptr, a, b);
  configuration.GetString(schemaRoot, (prefix + "responsehtml").c_str(), html, nullptr, a, b);
  // An empty text is passed as null, so SetTexts can tell a text that was not given from one that
  // was.
  response.SetTexts(plain.GetLength() > 0 ? plain.GetTextOrEmpty() : nullptr,
                    html.GetLength() > 0 ? html.GetTextOrEmpty() : nullptr, kResponseLineWidth);
  configuration.GetString(schemaRoot, (prefix + "responsesubject").c_str(), response.subject, nullptr, a, b);
}

}  // namespace

int32_t CResponderRule::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* prefix,
                                  int32_t responderIndex, int32_t ruleIndex) {
  // A result other than 1 stops here, before any response setting is read, and ends the rule loop
  // in CResponderDefinition::Configure.
  if (CEmailRule::Configure(&configuration, schemaRoot, prefix, responderIndex, ruleIndex, nullptr) != 1) return 0;
  const std::string base(prefix);
  configuration.GetBool(schemaRoot, (base + "sendresponse").c_str(), sendResponse, nullptr, responderIndex, ruleIndex);
  ConfigureResponse(configuration, schemaRoot, base, responderIndex, ruleIndex, response);
  configuration.GetBool(schemaRoot, (base + "reroute").c_str(), reroute, nullptr, responderIndex, ruleIndex);
  configuration.GetString(schemaRoot, (base + "destination").c_str(), destination, nullptr, responderIndex, ruleIndex);
  destination.Trim();
  return 1;
}

int32_t CResponderDefinition::Configure(int32_t index, CConfig& configuration, CXMLNode* schemaRoot) {
  // A responder exists only where its recipient setting is present (it may be empty).
  if (configuration.GetString(schemaRoot, "responder:responder:recipient", recipient, nullptr, index, -1) != 0) {
    return 0;
  }
  recipient.Trim();
  configuration.GetBool(schemaRoot, "responder:responder:enable", enabled, nullptr, index, -1);
  configuration.GetBool(schemaRoot, "responder:responder:sendtorecipient", sendToRecipient, nullptr, index, -1);
  configuration.GetBool(schemaRoot, "responder:responder:sendresponse", sendResponse, nullptr, index, -1);
  ConfigureResponse(configuration, schemaRoot, "responder:responder:", index, -1, response);
  configuration.GetBool(schemaRoot, "responder:responder:defaultreroute", defaultReroute, nullptr, index, -1);
  configuration.GetString(schemaRoot, "responder:responder:defaultdestination", defaultDestination, nullptr, index, -1);
  defaultDestination.Trim();
  configuration.GetBool(schemaRoot, "responder:responder:respondonrules", respondOnRules, nullptr, index, -1);
  // Clearing first keeps a repeated call from adding the same rules again.
  rules.clear();
  for (int32_t ruleIndex = 0;; ruleIndex++) {
    auto rule = std::make_unique<CResponderRule>();
    // The first missing number ends the list: with rules 0, 1 and 3 in the settings, rule 3 is not
    // read.
    if (rule->Configure(configuration, schemaRoot, kResponderRulePrefix, index, ruleIndex) != 1) break;
    rules.push_back(std::move(rule));
  }
  if (recipient.GetLength() > 0) {
    key.AssignCString(recipient.GetTextOrEmpty());
    return 1;
  }
  // With an empty recipient the first rule must supply the address. Returning 0 here also stops
  // the caller's loop, so responders with higher numbers are not read either.
  if (rules.empty() || rules[0]->recipientMatches == nullptr) return 0;
  const char* first = rules[0]->recipientMatches->GetAt(0);
  if (first == nullptr || *first == 0) return 0;
  key.AssignCString(first);
  return 1;
}
