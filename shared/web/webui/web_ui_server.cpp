// CWebUIServer: the web UI's area tree, URL and counters (see web_ui_server.h).
#include "shared/web/webui/web_ui_server.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/net/host/host_info.h"
#include "shared/net/host/host_names.h"
#include "shared/base/files/file_paths.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/http/http_request.h"
#include "shared/web/templates/server_template.h"
#include "shared/web/webui/web_ui_autodiscover_area.h"
#include "shared/web/webui/web_ui_help_area.h"
#include "shared/web/webui/web_ui_settings_area.h"

namespace {

// Stands in twice: as the encoding before the first set-up, and again in SetupAreas when the
// caller passes a null or empty encoding.
constexpr char kDefaultEncoding[] = "ISO-8859-1";
constexpr char kSpamAreaName[] = "spam";

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  // The comparison covers at most the prefix's length and ends at the text's terminator, so a text
  // shorter than the prefix does not match.
  return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

// A configured URL in its canonical form: "http:\\" and "https:\\" made "//", every other
// backslash a slash, and "http://" in front when no scheme is given.
std::string CanonicalURL(const char* configured) {
  std::string url(configured);
  for (const char* scheme : {"http:", "https:"}) {
    const size_t length = std::char_traits<char>::length(scheme);
    if (StartsWithNoCase(url, scheme) && url.compare(length, 2, "\\\\") == 0) {
      url.replace(length, 2, "//");
    }
  }
  std::replace(url.begin(), url.end(), '\\', '/');
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
    url.insert(0, "http://");
  }
  return url;
}

// The path part of a URL: from the first "/" after the scheme's "//" on.
std::string URLPath(const std::string& url) {
  const size_t scheme = url.find("//");
  const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 2);
  return path == std::string::npos ? std::string() : url.substr(path);
}

}  // namespace

CWebUIServer::CWebUIServer()
    : CHTTPInterface(kConnections, kDefaultPort), outputEncoding(kDefaultEncoding) {}

CWebUIServer::~CWebUIServer() {
  // Sessions end (and tell the tree) while every area, those kept here too, still exists.
  EndSessions();
}

// --- Hooks ---------------------------------------------------------------------------------

void CWebUIServer::CountTo(CStatCounter* counter) {
  // The counters are null until RegisterStatistics has supplied them, so the hooks may run on a
  // server without statistics.
  if (counter != nullptr) counter->Add(1);
}

void CWebUIServer::OnSessionAdded(CWebSession*) { CountTo(loginCounter); }

void CWebUIServer::OnLoginFailed() { CountTo(loginFailCounter); }

int32_t CWebUIServer::HandleRequest(CWebSession* session, CHTTPRequest& request,
                                    CSendBuffer& response, int32_t& challenge) {
  // Counted before the dispatch, so a request that ends in an error status counts too.
  CountTo(requestCounter);
  CWebRequestContext ctx(session, &request, nullptr);
  return HandleWebRequest(ctx, response, challenge);
}

void CWebUIServer::RegisterStatistics(CStatisticsSet* set) {
  statistics = set;
  // Cleared first, so that a null set, or a counter the set does not deliver, turns that count off
  // instead of leaving a pointer into the previous set.
  loginCounter = loginFailCounter = requestCounter = nullptr;
  if (set == nullptr) return;
  set->GetCounter(kStatKindComposite, kWebUILoginCounter, &loginCounter);
  set->GetCounter(kStatKindComposite, kWebUILoginFailCounter, &loginFailCounter);
  set->GetCounter(kStatKindComposite, kWebUIRequestCounter, &requestCounter);
}

void CWebUIServer::SetStylesAndExpiry(const char* folder, int32_t overridesEnabled,
                                      int32_t sessionExpirySeconds) {
  ListStyles(folder, overridesEnabled);
  GetAuthenticator().GetSessions().SetExpiry(sessionExpirySeconds);
}

// --- Areas ---------------------------------------------------------------------------------

