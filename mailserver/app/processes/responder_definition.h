// CResponderDefinition and CResponderRule: one system responder of the settings
// ("responder:responder:..."), its response, what happens to the recipient, and the
// rules that can change both per e-mail.
//
// Interface:
//   CResponderRule::Configure(configuration, schema, prefix, responderIndex, ruleIndex)
//     -> 1 when the rule exists (it has a name): the e-mail rule's conditions and then
//     its response, reroute flag and destination;
//   CResponderDefinition::Configure(index, configuration, schema) -> 1 when the
//     responder exists: a recipient setting, else the first recipient pattern of its
//     first rule, gives its key (its address); 0 ends the list of responders.
//
// The rules' date range also gives the start and end dates that the response can show.
#ifndef MAILSERVER_APP_PROCESSES_RESPONDER_DEFINITION_H
#define MAILSERVER_APP_PROCESSES_RESPONDER_DEFINITION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/app/processes/response_text.h"
#include "shared/base/strings/str.h"
#include "shared/stores/rules/email_rule.h"

class CConfig;
class CXMLNode;

// Line width of the response texts.
inline constexpr int32_t kResponseLineWidth = 74;

class CResponderRule : public CEmailRule {
 public:
  using CEmailRule::Configure;
  virtual int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* prefix, int32_t responderIndex,
                            int32_t ruleIndex);

  int32_t sendResponse = 1;
  CResponseText response;
  int32_t reroute = 0;
  CStr destination;
};

class CResponderDefinition {
 public:
  virtual ~CResponderDefinition() = default;
  const char* GetKey() const { return key.GetTextOrEmpty(); }
  virtual int32_t Configure(int32_t index, CConfig& configuration, CXMLNode* schemaRoot);

  CStr key;
  std::vector<std::unique_ptr<CResponderRule>> rules;
  CStr recipient;
  int32_t sendToRecipient = 1;
  int32_t enabled = 0;
  int32_t sendResponse = 1;
  CResponseText response;
  int32_t defaultReroute = 0;
  CStr defaultDestination;
  int32_t respondOnRules = 0;
};

#endif  // MAILSERVER_APP_PROCESSES_RESPONDER_DEFINITION_H
