// CRouterProcess and CRouteDefinition: the routes of the settings, their order, the
// per-recipient routing with its rule actions and forced servers, and the language
// routing that follows it.
#include "mailserver/app/processes/router_process.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/app/process_domain_list.h"
#include "shared/app/config/config.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/text/language_detector.h"
#include "shared/storage/logs/log_file.h"

namespace {

// CRouteRule::Configure puts this before each of its key names, so "destination" is read as
// "router:route:rule:destination". The trailing colon is therefore part of the value.
constexpr char kRulePrefix[] = "router:route:rule:";
constexpr char kAnyAddress[] = "*@*";
constexpr char kForcedAction[] = "forced server";

// "pattern,pattern": the patterns and the length of the shortest; "*@*" and 0 for none.
std::unique_ptr<CPatternList> AddressPatterns(const CStr& setting, int32_t& shortest) {
  auto patterns = std::make_unique<CPatternList>(1, false);
  shortest = 0;
  const char* cursor = setting.GetTextOrEmpty();
  // Splits at commas and skips empty pieces. For "sales@*,*@x" the lengths are 7 and 3, so
  // shortest becomes 3. A pattern that Add refuses with a negative result does not count towards
  // it.
  while (*cursor != 0) {
    const size_t length = strcspn(cursor, ",");
    if (length > 0) {
      const CStr pattern(static_cast<int32_t>(length), cursor);
      if (patterns->Add(pattern.GetTextOrEmpty()) >= 0 &&
          (shortest == 0 || static_cast<int32_t>(length) < shortest)) {
        shortest = static_cast<int32_t>(length);
      }
    }
    cursor += length;
    // The cursor now stands on a comma or on the terminating zero. Only a comma is stepped over,
    // so the loop cannot run past the end of the setting.
    if (*cursor == ',') cursor++;
  }
  // An empty setting must match every address, so a wildcard is put in its place. Its length is
  // reported as 0 and not 3, which ranks the route below one whose pattern was written out.
  if (patterns->GetCount() == 0) {
    patterns->Add(kAnyAddress);
    shortest = 0;
  }
  return patterns;
}

// Route direction bits (2 inbound .. 16 internal) against the e-mail's (1 .. 8).
bool DirectionsMeet(int32_t routeDirections, int32_t emailDirections) {
  // The route's bits stand one place higher than the e-mail's, hence the shift: a route value of 4
  // becomes 2 and meets an e-mail value of 2. A route value of 0 meets nothing.
  return ((routeDirections >> 1) & emailDirections) != 0;
}

// Builds the action part of the log line, such as "tagged subject and forced server". ApplyRoute
// also takes a non-empty text as a sign that the route did something, so add only what really
// happened.
void AddAction(CStr& actions, const char* text) {
  if (actions.GetLength() > 0) actions.Append(" and ");
  actions.Append(text);
}

// The measure of how specific a route is when SortRoutes compares two of them: sender length 0 and
// recipient length 12 give 12, which beats 4 and 5 with 9.
int32_t PatternLengths(const CRouteDefinition& route) { return route.senderLength + route.recipientLength; }

}  // namespace

// The state of one recipient's pass over the routes.
struct CRouterProcess::RecipientPass {
  // The address as it stood when the pass began. All routes are matched against it, even after an
  // earlier route has taken it out of the e-mail.
  CStr recipient;
  int32_t* index = nullptr;   // the recipient loop's index, stepped back on removal
  bool removed = false;       // the recipient left the e-mail (once)
  // Shared by the passes of all recipients of one e-mail, so a destination reached through two
  // recipients is found here the second time.
  CSZList* newRecipients = nullptr;
  CStr ruleName;              // of the last rule that matched
  // ApplyRoute resets this and ruleName for each route, while removed lasts for the whole pass.
  bool ruleMatched = false;
};

// --- Settings ------------------------------------------------------------------------------