CWebUIArea* CWebUIServer::RegisterArea(std::unique_ptr<CWebUIArea> area) {
  if (area == nullptr) return nullptr;
  // The raw pointer is read before the move empties the argument. Two lists then know the area:
  // "kept" owns it, "registered" only refers to it and goes on doing so while the tree holds the
  // area. It gets a URL at the next SetupAreas at the earliest.
  CWebUIArea* raw = area.get();
  raw->traceComponents = traceComponents;
  kept.push_back(std::move(area));
  registered.push_back(raw);
  return raw;
}

void CWebUIServer::SetTraceComponents(int32_t flag) {
  traceComponents = flag;
  // Built-in areas are not in "registered", so the flag does not reach them from here.
  for (CWebUIArea* area : registered) area->traceComponents = flag;
}

CWebUIArea* CWebUIServer::FindRegisteredArea(const char* name) const {
  if (name == nullptr) return nullptr;
  // The first match wins: after a set-up that is the area with the lowest sort order, and among
  // equal orders the one registered first. Built-in areas are not found here; GetBuiltInArea looks
  // those up.
  for (CWebUIArea* area : registered) {
    if (strcasecmp(area->GetKey(), name) == 0) return area;
  }
  return nullptr;
}

CWebUIArea* CWebUIServer::GetBuiltInArea(const char* name) const {
  // The three pointers are null before CreateAreas has run and again after DeleteAreas.
  for (CWebUIArea* area : {settingsArea, helpArea, autodiscoverArea}) {
    if (area != nullptr && name != nullptr && strcasecmp(area->GetKey(), name) == 0) return area;
  }
  return nullptr;
}

void CWebUIServer::CreateAreas() {
  // SetupAreas calls this each time, so a repeat must do nothing. DeleteAreas leaves the flag set:
  // the built-in areas are made once in the server's life, and deleting them is final.
  if (builtInsCreated) return;
  builtInsCreated = true;
  auto settings = std::make_unique<CWebUISettingsArea>(this);
  auto help = std::make_unique<CWebUIHelpArea>(this);
  auto discover = std::make_unique<CWebUIAutodiscoverArea>(this);
  settingsArea = settings.get();
  helpArea = help.get();
  autodiscoverArea = discover.get();
  kept.push_back(std::move(settings));
  kept.push_back(std::move(help));
  kept.push_back(std::move(discover));
}

void CWebUIServer::AddAutodiscoverService(CMultiplexerListener* listener) {
  if (listener == nullptr) return;
  if (std::find(autodiscover.begin(), autodiscover.end(), listener) != autodiscover.end()) return;
  autodiscover.push_back(listener);
}

void CWebUIServer::DeleteAreas() {
  // Sessions end first and tell the tree while every area still exists.
  EndSessions();
  // Must come before the lists are cleared: ReclaimAreas recognises the server's areas by
  // "registered" and the three built-in pointers, and would let them go with the old root if those
  // were already empty.
  ReclaimAreas();
  registered.clear();
  unlisted.clear();
  settingsArea = nullptr;
  helpArea = nullptr;
  autodiscoverArea = nullptr;
  firstMainArea = -1;
  autodiscover.clear();
  // The areas are destroyed here, once no list or pointer of the server refers to them any more.
  kept.clear();
  DeleteURLHandlers();
}

void CWebUIServer::SetProductLog(CLogFile* log) {
  SetLog(log);
  // SetupAreas reads this to decide whether a component's log may replace the server's; a null log
  // withdraws the claim.
  productLogSet = log != nullptr;
}

bool CWebUIServer::IsOurs(const CWebArea* area) const {
  if (area == nullptr) return false;
  // Membership is decided by pointer identity. Whatever passes was created as a CWebUIArea, which
  // is what makes the downcasts in ReclaimAreas valid.
  if (area == settingsArea || area == helpArea || area == autodiscoverArea) return true;
  return std::find(registered.begin(), registered.end(), area) != registered.end();
}

