// CRouteRule: one rule of a router route: an e-mail rule whose match reroutes the
// recipient to its destinations, takes recipient addresses out of the subject or the
// body, and may pin delivery to a given server.
//
// Interface:
//   Configure(configuration, schema, prefix, routeIndex, ruleIndex) -> 1 when the rule
//     exists (CEmailRule::Configure without a log, after the route keys below);
//   ExtractRecipients(email, known, found) -> how many addresses it appended to found:
//     addresses of the extraction spans that are neither in known nor in found yet, at
//     most the extract maximum;
//   HasForcing() whether delivery is pinned to forcedServer:forcedPort.
//
// Security: the subject and body are the sender's; addresses are taken only where the
// address parser validates them, within 1 MB of text, and never more than the maximum.
#ifndef MAILSERVER_APP_PROCESSES_ROUTE_RULE_H
#define MAILSERVER_APP_PROCESSES_ROUTE_RULE_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/stores/rules/email_rule.h"

// router:route:rule:extractrcpt.
inline constexpr int32_t kExtractNone = 0;
inline constexpr int32_t kExtractSubject = 1;
inline constexpr int32_t kExtractBody = 2;

class CRouteRule : public CEmailRule {
 public:
  using CEmailRule::Configure;
  virtual int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* prefix, int32_t routeIndex,
                            int32_t ruleIndex);

  int32_t ExtractRecipients(CEmail& email, const CSZList& known, CSZList& found);
  bool HasForcing() const { return forceDelivery != 0 && forcedServer.GetLength() > 0 && forcedPort != 0; }

  std::unique_ptr<CSZList> destinations;
  int32_t extractMode = kExtractNone;
  CStr extractStart;
  CStr extractEnd;
  int32_t extractMaximum = 0;
  int32_t forceDelivery = 0;
  CStr forcedServer;
  int32_t forcedPort = 0;
  int32_t forcedSsl = 0;
};

// The addresses of the spans of text that the markers choose (see route_rule.cpp),
// appended to found when not in known or found yet; at most maximum; how many.
int32_t ExtractAddressSpans(const char* text, const char* startMarker, const char* endMarker, int32_t maximum,
                            const CSZList& known, CSZList& found);

#endif  // MAILSERVER_APP_PROCESSES_ROUTE_RULE_H