int32_t CRouteDefinition::Configure(int32_t index, CConfig& configuration, CXMLNode* schemaRoot) {
  // The name marks the existence of a route. Returning 0 here ends the router's reading loop, so
  // route indexes must follow one another without a gap.
  if (configuration.GetString(schemaRoot, "router:route:name", name, nullptr, index, -1) != 0) return 0;
  configuration.GetInt(schemaRoot, "router:route:priority", priority, nullptr, index, -1);
  configuration.GetString(schemaRoot, "router:route:description", description, nullptr, index, -1);
  configuration.GetStringList(schemaRoot, "router:route:defaultdestination", defaultDestinations, nullptr, index, -1);
  configuration.GetString(schemaRoot, "router:route:forceserver", forcedServer, nullptr, index, -1);
  forcedServer.Trim();
  configuration.GetInt(schemaRoot, "router:route:forceport", forcedPort, nullptr, index, -1);
  configuration.GetEnum(schemaRoot, "router:route:forcessl", forcedSsl, nullptr, index, -1);
  configuration.GetBool(schemaRoot, "router:route:forceto", forceDelivery, nullptr, index, -1);
  configuration.GetBool(schemaRoot, "router:route:originalenable", keepRecipient, nullptr, index, -1);
  configuration.GetBool(schemaRoot, "router:route:enable", enabled, nullptr, index, -1);
  configuration.GetBool(schemaRoot, "router:route:bcc", bcc, nullptr, index, -1);
  configuration.GetBool(schemaRoot, "router:route:retainto", retainTo, nullptr, index, -1);
  configuration.GetFlags(schemaRoot, "router:route:directions", directions, nullptr, index, -1);
  rules.clear();
  // Rules are read until the first index for which Configure does not return 1; a gap in the
  // numbering ends the list, and the rule object built for that index is dropped.
  for (int32_t ruleIndex = 0;; ruleIndex++) {
    auto rule = std::make_unique<CRouteRule>();
    // The detector is handed over before the rule reads its settings. It is null when the language
    // data could not be loaded.
    rule->SetLanguageDetector(languageDetector);
    if (rule->Configure(configuration, schemaRoot, kRulePrefix, index, ruleIndex) != 1) break;
    rules.push_back(std::move(rule));
  }
  CStr patterns;
  configuration.GetString(schemaRoot, "router:route:sender", patterns, nullptr, index, -1);
  senderPatterns = AddressPatterns(patterns, senderLength);
  // The same variable serves both settings. Without emptying it, the sender patterns could be
  // taken for recipient patterns if the second read stored nothing.
  patterns.Empty();
  configuration.GetString(schemaRoot, "router:route:recipient", patterns, nullptr, index, -1);
  recipientPatterns = AddressPatterns(patterns, recipientLength);
  return 1;
}

CRouterProcess::CRouterProcess() : CEmailProcess(kRouterDisplayName, kRouterKeyName) { directPath = 1; }

CRouterProcess::~CRouterProcess() = default;

int32_t CRouterProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* /*section*/) {
  // The base class's result is kept and returned at the end; the routes are built whatever it is.
  const int32_t result = CEmailProcess::Configure(configuration, schemaRoot, kRouterKeyName);
  ConfigureLog(configuration, schemaRoot, kRouterKeyName);
  routeMatching.Empty();
  configuration.GetString(schemaRoot, "router:routematching", routeMatching, nullptr, -1, -1);
  CLogFile* log = GetLog();
  if (!detectorLoaded) {
    // Set before the attempt, so a failed load is not repeated at the next Configure. The detector
    // then stays null, which switches language routing off and gives the routes a null detector.
    detectorLoaded = true;
    if (log != nullptr) log->Write(kLogKindMessage, kLogLevelDebug, "Initializing language matchers...");
    languageDetector = std::make_unique<CLanguageDetector>();
    if (languageDetector->Load() != 0) {
      languageDetector.reset();
      if (log != nullptr) log->Write(kLogKindError, kLogLevelCritical, "Could not initialize language matchers");
    } else if (log != nullptr) {
      log->Write(kLogKindMessage, kLogLevelDebug, "Language matchers initialized.");
    }
  }
  // Must come after the detector is loaded, because the names of the settings it reads are built
  // from the detector's language codes.
  ConfigureLanguageRouting(configuration, schemaRoot);
  routes.clear();
  for (int32_t index = 0;; index++) {
    auto route = std::make_unique<CRouteDefinition>(languageDetector.get());
    if (route->Configure(index, configuration, schemaRoot) != 1) break;
    routes.push_back(std::move(route));
  }
  // Sorting needs both routeMatching, read above, and the pattern lengths that each route worked
  // out in its own Configure.
  SortRoutes();
  return result;
}