void CWebUIServer::ReclaimAreas() {
  std::unique_ptr<CWebArea> root = ReleaseRootArea();
  // There is no root before the first set-up, or after one that found no main area.
  if (root == nullptr) return;
  std::vector<CWebArea*> ours;
  // Collected first and moved afterwards, because taking a child out would change the sibling
  // chain this loop is walking. Looking at the root's direct children is enough, as SetupAreas
  // attaches areas nowhere deeper.
  for (CWebArea* child = root->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (IsOurs(child)) ours.push_back(child);
  }
  for (CWebArea* child : ours) {
    // Ownership passes from the tree to "kept": release() gives up the pointer without deleting
    // the area, and the next line wraps it again.
    root->TakeSubArea(child).release();
    kept.emplace_back(static_cast<CWebUIArea*>(child));
  }
  // The root comes last, after its children have been taken out of it.
  if (IsOurs(root.get())) {
    kept.emplace_back(static_cast<CWebUIArea*>(root.release()));
  }
  // A root that is not ours (none is ever set by the set-up) goes with its tree.
}

std::unique_ptr<CWebUIArea> CWebUIServer::TakeKept(CWebUIArea* area) {
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->get() != area) continue;
    // Moved out before the erase, which destroys the list's element and invalidates the iterator.
    std::unique_ptr<CWebUIArea> taken = std::move(*it);
    kept.erase(it);
    return taken;
  }
  return nullptr;
}

void CWebUIServer::PlaceArea(CWebUIArea* area, CWebArea* parent) {
  std::unique_ptr<CWebUIArea> taken = TakeKept(area);
  // An area that is not in "kept", because the tree already holds it or because it is null, is
  // left alone, so no area can be attached twice.
  if (taken == nullptr) return;
  if (parent == nullptr) {
    SetRootArea(std::move(taken));
  } else {
    parent->AddSubArea(std::move(taken));
  }
}

