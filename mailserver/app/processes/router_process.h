// CRouterProcess: the e-mail process that redirects, copies, tags and pins the delivery
// of e-mails by configured routes ("router", "Router"). A route applies to the
// recipients whose address and sender match its patterns and whose direction it
// accepts; its rules (CRouteRule) decide per recipient whether the e-mail is rerouted,
// whether addresses are taken from the subject or body, whether the subject, body or
// headers are tagged, and whether delivery is forced through a given server (the
// "rcptroutes" records the SMTP sender honours). A second stage reroutes recipients by
// the detected language of the e-mail. CRouteDefinition is one route.
//
// Interface:
//   Configure(configuration, schema, section): the routes and their rules, ordered by
//     "router:routematching" ("Priority", "Best", else as written), and the language
//     routing; the language detector is loaded once, at the first call, from the
//     program folder's language data;
//   Process(store, email) -> the same e-mail, routed;
//   RegisterDestinations(index): every recipient pattern of every enabled route ("*@*"
//     included) as a destination of type Route.
//
// A route without directions is skipped for every e-mail whose direction is known; the
// schema's default selects all four.
#ifndef MAILSERVER_APP_PROCESSES_ROUTER_PROCESS_H
#define MAILSERVER_APP_PROCESSES_ROUTER_PROCESS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/app/email_process.h"
#include "mailserver/app/processes/route_rule.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CLanguageDetector;

inline constexpr char kRouterKeyName[] = "router";
inline constexpr char kRouterDisplayName[] = "Router";

class CRouteDefinition {
 public:
  explicit CRouteDefinition(CLanguageDetector* detector) : languageDetector(detector) {}
  virtual ~CRouteDefinition() = default;
  // 1 when "router:route:name" exists for the index, else 0 and nothing is read.
  virtual int32_t Configure(int32_t index, CConfig& configuration, CXMLNode* schemaRoot);

  bool HasForcing() const { return forceDelivery != 0 && forcedServer.GetLength() > 0 && forcedPort != 0; }

  CLanguageDetector* languageDetector = nullptr;  // the router's
  std::vector<std::unique_ptr<CRouteRule>> rules;
  int32_t priority = 0;
  int32_t enabled = 1;
  int32_t bcc = 0;
  int32_t retainTo = 0;
  CStr name;
  CStr description;
  // Shortest pattern lengths: 0 for the "*@*" that stands in for an empty setting.
  int32_t recipientLength = 0;
  std::unique_ptr<CPatternList> recipientPatterns;
  int32_t senderLength = 0;
  std::unique_ptr<CPatternList> senderPatterns;
  std::unique_ptr<CSZList> defaultDestinations;
  int32_t forceDelivery = 0;
  CStr forcedServer;
  int32_t forcedPort = 0;
  int32_t forcedSsl = 0;
  int32_t keepRecipient = 0;
  int32_t directions = 0;  // as read: 2 inbound, 4 outbound, 8 relayed, 16 internal
};

class CRouterProcess : public CEmailProcess {
 public:
  CRouterProcess();
  ~CRouterProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void RegisterDestinations(CLocalDestinationIndex& index) override;

  int32_t GetRouteCount() const { return static_cast<int32_t>(routes.size()); }
  CRouteDefinition* GetRoute(int32_t index) const { return routes[static_cast<size_t>(index)].get(); }

 private:
  struct RecipientPass;
  void ConfigureLanguageRouting(CConfig& configuration, CXMLNode* schemaRoot);
  void SortRoutes();
  // One route for the current recipient of the pass; true when it counted as used.
  bool ApplyRoute(CRouteDefinition& route, CEmail& email, RecipientPass& pass);
  void ApplyRule(CRouteDefinition& route, CRouteRule& rule, CEmail& email, RecipientPass& pass, CStr& actions);
  void ForceRoute(CRouteDefinition& route, const char* recipient, CEmail& email, CStr& actions);
  void RouteByLanguage(CEmail& email);

  CStr routeMatching;
  std::vector<std::unique_ptr<CRouteDefinition>> routes;
  std::unique_ptr<CLanguageDetector> languageDetector;
  bool detectorLoaded = false;  // the first Configure tried
  int32_t languageEnabled = 0;
  std::unique_ptr<CPatternList> languagePatterns;
  // One entry per detector language in its order, then the "unmatched" one.
  std::vector<int32_t> languageEnabledList;
  std::vector<CStr> languageDestinations;
};

#endif  // MAILSERVER_APP_PROCESSES_ROUTER_PROCESS_H