void CRouterProcess::ConfigureLanguageRouting(CConfig& configuration, CXMLNode* schemaRoot) {
  // Everything is cleared first, so a repeated Configure keeps nothing of the earlier settings. If
  // the function returns early, languagePatterns stays null and RouteByLanguage does not touch the
  // empty lists.
  languageEnabled = 0;
  configuration.GetBool(schemaRoot, "router:languageenable", languageEnabled, nullptr, -1, -1);
  languagePatterns.reset();
  languageEnabledList.clear();
  languageDestinations.clear();
  if (languageEnabled == 0 || languageDetector == nullptr) return;
  CLogFile* log = GetLog();
  configuration.GetPatternList(schemaRoot, "router:languagercptto", languagePatterns, nullptr, -1, -1);
  if (languagePatterns != nullptr && log != nullptr && log->Passes(kLogKindMessage, kLogLevelFull)) {
    CStr joined;
    languagePatterns->Join(joined, ",", false, false);
    log->Printf(kLogKindMessage, kLogLevelFull, "Performing language routing for %s", joined.GetTextOrEmpty());
  }
  // Appends to both lists at once, so one index serves both. A code "xx" reads
  // "router:languageenablexx" and "router:languagedestxx". A missing switch counts as off, because
  // the value starts at 0.
  auto readEntry = [&](const char* code) {
    CStr name("router:languageenable");
    name.Append(code);
    int32_t enabledValue = 0;
    configuration.GetBool(schemaRoot, name.GetTextOrEmpty(), enabledValue, nullptr, -1, -1);
    name.AssignCString("router:languagedest");
    name.Append(code);
    CStr destination;
    configuration.GetString(schemaRoot, name.GetTextOrEmpty(), destination, nullptr, -1, -1);
    destination.Trim();
    languageEnabledList.push_back(enabledValue);
    languageDestinations.push_back(destination);
  };
  for (int32_t i = 0; i < languageDetector->GetLanguageCount(); i++) {
    readEntry(languageDetector->GetLanguage(i)->code.GetTextOrEmpty());
  }
  // This entry must stay last: RouteByLanguage finds it at size() - 1. With three languages they
  // hold indexes 0 to 2 and this one holds 3.
  readEntry("unmatched");
}

void CRouterProcess::SortRoutes() {
  const char* matching = routeMatching.GetTextOrEmpty();
  if (strcasecmp(matching, "Priority") == 0) {
    // The lower priority number goes first; among equal numbers the longer patterns win. Routes
    // equal in both have no guaranteed order, since std::sort is not stable.
    std::sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
      if (a->priority != b->priority) return a->priority < b->priority;
      return PatternLengths(*a) > PatternLengths(*b);
    });
  } else if (strcasecmp(matching, "Best") == 0) {
    // The same two criteria the other way round: a route with length 12 and priority 9 comes
    // before one with length 8 and priority 1.
    std::sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
      if (PatternLengths(*a) != PatternLengths(*b)) return PatternLengths(*a) > PatternLengths(*b);
      return a->priority < b->priority;
    });
  }
}

void CRouterProcess::RegisterDestinations(CLocalDestinationIndex& index) {
  for (const auto& route : routes) {
    if (route->enabled == 0 || route->recipientPatterns == nullptr) continue;
    for (int32_t i = 0; i < route->recipientPatterns->GetCount(); i++) {
      index.Add(route->recipientPatterns->GetAt(i), kDestinationRoute);
    }
  }
}

// --- Routing ------------------------------------------------------------------------------