// The order matters: the URL is worked out first, then the old tree is taken apart, the areas are
// sorted, the main area is chosen, the root is placed, and the remaining areas follow below it.
// Calling it again rebuilds the tree from the areas registered by then.
void CWebUIServer::SetupAreas(int32_t mode, const char* virtualDirectory, const char* encoding,
                              int32_t debug, CLogFile* componentLog) {
  debugPages = debug;
  // The server's own log comes first; the component's log serves only when there is none.
  CLogFile* log = GetLog() != nullptr ? GetLog() : componentLog;
  const char* name = kWebUIServerName;
  // A product with one web interface names none in its set-up lines.
  if (log != nullptr) {
    if (singleInterface) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Setting up interface");
    } else {
      log->Printf(kLogKindMessage, kLogLevelDebug, "%s Setting up interface", name);
    }
  }
  ConfigureURL(mode, virtualDirectory, log);

  CreateAreas();
  // PlaceArea finds areas only in "kept", so without this step a second set-up could not place
  // what the first one put into the tree.
  ReclaimAreas();
  unlisted.clear();
  firstMainArea = -1;
  outputEncoding.AssignCString(encoding != nullptr && *encoding != 0 ? encoding : kDefaultEncoding);
  // Stable, so areas with equal sort order stay in registration order. This order decides which
  // area becomes the main one and in which sequence the others join the root.
  std::stable_sort(registered.begin(), registered.end(),
                   [](const CWebUIArea* a, const CWebUIArea* b) { return a->sortOrder < b->sortOrder; });
  for (CWebUIArea* area : registered) {
    // Only a statistics set registered before the set-up reaches the areas.
    if (statistics != nullptr) area->AddAccessStatistic(statistics);
    area->SetCharsetName(outputEncoding.GetTextOrEmpty());
  }

  for (size_t i = 0; i < registered.size(); ++i) {
    if (registered[i]->settingsRoot != 0 || registered[i]->menuFlag != 0) {
      firstMainArea = static_cast<int32_t>(i);
      break;
    }
  }
  if (log != nullptr) {
    if (singleInterface) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Setting up areas");
    } else {
      log->Printf(kLogKindMessage, kLogLevelDebug, "%s Setting up areas", name);
    }
  }
  if (firstMainArea < 0) {
    // Both logs get the line, but when they are the same log the loop ends after the first round,
    // so it is not written twice.
    for (CLogFile* target : {log, componentLog}) {
      if (target != nullptr) {
        target->Printf(kLogKindMessage, kLogLevelFull, "Disabling %s, no web components enabled",
                       singleInterface ? "web interface" : name);
        target->Flush(true);
      }
      if (componentLog == log) break;
    }
    // The old root was already released by ReclaimAreas, so the server is left without a tree
    // while the areas stay in "kept" and can still be found by name.
    return;
  }

  CWebUIArea* main = registered[firstMainArea];
  CWebArea* root = nullptr;
  if (main->settingsRoot != 0) {
    PlaceArea(settingsArea, nullptr);
    root = settingsArea;
    settingsArea->SetAccessLevel(kWebAccessLogin);
    settingsArea->SetLoginTemplate(GetTemplate(kWebUILoginTemplate, log));
    PlaceArea(helpArea, root);
    if (!singleInterface) PlaceArea(autodiscoverArea, root);
    unlisted.push_back(main);
  } else {
    PlaceArea(main, nullptr);
    root = main;
    PlaceArea(settingsArea, root);
    PlaceArea(helpArea, root);
    if (!singleInterface) PlaceArea(autodiscoverArea, root);
    // A sole registered area hands over its component's log, even in place of a product log,
    // unless it is the spam area. With two or more areas the component's log is taken only if
    // SetProductLog has set none.
    const bool takeComponentLog =
        registered.size() == 1 ? strcasecmp(main->GetKey(), kSpamAreaName) != 0 : !productLogSet;
    if (takeComponentLog && componentLog != nullptr) {
      // Set directly and not through SetProductLog, so productLogSet keeps its value and the next
      // set-up decides afresh.
      SetLog(componentLog);
      log = componentLog;
    }
  }

  // Runs after the choice of log, so that the warning lands in the log the server goes on using.
  CheckURLPort(mode, log);

  if (log != nullptr) {
    char folder[4096] = "";
    GetCurrentDirectoryText(folder, static_cast<int32_t>(sizeof folder));
    if (singleInterface) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Loading base templates (%s/webui)", folder);
    } else {
      log->Printf(kLogKindMessage, kLogLevelDebug, "%s Loading base templates (%s/webui)", name,
                  folder);
    }
  }
  CServerTemplate* login = GetTemplate(kWebUILoginTemplate, log);
  // An access level the product gave the main area is kept; only one still set to inherit is
  // raised to login.
  if (main->GetAccessLevel() == kWebAccessInherit) {
    main->SetAccessLevel(kWebAccessLogin);
    main->SetLoginTemplate(login);
  }

  for (size_t i = 0; i < registered.size(); ++i) {
    CWebUIArea* area = registered[i];
    // The main area already has its place, as root or in "unlisted". Another area with only its
    // settings-root flag set counts as unlisted, since just the menu flag is tested below.
    if (static_cast<int32_t>(i) == firstMainArea) continue;
    if (area->menuFlag != 0) {
      PlaceArea(area, root);
    } else {
      unlisted.push_back(area);
    }
  }
  if (log != nullptr) {
    if (singleInterface) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Web interface setup");
    } else {
      log->Printf(kLogKindMessage, kLogLevelDebug, "%s setup", name);
    }
    log->Flush(true);
  }
}

