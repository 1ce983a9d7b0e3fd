// CWebUIServer: the HTTP server of the web user interface ("WebUI"): a CHTTPInterface
// that hosts the areas the product registers plus the built-in areas "settings", "help"
// and "autodiscover", builds its area tree from them, works out the web UI URL that
// pages and mails link to, and counts logins and requests.
//
// Interface:
//   CWebUIServer()          64 connections on port 80, output encoding "ISO-8859-1";
//   hooks                   OnSessionAdded counts "WebuiLogin" (not forwarded to the
//                           areas), OnLoginFailed counts "WebuiLoginFail", HandleRequest
//                           counts "WebuiRequest" and dispatches through the tree;
//   virtual operations after HandleWebRequest: SetStylesAndExpiry(folder, overrides,
//     seconds), CreateAreas() (the built-in areas, first call only), SetupAreas(mode,
//     virtualDirectory, encoding, debug, log) (debug: the pages' debugPages lines),
//     RegisterStatistics(set);
//   RegisterArea(area)      owned by the server from then on, kept sorted by sort order
//                           at the next set-up, given the trace flag of SetTraceComponents;
//                           FindRegisteredArea(name) ignores case;
//   AddAutodiscoverService(listener)  each listener once (borrowed);
//   DeleteAreas()           at the product's teardown, before the components that made
//                           them: ends the sessions, then deletes every area (registered
//                           and built-in) and URL handler and forgets the borrowed
//                           listeners; the server answers no page afterwards;
//   ConfigureURL(mode, virtualDirectory, log)  the web UI URL (webUIURL) from the
//                           configured URL (SetConfiguredURL), else from this machine's
//                           public identity (the host information service; none: empty);
//   GetAreasMemoryUsage()   the registered and built-in areas' figures;
//   SetProductLog(log)      the product's own log for the server, kept by the set-up;
//   SetSingleInterface(flag)  set-up lines without the interface's name, no autodiscover
//                           area (a product with one web interface).
//
// The tree (SetupAreas, rebuilt from scratch each time): the first registered area, by
// sort order, whose settings-root or menu flag is set is the main area. Without one the
// interface is disabled (no root: requests get 501). With the settings-root flag the
// settings area is the root (login needed) and the main area stays out of the tree;
// otherwise the main area is the root with settings, help and autodiscover below it.
// Every other registered area with its menu flag joins the root; the rest are unlisted
// (reachable by FindRegisteredArea, not by URL).
//
// Ownership: every registered and built-in area is the server's for its whole life: the
// areas placed in the tree are held by the tree (and taken back at the next set-up), the
// others by the server. Listeners and logs are borrowed. The product's components keep
// pointers to the server, while the areas and URL handlers they register reach back into
// them: the server outlives the components, and DeleteAreas ends what they registered
// before they go.
#ifndef SHARED_WEB_WEBUI_WEB_UI_SERVER_H
#define SHARED_WEB_WEBUI_WEB_UI_SERVER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/webui/web_ui_area.h"

class CLogFile;
class CMultiplexerListener;
class CStatCounter;
class CStatisticsSet;

inline constexpr char kWebUIServerName[] = "WebUI";
inline constexpr char kWebUILoginTemplate[] = "webui/weblogin.tmpl";
inline constexpr char kWebUIHelpTemplate[] = "webui/webhelp.tmpl";
inline constexpr char kWebUIAutodiscoverTemplate[] = "webui/webautodiscover.tmpl";
inline constexpr char kWebUILoginCounter[] = "WebuiLogin";
inline constexpr char kWebUILoginFailCounter[] = "WebuiLoginFail";
inline constexpr char kWebUIRequestCounter[] = "WebuiRequest";

// Integration modes: the web UI on its own port, behind IIS, behind Apache.
inline constexpr int32_t kWebUIModeNone = 0;
inline constexpr int32_t kWebUIModeIIS = 1;
inline constexpr int32_t kWebUIModeApache = 2;