CEmail* CRouterProcess::Process(CEmailStore* /*store*/, CEmail* email) {
  if (email == nullptr) return email;
  if (!routes.empty()) {
    const char* envelopeSender = email->GetSenderAddress(true);
    const CStr sender(envelopeSender != nullptr ? envelopeSender : "");
    const int32_t emailDirections = email->ClassifyDirection(GetLocalDomains(), false);
    // Destinations are gathered here and added to the e-mail only after the loop. Added at once,
    // they would raise the recipient count and be run through the routes themselves.
    CSZList newRecipients;
    const CRouteDefinition* lastApplied = nullptr;
    const bool stopAtFirstUsed =
        strcasecmp(routeMatching.GetTextOrEmpty(), "Priority") == 0 || strcasecmp(routeMatching.GetTextOrEmpty(), "Best") == 0;
    // Recipients can leave the e-mail on the way: the count is read again on every pass.
    for (int32_t index = 0; index < email->GetRecipientCount(); index++) {
      RecipientPass pass;
      pass.recipient.AssignCString(email->GetRecipient(index));
      pass.index = &index;
      pass.newRecipients = &newRecipients;
      for (const auto& route : routes) {
        // The recipient and the sender must each match one of the route's patterns; FindText
        // reports no match with a negative value.
        if (route->enabled == 0 || route->recipientPatterns->FindText(pass.recipient.GetTextOrEmpty()) < 0 ||
            route->senderPatterns->FindText(sender.GetTextOrEmpty()) < 0) {
          continue;
        }
        // A direction of 0 means that it is not known, and then the route's direction setting is
        // not applied at all.
        if (emailDirections != 0 && !DirectionsMeet(route->directions, emailDirections)) {
          CLogFile* log = GetLog();
          if (log != nullptr) {
            log->Printf(kLogKindMessage, kLogLevelFull, "Router '%s' did not match directions to be processed",
                        route->name.GetTextOrEmpty());
          }
          continue;
        }
        // Noted before the route is applied, so it also holds for a route that ApplyRoute then
        // reports as unused.
        lastApplied = route.get();
        // With "Priority" or "Best" the first route that did something ends the search for this
        // recipient. With other values every matching route is applied in turn.
        if (ApplyRoute(*route, *email, pass) && stopAtFirstUsed) break;
      }
    }
    if (lastApplied != nullptr) {
      // The new recipients are one list for the whole e-mail, so one route decides how all of them
      // are added: the last one that passed the checks for any recipient.
      const bool envelopeOnly = lastApplied->retainTo != 0 || lastApplied->bcc != 0;
      for (int32_t i = 0; i < newRecipients.GetCount(); i++) {
        const char* address = newRecipients.GetAt(i);
        if (envelopeOnly) {
          email->AddRecipient(address);
        } else {
          email->AddRecipientAddress(std::make_unique<CEmailAddress>(address, nullptr), true);
        }
      }
      if (newRecipients.GetCount() > 0) email->SetModified(1);
    }
  }
  // Runs even when there are no routes, and after the new recipients were added, so the
  // destinations of the routes are themselves subject to language routing.
  RouteByLanguage(*email);
  return email;
}

namespace {

// Takes the recipient out of the e-mail once: out of the envelope only when the To line
// is to keep naming it, else out of To, Cc and the envelope. The recipient loop's index
// steps back, so that the recipient that moves into its place is not skipped.
void RemoveRoutedRecipient(CEmail& email, const char* recipient, bool retainTo, int32_t& index, bool& removed) {
  // The index may step back only once for each recipient. A second step, from another rule or
  // route of the same pass, would bring an earlier recipient round again.
  if (removed || email.FindRecipient(recipient) < 0) return;
  if (retainTo) {
    email.RemoveRecipient(recipient);
  } else {
    email.RemoveAddressEverywhere(recipient);
  }
  email.SetModified(1);
  removed = true;
  // With recipients a, b, c and b removed at index 1, c moves to 1. The index drops to 0 and the
  // loop's increment brings it back to 1, so c comes next. At index 0 it is -1 for a moment.
  index--;
}

}  // namespace