void CWebUIServer::CheckURLPort(int32_t mode, CLogFile* log) {
  if (log == nullptr) return;
  // ConfigureURL leaves the URL empty when none is configured and there is no host information.
  if (webUIURL.GetLength() == 0) {
    log->Printf(kLogKindWarning, kLogLevelCritical,
                "URL for %s not setup - some features may be disabled or not function as "
                "expected",
                singleInterface ? "web interface" : kWebUIServerName);
    return;
  }
  const int32_t port = GetPort();
  // The default port needs no mention in a URL, and behind IIS or Apache the visible port is that
  // web server's, not this one's.
  if (strcmp(webUIURL.GetTextOrEmpty(), "/") == 0 || port == kDefaultPort || mode != kWebUIModeNone) {
    return;
  }
  if (webUIURL.FindText(std::to_string(port).c_str()) != nullptr) return;
  static constexpr char kPortAdvice[] =
      "Normally the port is required unless you are using port rerouting at your firewall or NAT "
      "router.";
  if (singleInterface) {
    log->Printf(kLogKindWarning, kLogLevelCritical,
                "The URL specified ('%s') does not include the port information ('%ld'). %s",
                webUIURL.GetTextOrEmpty(), static_cast<long>(port), kPortAdvice);
  } else {
    log->Printf(kLogKindWarning, kLogLevelCritical,
                "The URL specified for %s ('%s') does not include the port information ('%ld'). %s",
                kWebUIServerName, webUIURL.GetTextOrEmpty(), static_cast<long>(port), kPortAdvice);
  }
}

int64_t CWebUIServer::GetAreasMemoryUsage() const {
  int64_t total = 0;
  for (const CWebUIArea* area : registered) total += area->GetMemoryUsage();
  // The built-in areas are not in "registered", so they are added separately and nothing is
  // counted twice. Areas count whether the tree or the server holds them.
  for (const CWebUIArea* area : {settingsArea, helpArea, autodiscoverArea}) {
    if (area != nullptr) total += area->GetMemoryUsage();
  }
  return total;
}

// --- URL -----------------------------------------------------------------------------------

void CWebUIServer::ConfigureURL(int32_t mode, const char* virtualDirectory, CLogFile* log) {
  const int32_t port = GetPort();
  std::string url;
  if (configuredURL.GetLength() == 0) {
    CHostInfo* hostInfo = GetProcessHostInfo();
    if (hostInfo == nullptr) {
      webUIURL.Empty();
      return;
    }
    CStr identity;
    std::string host;
    bool withPort;
    if (hostInfo->GetExternalIdentity(identity) == 0 && identity.GetLength() > 0) {
      host = identity.GetTextOrEmpty();
      withPort = port != 0 && port != kDefaultPort && mode == kWebUIModeNone;
    } else {
      host = GetHost();
      if (host.empty()) {
        char* name = nullptr;
        if (GetHostNameAlloc(&name) == 0 && name != nullptr) host = name;
        // The name is allocated for the caller, who must free it; freeing the null pointer of a
        // failed call does nothing.
        std::free(name);
      }
      if (host.empty()) host = "?";
      withPort = port != kDefaultPort && mode == kWebUIModeNone;
    }
    url = "http://" + host;
    if (withPort) url += ":" + std::to_string(port);
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelFull, "No URL configured, URL auto-set to '%s'",
                  url.c_str());
    }
  } else {
    url = CanonicalURL(configuredURL.GetTextOrEmpty());
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "URL configured as '%s'", url.c_str());
    }
  }

  const bool integrated = (mode == kWebUIModeIIS || mode == kWebUIModeApache) &&
                          virtualDirectory != nullptr && *virtualDirectory != 0;
  if (integrated) {
    if (URLPath(url).find(virtualDirectory) == std::string::npos) {
      if (url.empty() || url.back() != '/') url += '/';
      url += virtualDirectory;
    }
    if (url.size() >= 2 && url.compare(url.size() - 2, 2, "/?") == 0) {
      // already in its final form
    } else if (!url.empty() && url.back() == '/') {
      url += '?';
    } else {
      url += "/?";
    }
  } else if (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  webUIURL.AssignCString(url.c_str());
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelFull, "URL set to '%s'", url.c_str());
  }
}
