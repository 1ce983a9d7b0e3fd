// CWebUIComponent: the service component "webui" ("Web UI") that owns the web user
// interface server (web_ui_server.h): it reads the "webui" settings, integrates with IIS
// or Apache when asked, hands the server to the application to listen, ends its sessions
// at stop, and offers the web UI's files ("./webui", overlaid by "./mywebui") to the
// admin console's folder browsing.
//
// Interface:
//   CWebUIComponent(host)   host (borrowed, may be null): what the application supplies
//                           from above this layer (CWebUIHost below);
//   Configure(config, schemaRoot, section) -> 1   the "webui" settings (below);
//   Start() -> 1            the area tree set up, the server handed to the host;
//   Stop()                  every web session ended;
//   RegisterStatistics(), ReportMemory(items);
//   ValidateVirtualDirectory(name, &error) -> 1 valid, 0 with the reason;
//   SetupIIS(), RemoveIISIntegration(), WriteIntegrationFile(template, target) -> 0 / -2,
//   DeleteFile(path);
//   GetServer(), SetSecondServer(server) (a product's second web server, "UTF-8").
//
// Settings: "administrator:emailaddresslist" (", "-separated; the first is shown),
// "administrator:displayname", "webui:debug", "webui:url" (else "spamblocker:webuiurl"),
// the listener ("webui" section, ports 80 and 443), "webui:integrate" ("iis", "apache",
// anything else none; only acted upon when set), "webui:iisvdir", "webui:apachevdir",
// "webui:allowedip" / "webui:disallowedip" (split at any of ", +|\/", given to the plain
// and the TLS port alike), "webui:encoding", "webui:connections" (64),
// "webui:maxrecvbps" / "webui:maxsendbps" (1048576), "webui:debugrequests",
// "webui:radiotemplatescustom" ("custom": "mywebui" overrides), "webui:sessionexpiry"
// (minutes; 15 when not set).
//
// Security: a virtual directory name is one plain folder name (no separators inside, no
// shell or URL metacharacters) before it reaches IIS or a URL. The administrator's name,
// e-mail and the URL reach pages only through the escaping tags of the interface.
#ifndef SHARED_WEB_WEBUI_WEB_UI_COMPONENT_H
#define SHARED_WEB_WEBUI_WEB_UI_COMPONENT_H

#include <cstdint>

#include "shared/app/components/service_app_component.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/web/webui/web_ui_server.h"

class CConfig;
class CMultiplexedServer;
class CXMLNode;

inline constexpr char kWebUIKeyName[] = "webui";
inline constexpr char kWebUIDisplayName[] = "Web UI";
inline constexpr char kWebUIIndexPhp[] = "webui/wwwroot/index.php";
inline constexpr char kWebUIWwwRoot[] = "webui/wwwroot";

// What the web UI needs from the layers above it: the application's listening servers
// and the IIS services of the platform. Results as the IIS calls give them.
class CWebUIHost {
 public:
  virtual ~CWebUIHost() = default;
  // The application listens with the server from now on; 1 when taken.
  virtual int32_t AddListeningServer(CMultiplexedServer* server) = 0;
  // 1 when IIS can be configured (version, and a compatibility issue when one is known).
  virtual int32_t CheckIISAutoConfig(CStr* version, CStr* issue) = 0;
  // 0 when the directory service could be loaded.
  virtual int32_t LoadDirectoryService() = 0;
  // 0 on success, else error says why.
  virtual int32_t CreateIISVirtualDir(const char* name, const char* path, CStr* error) = 0;
  virtual int32_t RemoveIISVirtualDir(const char* name, CStr* error) = 0;
};

class CWebUIComponent : public CServiceAppComponent {
 public:
  // A connection costs a socket and its buffers on the main loop, no thread: the pool
  // holds as many clients as the loop serves cheaply (a few MB for 64 idle ones), and
  // taking all of it takes dozens of addresses, each held to its share.
  static constexpr int32_t kDefaultConnections = 64;
  static constexpr int32_t kDefaultRateLimit = 1048576;
  static constexpr int32_t kDefaultSessionExpirySeconds = 900;

  // displayName also names the component's log file: a second program that shares the
  // program folder gives its own, so that the two never write one file.
  explicit CWebUIComponent(CWebUIHost* host, const char* displayName = kWebUIDisplayName);
  ~CWebUIComponent() override;

  int32_t Configure(CConfig& config, CXMLNode* schemaRoot, const char* section) override;
  void Start() override;
  void Stop() override;
  void RegisterStatistics() override;
  int64_t ReportMemory(CStr& items) override;

  static int32_t ValidateVirtualDirectory(const char* name, CStr& error);
  int32_t SetupIIS();
  int32_t RemoveIISIntegration();
  int32_t WriteIntegrationFile(const char* templateName, const char* targetPath);
  void DeleteFile(const char* path);

  CWebUIServer& GetServer() { return server; }
  void SetSecondServer(CWebUIServer* second) { secondServer = second; }
  CWebUIServer* GetSecondServer() const { return secondServer; }
  int32_t GetIntegrationMode() const { return integrationMode; }
  const CStr& GetVirtualDirectory() const { return virtualDirectory; }
  bool IsIntegratedWithIIS() const { return integratedWithIIS; }
  const CStr& GetOutputEncoding() const { return outputEncoding; }
  const CSZList& GetAdminAddresses() const { return adminAddresses; }

 private:
  void ConfigureIntegration(CConfig& config, CXMLNode* schemaRoot);
  void ConfigureAccessLists(CConfig& config, CXMLNode* schemaRoot);
  // The virtual directory setting read and checked; false (logged) when invalid.
  bool ReadVirtualDirectory(CConfig& config, CXMLNode* schemaRoot, const char* setting,
                            CStr& out);

  CWebUIServer server;
  CWebUIHost* host;  // borrowed, may be null
  CWebUIServer* secondServer = nullptr;  // the product's
  CStr outputEncoding;
  CStr virtualDirectory;
  CStr adminDisplayName;
  CSZList adminAddresses;
  int32_t integrationMode = kWebUIModeNone;
  bool integratedWithIIS = false;
  int32_t debug = 0;
};

#endif  // SHARED_WEB_WEBUI_WEB_UI_COMPONENT_H