bool CRouterProcess::ApplyRoute(CRouteDefinition& route, CEmail& email, RecipientPass& pass) {
  CStr actions;
  // Reset for each route: a rule that matched in an earlier route must not hold back this route's
  // default destinations.
  pass.ruleMatched = false;
  pass.ruleName.Empty();
  for (const auto& rule : route.rules) {
    rule->SetLocalDomains(GetLocalDomains());
    // Match returns 0 for a match. The loop does not stop there: every matching rule is applied,
    // in order, and a later rule is matched against the e-mail as the earlier ones left it.
    if (rule->Match(&email, nullptr, nullptr) != 0) continue;
    ApplyRule(route, *rule, email, pass, actions);
  }
  const char* recipient = pass.recipient.GetTextOrEmpty();
  // Must follow the rules, so that a server forced by a rule for this recipient is already
  // recorded and the route's own does not replace it.
  ForceRoute(route, recipient, email, actions);
  const bool hasDefaults = route.defaultDestinations != nullptr && route.defaultDestinations->GetCount() > 0;
  bool used = false;
  // Defaults are the fallback for a recipient that no rule matched. A matching rule that only tags
  // the e-mail is enough to keep them from being used.
  if (!pass.ruleMatched && hasDefaults) {
    used = true;
    if (route.keepRecipient == 0) RemoveRoutedRecipient(email, recipient, route.retainTo != 0, *pass.index, pass.removed);
    for (int32_t i = 0; i < route.defaultDestinations->GetCount(); i++) {
      const char* destination = route.defaultDestinations->GetAt(i);
      if (pass.newRecipients->FindNoCase(destination) >= 0) continue;
      pass.newRecipients->Add(destination);
      // The text is thrown away on purpose. A non-empty actions text would select the first log
      // form below, and the line naming the default destinations would not be written.
      CStr ignored;
      ForceRoute(route, destination, email, ignored);
    }
  }
  CLogFile* log = GetLog();
  const char* subject = email.GetSubject() != nullptr ? email.GetSubject() : "";
  CStr line("Router '");
  line.Append(route.name.GetTextOrEmpty());
  if (pass.ruleMatched && pass.ruleName.GetLength() > 0) line.AppendFormat(" (%s)", pass.ruleName.GetTextOrEmpty());
  line.Append("' ");
  // A route without a matching rule still counts as used when ForceRoute recorded its server for
  // the recipient, so with "Priority" or "Best" the search ends here too.
  if (pass.ruleMatched || actions.GetLength() > 0) {
    used = true;
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelFull, "%s%s '%s' <%s>", line.GetTextOrEmpty(), actions.GetTextOrEmpty(),
                  subject, email.GetId());
    }
  } else if (log != nullptr && hasDefaults) {
    CStr joined;
    route.defaultDestinations->Join(joined, ",", false, false);
    log->Printf(kLogKindMessage, kLogLevelFull, "%s sent '%s' (%s) to '%s'", line.GetTextOrEmpty(), subject,
                email.GetId(), joined.GetTextOrEmpty());
  } else if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelFull, "%s sent '%s' (%s) to '%s' (no default destination configured)",
                line.GetTextOrEmpty(), subject, email.GetId(), recipient);
  }
  // False only when no rule matched, no server was recorded and there are no default destinations.
  // The recipient then stays as it was and the next route may be tried.
  return used;
}