class CWebUIServer : public CHTTPInterface {
 public:
  static constexpr int32_t kConnections = 64;
  static constexpr int32_t kSettingsSortOrder = 16383;

  CWebUIServer();
  ~CWebUIServer() override;

  void OnSessionAdded(CWebSession* session) override;
  void OnLoginFailed() override;
  int32_t HandleRequest(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                        int32_t& challenge) override;

  virtual void SetStylesAndExpiry(const char* folder, int32_t overridesEnabled,
                                  int32_t sessionExpirySeconds);
  virtual void CreateAreas();
  virtual void SetupAreas(int32_t mode, const char* virtualDirectory, const char* encoding,
                          int32_t debug, CLogFile* componentLog);
  virtual void RegisterStatistics(CStatisticsSet* set);

  CWebUIArea* RegisterArea(std::unique_ptr<CWebUIArea> area);
  // The component-processing trace of every registered area, also of those that register
  // later (the product's components register theirs when they are configured).
  void SetTraceComponents(int32_t flag);
  CWebUIArea* FindRegisteredArea(const char* name) const;
  const std::vector<CWebUIArea*>& GetRegisteredAreas() const { return registered; }
  const std::vector<CWebUIArea*>& GetUnlistedAreas() const { return unlisted; }
  CWebUIArea* GetBuiltInArea(const char* name) const;
  int32_t GetFirstMainArea() const { return firstMainArea; }

  void AddAutodiscoverService(CMultiplexerListener* listener);
  void DeleteAreas();
  const std::vector<CMultiplexerListener*>& GetAutodiscoverServices() const {
    return autodiscover;
  }

  void SetConfiguredURL(const char* url) { configuredURL.AssignCString(url); }
  const CStr& GetConfiguredURL() const { return configuredURL; }
  void ConfigureURL(int32_t mode, const char* virtualDirectory, CLogFile* log);
  const CStr& GetOutputEncoding() const { return outputEncoding; }

  void SetProductLog(CLogFile* log);
  // A product with a single web interface (the archive index service): the set-up's log
  // lines name no interface ("Setting up interface" for "WebUI Setting up interface") and
  // the autodiscover area is not attached, as such a product announces no mail service.
  void SetSingleInterface(bool single) { singleInterface = single; }
  bool IsSingleInterface() const { return singleInterface; }
  int64_t GetAreasMemoryUsage() const;

 private:
  // Takes every area of ours out of the tree back into the server's keeping.
  void ReclaimAreas();
  // Moves the area from the server's keeping into the tree (as root without a parent).
  void PlaceArea(CWebUIArea* area, CWebArea* parent);
  std::unique_ptr<CWebUIArea> TakeKept(CWebUIArea* area);
  bool IsOurs(const CWebArea* area) const;
  void CountTo(CStatCounter* counter);
  void CheckURLPort(int32_t mode, CLogFile* log);

  CStr configuredURL;
  CStr outputEncoding;
  // Areas not in the tree; those in the tree are held by it.
  std::vector<std::unique_ptr<CWebUIArea>> kept;
  std::vector<CWebUIArea*> registered;  // sorted by sort order at each set-up
  std::vector<CWebUIArea*> unlisted;
  CWebUIArea* settingsArea = nullptr;
  CWebUIArea* helpArea = nullptr;
  CWebUIArea* autodiscoverArea = nullptr;
  bool builtInsCreated = false;
  int32_t firstMainArea = -1;
  CStatCounter* loginCounter = nullptr;  // the statistics set's
  CStatCounter* loginFailCounter = nullptr;
  CStatCounter* requestCounter = nullptr;
  CStatisticsSet* statistics = nullptr;
  std::vector<CMultiplexerListener*> autodiscover;  // borrowed
  bool productLogSet = false;
  int32_t traceComponents = 0;
  bool singleInterface = false;
};

#endif  // SHARED_WEB_WEBUI_WEB_UI_SERVER_H