void CRouterProcess::ApplyRule(CRouteDefinition& route, CRouteRule& rule, CEmail& email, RecipientPass& pass,
                               CStr& actions) {
  pass.ruleMatched = true;
  pass.ruleName.Assign(rule.name);
  const char* recipient = pass.recipient.GetTextOrEmpty();
  CSZList extracted;
  // Done before the tagging below, so addresses in this rule's own subject or content tag are not
  // extracted. Passing newRecipients as the known list leaves out addresses already gathered for
  // this e-mail.
  const int32_t extractedCount = rule.ExtractRecipients(email, *pass.newRecipients, extracted);
  const bool hasDestinations = rule.destinations != nullptr && rule.destinations->GetCount() > 0;
  // The recipient is given up only when the rule names something to take its place. A rule that
  // merely tags or forces a server leaves it in the e-mail.
  if (route.keepRecipient == 0 && (hasDestinations || extractedCount > 0)) {
    RemoveRoutedRecipient(email, recipient, route.retainTo != 0, *pass.index, pass.removed);
  }
  if (rule.subjectTag.GetLength() > 0) {
    CStr subject(rule.subjectTag);
    const char* old = email.GetSubject();
    // The tag is a template: "[List] <subject>" turns "Hello" into "[List] Hello". A tag without
    // the placeholder replaces the whole subject, and a missing subject is filled in as empty
    // text.
    subject.ReplaceAll("<subject>", old != nullptr ? old : "");
    email.SetSubject(subject.GetTextOrEmpty());
    AddAction(actions, "tagged subject");
  }
  if (rule.contentTag.GetLength() > 0) {
    CStr text;
    // Position 0 puts the tag after the body, any other value before it. The line break goes on
    // the side that touches the existing text, so the two do not run together.
    if (rule.contentTagPosition == 0) {
      text.Append("\r\n");
      text.Append(rule.contentTag.GetTextOrEmpty());
      email.AppendTextToBody(text, false);
    } else {
      text.Append(rule.contentTag.GetTextOrEmpty());
      text.Append("\r\n");
      email.PrependTextToBody(text, false);
    }
    AddAction(actions, "tagged content");
  }
  if (rule.headerTag.GetLength() > 0) {
    email.SetHeader(rule.headerTag.GetTextOrEmpty(), rule.headerTagValue.GetTextOrEmpty());
    AddAction(actions, "added header tag");
  }
  CLogFile* log = GetLog();
  // Fetched only after the tagging: SetSubject may have replaced the text, and the log lines below
  // are to show the subject as it now is.
  const char* subject = email.GetSubject() != nullptr ? email.GetSubject() : "";
  const bool forcing = rule.HasForcing();
  // The two log lines differ by a blank before the rule name, as administrators know them.
  auto force = [&](const char* target, bool forDestination) {
    email.AddRecipientRoute(target, rule.forcedServer.GetTextOrEmpty(), rule.forcedPort, rule.forcedSsl, false);
    if (log != nullptr && forDestination) {
      log->Printf(kLogKindMessage, kLogLevelDebug,
                  "Router '%s(%s)' forcing delivery of '%s' (%s) through server '%s:%ld' for recipient <%s>",
                  route.name.GetTextOrEmpty(), rule.name.GetTextOrEmpty(), subject, email.GetId(),
                  rule.forcedServer.GetTextOrEmpty(), static_cast<long>(rule.forcedPort), target);
    } else if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug,
                  "Router '%s (%s)' forcing delivery of '%s' (%s) through server '%s:%ld' for recipient <%s>",
                  route.name.GetTextOrEmpty(), rule.name.GetTextOrEmpty(), subject, email.GetId(),
                  rule.forcedServer.GetTextOrEmpty(), static_cast<long>(rule.forcedPort), target);
    }
    // Added once for each forced target, so two new destinations read "rerouted to a and forced
    // server and rerouted to b and forced server".
    AddAction(actions, kForcedAction);
  };
  // hasDestinations is tested in the loop condition because the destinations pointer may be null.
  for (int32_t i = 0; hasDestinations && i < rule.destinations->GetCount(); i++) {
    const char* destination = rule.destinations->GetAt(i);
    if (pass.newRecipients->FindNoCase(destination) < 0) {
      pass.newRecipients->Add(destination);
      CStr action("rerouted to ");
      action.Append(destination);
      AddAction(actions, action.GetTextOrEmpty());
    }
    // Outside the duplicate check: a destination already gathered through another recipient or
    // rule still gets this rule's server.
    if (forcing) {
      force(destination, true);
    }
  }
  // With no destinations to pin, the forced server applies to the current recipient itself.
  if (!hasDestinations && forcing) {
    force(recipient, false);
  }
  if (extractedCount > 0) {
    CStr action("rerouted to extracted ");
    for (int32_t i = 0; i < extracted.GetCount(); i++) {
      if (i > 0) action.Append(", ");
      action.Append(extracted.GetAt(i));
      pass.newRecipients->Add(extracted.GetAt(i));
    }
    AddAction(actions, action.GetTextOrEmpty());
  }
}

// A route-level record for the recipient unless it has one already (a rule's record wins).
void CRouterProcess::ForceRoute(CRouteDefinition& route, const char* recipient, CEmail& email, CStr& actions) {
  if (!route.HasForcing()) return;
  // A false result means that no record was added, so neither the log nor the actions text may
  // claim that the delivery was forced.
  if (!email.AddRecipientRoute(recipient, route.forcedServer.GetTextOrEmpty(), route.forcedPort, route.forcedSsl,
                               true)) {
    return;
  }
  CLogFile* log = GetLog();
  if (log != nullptr) {
    const char* subject = email.GetSubject() != nullptr ? email.GetSubject() : "";
    log->Printf(kLogKindMessage, kLogLevelDebug,
                "Router '%s' forcing delivery of '%s' (%s) through server '%s:%ld' for recipient <%s>",
                route.name.GetTextOrEmpty(), subject, email.GetId(), route.forcedServer.GetTextOrEmpty(),
                static_cast<long>(route.forcedPort), recipient);
  }
  AddAction(actions, kForcedAction);
}

// --- Language routing ---------------------------------------------------------------------

void CRouterProcess::RouteByLanguage(CEmail& email) {
  // The test for the patterns also guards the lists: once ConfigureLanguageRouting gets as far as
  // reading the patterns, it fills both lists with at least the unmatched entry. Without it,
  // size() - 1 below could wrap round on an empty list.
  if (languageEnabled == 0 || languageDetector == nullptr || languagePatterns == nullptr) return;
  int32_t languageIndex = -1;
  float confidence = 0;
  // The language is detected once for the whole e-mail and before its recipients are taken out;
  // the result then serves every recipient.
  const bool failed = languageDetector->Detect(&email, &languageIndex, &confidence) != 0;
  // The list is taken out of the e-mail and rebuilt. From here on each recipient must reach
  // AddRecipient at the end of the loop, rerouted or not, or it would be lost.
  std::unique_ptr<CSZList> recipients = email.TakeRecipientList();
  if (recipients == nullptr) return;
  CLogFile* log = GetLog();
  const char* subject = email.GetSubject() != nullptr ? email.GetSubject() : "";
  const char* id = email.GetId();
  const size_t unmatched = languageDestinations.size() - 1;
  for (int32_t i = 0; i < recipients->GetCount(); i++) {
    const char* recipient = recipients->GetAt(i);
    const char* replacement = nullptr;
    if (languagePatterns->FindText(recipient) < 0) {
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelDebug,
                    "Language Router '%s' (%s) for %s not re-routed, does not match any route list wildcard entries",
                    subject, id, recipient);
      }
    } else if (failed) {
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelDebug, "Language Router '%s' (%s) for %s not re-routed", subject, id,
                    recipient);
      }
    } else if (languageIndex >= 0 && static_cast<size_t>(languageIndex) < unmatched) {
      const size_t at = static_cast<size_t>(languageIndex);
      const char* language = languageDetector->GetLanguage(languageIndex)->displayName.GetTextOrEmpty();
      // A detected language that is switched off or has no destination leaves the recipient as it
      // is; it does not fall back to the unmatched destination.
      if (languageEnabledList[at] != 0 && languageDestinations[at].GetLength() > 0) {
        replacement = languageDestinations[at].GetTextOrEmpty();
        if (log != nullptr) {
          log->Printf(kLogKindMessage, kLogLevelFull,
                      "Language Router '%s' (%s) for %s matched language pattern matcher '%s' and rerouted to %s",
                      subject, id, recipient, language, replacement);
        }
      } else if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelDebug,
                    "Language Router '%s' (%s) for %s matched disabled language pattern matcher '%s'", subject, id,
                    recipient, language);
      }
    } else if (languageEnabledList[unmatched] != 0 && languageDestinations[unmatched].GetLength() > 0) {
      replacement = languageDestinations[unmatched].GetTextOrEmpty();
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelFull,
                    "Language Router '%s' (%s) for %s unmatched by language pattern matchers and rerouted to %s",
                    subject, id, recipient, replacement);
      }
    } else if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug,
                  "Language Router '%s' (%s) for %s unmatched by language pattern matchers and not rerouted, "
                  "unmatched routing disabled",
                  subject, id, recipient);
    }
    // Puts back the original address when no branch set a replacement, which covers a failed
    // detection, an address outside the patterns and a disabled entry.
    email.AddRecipient(replacement != nullptr ? replacement : recipient);
    email.SetModified(1);
  }
}
