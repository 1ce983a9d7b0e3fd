// CWebUIComponent: settings, start, IIS integration and memory of the web UI (see
// web_ui_component.h).
#include "shared/web/webui/web_ui_component.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "shared/app/config/config.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/file_paths.h"
#include "shared/net/ip/ip_access_list.h"
#include "shared/net/socket/server_socket.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Turns the "webui" settings into a configured web server and, when asked, ties that server to IIS
// or Apache through a virtual directory. Configure runs first and leaves the integration mode,
// directory name, encoding and debug flag in fields; Start then builds the area tree from them and
// hands the server to the host. The IIS steps share the directory name and a flag that says
// whether a directory was created, which decides if there is anything to remove later. Integration
// files are made from templates with the server's host and port filled in.
constexpr char kAddressSeparators[] = ", +|\\/";
constexpr char kBrowseRoot[] = "./webui";
constexpr char kBrowseOverlay[] = "./mywebui";
// The files an administrator edits; the IIS and Apache integration files are generated.
constexpr char kBrowseEditable[] = "*.tmpl,*.css";
constexpr char kBrowseGenerated[] = "*.asp*,*.php*";
constexpr char kDefaultAsp[] = "webui/wwwroot/default.asp";
constexpr char kDefaultAspx[] = "webui/wwwroot/default.aspx";
constexpr char kDefaultAspTemplate[] = "webui/default.asp.tmpl";
constexpr char kDefaultAspxTemplate[] = "webui/default.aspx.tmpl";
constexpr size_t kIntegrationTemplateLimit = 1024 * 1024;
// The component's own fields beyond the service component's figure.
constexpr int64_t kComponentOwnBytes = 896;

// The characters a virtual directory name may not hold (0xA3 pound, 0xAC not sign).
constexpr char kInvalidVirtualDirectoryCharacters[] =
    ":;@#'{}[]+=!\"$%^&*()<>,?|`\xA3\xAC\r\n\t";

// Returns null when the setting is blank after trimming, which is how the callers tell "no list"
// from a list with entries. The caller owns the result.
std::unique_ptr<CSZList> ReadAddressList(CConfig& config, CXMLNode* schemaRoot, const char* name,
                                         const char* logFormat, CLogFile* log) {
  CStr text;
  config.GetString(schemaRoot, name, text, nullptr, -1, -1);
  text.Trim();
  if (text.GetLength() == 0) return nullptr;
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelGeneral, logFormat, text.GetTextOrEmpty());
  return text.Tokenize(kAddressSeparators, 0, nullptr, false, false, false);
}

// Null stays null, so a list that is not set remains not set in the copy instead of becoming an
// empty one.
std::unique_ptr<CSZList> CopyOf(const CSZList* list) {
  if (list == nullptr) return nullptr;
  auto copy = std::make_unique<CSZList>();
  copy->AddAll(list);
  return copy;
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// name is not replaced again. The searched text must not be empty: an empty one is found at every
// position and the loop would not end.
void ReplaceAll(std::string& text, const char* from, const std::string& to) {
  const size_t length = std::strlen(from);
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, length, to);
  }
}

}  // namespace

CWebUIComponent::CWebUIComponent(CWebUIHost* webHost, const char* displayName)
    : CServiceAppComponent(displayName, kWebUIKeyName),
      host(webHost),
      outputEncoding("ISO-8859-1") {
  SetBrowseSettings(kBrowseRoot, kBrowseOverlay, nullptr, kBrowseEditable, kBrowseGenerated);
}

CWebUIComponent::~CWebUIComponent() = default;

// --- Settings ------------------------------------------------------------------------------

int32_t CWebUIComponent::Configure(CConfig& config, CXMLNode* schemaRoot, const char*) {
  CLogFile* log = GetLog();
  CStr addresses;
  config.GetString(schemaRoot, "administrator:emailaddresslist", addresses, nullptr, -1, -1);
  // Emptied before it is filled, so configuring a second time does not pile up the old addresses.
  adminAddresses.DeleteAll();
  if (addresses.GetLength() > 0) {
    if (std::unique_ptr<CSZList> split = addresses.SplitByString(", ", 0)) adminAddresses.AddAll(split.get());
  }
  server.adminEmail.AssignCString(adminAddresses.GetCount() > 0 ? adminAddresses.GetAt(0) : "");
  config.GetString(schemaRoot, "administrator:displayname", adminDisplayName, nullptr, -1, -1);
  server.adminName = adminDisplayName;
  config.GetBool(schemaRoot, "webui:debug", debug, nullptr, -1, -1);

  if (log != nullptr) log->Printf(kLogKindConfig, kLogLevelVerbose, "Initializing %s...", GetDisplayName());

  CStr url;
  // A URL that is set but empty counts as missing too, and the spam blocker's setting is read
  // instead.
  if (config.GetString(schemaRoot, "webui:url", url, nullptr, -1, -1) != 0 || url.GetLength() == 0) {
    config.GetString(schemaRoot, "spamblocker:webuiurl", url, nullptr, -1, -1);
  }
  url.Trim();

  server.Configure(CWebUIServer::kDefaultPort, CWebUIServer::kDefaultSSLPort, config, kWebUIKeyName,
                   schemaRoot, log);
  // Has to run between the server's own configuration and its URL: the integration files take the
  // server's host and port, and ConfigureURL below needs the mode and directory name chosen here.
  ConfigureIntegration(config, schemaRoot);

  server.SetConfiguredURL(url.GetTextOrEmpty());
  server.ConfigureURL(integrationMode, virtualDirectory.GetTextOrEmpty(), log);

  ConfigureAccessLists(config, schemaRoot);

  config.GetString(schemaRoot, "webui:encoding", outputEncoding, nullptr, -1, -1);
  // Covers a setting that is present but empty, so Start does not pass an empty encoding on to the
  // areas.
  if (outputEncoding.GetLength() == 0) outputEncoding.AssignCString("ISO-8859-1");
  int32_t connections = kDefaultConnections;
  config.GetInt(schemaRoot, "webui:connections", connections, nullptr, -1, -1);
  // Zero or a negative count is not passed on; the server then keeps the count it had.
  if (connections > 0) server.SetConnectionCount(connections);
  int32_t receiveRate = kDefaultRateLimit;
  int32_t sendRate = kDefaultRateLimit;
  config.GetInt(schemaRoot, "webui:maxrecvbps", receiveRate, nullptr, -1, -1);
  config.GetInt(schemaRoot, "webui:maxsendbps", sendRate, nullptr, -1, -1);
  server.SetRateLimits(receiveRate, sendRate);
  int32_t traceComponents = 0;
  config.GetBool(schemaRoot, "webui:debugrequests", traceComponents, nullptr, -1, -1);
  server.SetTraceComponents(traceComponents);
  server.debugPages = debug;

  CStr templates;
  config.GetString(schemaRoot, "webui:radiotemplatescustom", templates, nullptr, -1, -1);
  // One flag serves both the template overrides and the styles below, so the two are switched
  // together. The comparison ignores case, and any value other than "custom" turns them off.
  const int32_t overrides = strcasecmp(templates.GetTextOrEmpty(), "custom") == 0 ? 1 : 0;
  if (overrides != 0 && log != nullptr) {
    log->Write(kLogKindConfig, kLogLevelDebug, "Using customized templates");
  }
  server.SetOverridesEnabled(overrides);

  int32_t expiry = kDefaultSessionExpirySeconds;
  int32_t minutes = 0;
  // The setting is in minutes and the server takes seconds: 30 becomes 1800. A missing, zero or
  // negative value keeps the default of 900.
  if (config.GetInt(schemaRoot, "webui:sessionexpiry", minutes, nullptr, -1, -1) == 0 && minutes > 0) {
    expiry = minutes * 60;
  }
  server.SetStylesAndExpiry("webui", overrides, expiry);
  return 1;
}

// The setting's text lands in out even when it is refused, because the warning prints it. Callers
// therefore read into a local string and copy it to the virtual directory field only on true.
bool CWebUIComponent::ReadVirtualDirectory(CConfig& config, CXMLNode* schemaRoot,
                                           const char* setting, CStr& out) {
  config.GetString(schemaRoot, setting, out, nullptr, -1, -1);
  CStr error;
  if (ValidateVirtualDirectory(out.GetTextOrEmpty(), error) != 0) return true;
  if (GetLog() != nullptr) {
    GetLog()->Printf(kLogKindWarning, kLogLevelCritical, "The virtual directory '%s' is invalid: %s",
                     out.GetTextOrEmpty(), error.GetTextOrEmpty());
  }
  return false;
}

void CWebUIComponent::ConfigureIntegration(CConfig& config, CXMLNode* schemaRoot) {
  CStr mode;
  // Only an explicit setting changes the integration; the default leaves everything.
  if (config.GetString(schemaRoot, "webui:integrate", mode, nullptr, -1, -1) != 0) {
    integrationMode = kWebUIModeNone;
    virtualDirectory.Empty();
    return;
  }
  mode.Trim();
  CStr name;
  if (strcasecmp(mode.GetTextOrEmpty(), "iis") == 0) {
    // The generated PHP index belongs to the Apache mode, so it goes before IIS takes over.
    DeleteFile(kWebUIIndexPhp);
    if (ReadVirtualDirectory(config, schemaRoot, "webui:iisvdir", name)) {
      // The name is stored before SetupIIS runs, since that method reads the field and takes no
      // argument.
      virtualDirectory = name;
      integrationMode = kWebUIModeIIS;
      SetupIIS();
    }
  } else if (strcasecmp(mode.GetTextOrEmpty(), "apache") == 0) {
    // Must come before the directory field gets the Apache name: the removal looks up the IIS
    // directory by the name still held in that field.
    RemoveIISIntegration();
    if (ReadVirtualDirectory(config, schemaRoot, "webui:apachevdir", name)) {
      virtualDirectory = name;
      integrationMode = kWebUIModeApache;
    }
  } else {
    // The same order matters here: the field is emptied only after the removal has used it.
    RemoveIISIntegration();
    DeleteFile(kWebUIIndexPhp);
    integrationMode = kWebUIModeNone;
    virtualDirectory.Empty();
  }
}

void CWebUIComponent::ConfigureAccessLists(CConfig& config, CXMLNode* schemaRoot) {
  CLogFile* log = GetLog();
  std::unique_ptr<CSZList> allowed =
      ReadAddressList(config, schemaRoot, "webui:allowedip", "Allowing connections from %s", log);
  std::unique_ptr<CSZList> denied = ReadAddressList(config, schemaRoot, "webui:disallowedip",
                                                    "Disallowing connections from %s", log);
  // Each listening socket has its own list; the TLS port gets copies.
  if (CServerSocket* ssl = server.GetSSLListeningSocket(); ssl != nullptr) {
    // The copies are made while the two lists are still held here; further down their ownership is
    // released. After release() this method no longer frees the lists, which go to the socket's
    // access list as raw pointers.
    CSZList* sslAllowed = CopyOf(allowed.get()).release();
    CSZList* sslDenied = CopyOf(denied.get()).release();
    ssl->GetAccessList().Configure(&sslAllowed, &sslDenied, nullptr);
  }
  CSZList* allowedList = allowed.release();
  CSZList* deniedList = denied.release();
  server.GetAccessList().Configure(&allowedList, &deniedList, nullptr);
}

// --- Running -------------------------------------------------------------------------------

void CWebUIComponent::Start() {
  // The area tree is built before the host receives the server, so no request can arrive at a
  // server without its areas.
  server.SetupAreas(integrationMode, virtualDirectory.GetTextOrEmpty(),
                    outputEncoding.GetTextOrEmpty(), debug, GetLog());
  if (host != nullptr) host->AddListeningServer(&server);
  if (secondServer != nullptr) {
    // The second server takes no part in the IIS or Apache integration, so it gets mode none and
    // no directory, whatever the first one uses. Only the debug flag and the log are shared.
    secondServer->SetupAreas(kWebUIModeNone, nullptr, "UTF-8", debug, GetLog());
    if (host != nullptr) host->AddListeningServer(secondServer);
  }
}

void CWebUIComponent::Stop() {
  server.GetAuthenticator().GetSessions().DeleteAllSessions();
  if (secondServer != nullptr) secondServer->GetAuthenticator().GetSessions().DeleteAllSessions();
}

void CWebUIComponent::RegisterStatistics() {
  server.RegisterStatistics(GetStatisticsSet());
  if (secondServer != nullptr) secondServer->RegisterStatistics(GetStatisticsSet());
}

// Adds up string capacities, not lengths, since the reserved space is what occupies memory. The
// areas of the second server are not part of the sum, and items is left as it came.
int64_t CWebUIComponent::ReportMemory(CStr& items) {
  (void)items;
  return kComponentOwnBytes + outputEncoding.GetCapacity() + virtualDirectory.GetCapacity() +
         adminDisplayName.GetCapacity() + server.GetAreasMemoryUsage() + GetBaseMemoryUsage();
}

// --- Virtual directories and IIS -----------------------------------------------------------

int32_t CWebUIComponent::ValidateVirtualDirectory(const char* name, CStr& error) {
  error.Empty();
  if (name == nullptr || *name == 0) {
    error.AssignCString("Empty path specified");
    return 0;
  }
  // The loop ends before the terminating zero, which matters because strchr would find a zero in
  // any string. Slashes and blanks are not in the forbidden set; the steps below deal with them.
  for (const char* at = name; *at != 0; ++at) {
    if (std::strchr(kInvalidVirtualDirectoryCharacters, *at) != nullptr) {
      error.Format("Invalid character '%c'", *at);
      return 0;
    }
  }
  std::string trimmed(name);
  const size_t first = trimmed.find_first_not_of("\\/ ");
  if (first == std::string::npos) {
    error.AssignCString("Root paths not supported");
    return 0;
  }
  // With one character known to survive the trimming, the search from the end must succeed too.
  // For "/webui/" first is 1 and the last kept position is 5, giving a length of 5.
  trimmed = trimmed.substr(first, trimmed.find_last_not_of("\\/ ") - first + 1);
  if (trimmed.find_first_of("/\\") != std::string::npos) {
    error.AssignCString("Only single level paths supported");
    return 0;
  }
  return 1;
}

// The result is dropped, so a file that was not there is no error for the callers.
void CWebUIComponent::DeleteFile(const char* path) { FsRemoveFile(path); }

// Fills in three names in a template held in memory and writes the whole result in one atomic
// step, so a web server reading the target does not meet a half-written file. Reading and writing
// failures both give -2.
int32_t CWebUIComponent::WriteIntegrationFile(const char* templateName, const char* targetPath) {
  std::string text;
  if (!FsReadSmallFile(templateName, kIntegrationTemplateLimit, &text)) return -2;
  const char* bindHost = server.GetHost();
  const int32_t port = server.GetPort();
  ReplaceAll(text, "QZV_WEBUI_PROTOCOL", "http");
  // An empty bind host cannot stand in a URL, so the loopback address takes its place.
  ReplaceAll(text, "QZV_WEBUI_HOST", *bindHost != 0 ? bindHost : "127.0.0.1");
  // The replacement brings its own colon: port 8080 gives ":8080" and the default port gives
  // nothing. The template must therefore put this name directly behind the host, without a colon.
  ReplaceAll(text, "QZV_WEBUI_PORT", port != CWebUIServer::kDefaultPort ? ":" + std::to_string(port) : "");
  return WriteFileAtomically(targetPath, text.data(), text.size()) ? 0 : -2;
}

// Works in a fixed order: check IIS, write the forwarding page, load the directory service, create
// the virtual directory. Returns 1 only when the directory was created; each failure on the way to
// it is logged and returns 0.
int32_t CWebUIComponent::SetupIIS() {
  CLogFile* log = GetLog();
  CStr version;
  CStr issue;
  if (host == nullptr || host->CheckIISAutoConfig(&version, &issue) != 1) {
    if (log != nullptr) {
      log->Printf(kLogKindError, kLogLevelCritical,
                  "Could not integrate with IIS on this machine: IIS (%s) detected is not compatible",
                  version.GetTextOrEmpty());
    }
    return 0;
  }
  // A known issue is only a warning and the set-up goes on; just the check above can stop it.
  if (issue.GetLength() > 0 && log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelCritical, "IIS %s potential compatibility issue: %s",
                version.GetTextOrEmpty(), issue.GetTextOrEmpty());
  }
  const char* versionText = version.GetTextOrEmpty();
  // Only the first character decides, so "7.5" takes the ASP.NET page and "6.0" the classic one.
  if (versionText[0] == '7' || versionText[0] == '8') {
    if (log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelCritical, "IIS %s integrating using ASP.net (%s)",
                  versionText, kDefaultAspx);
    }
    // Removes the classic page so that it does not remain beside the ASP.NET one in the same
    // folder.
    DeleteFile(kDefaultAsp);
    WriteIntegrationFile(kDefaultAspxTemplate, kDefaultAspx);
  } else {
    WriteIntegrationFile(kDefaultAspTemplate, kDefaultAsp);
  }
  if (host->LoadDirectoryService() != 0) {
    if (log != nullptr) {
      log->Write(kLogKindError, kLogLevelCritical,
                 "Could not integrate with IIS on this machine: ADSI initialization failure");
    }
    return 0;
  }
  char* absolute = MakeAbsolutePath(kWebUIWwwRoot);
  CStr error;
  const int32_t result =
      host->CreateIISVirtualDir(virtualDirectory.GetTextOrEmpty(), absolute != nullptr ? absolute : kWebUIWwwRoot, &error);
  // The path is a C allocation that belongs to this method; it is freed after the call that uses
  // it, and freeing null does nothing.
  std::free(absolute);
  if (result != 0) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelCritical, "Could not integrate with IIS on this machine: %s",
                  error.GetTextOrEmpty());
    }
    return 0;
  }
  // Set only after the directory exists, because RemoveIISIntegration acts on nothing else.
  integratedWithIIS = true;
  if (log != nullptr) {
    log->Printf(kLogKindConfig, kLogLevelFull, "Integrated with IIS on this machine, virtual dir '%s'",
                virtualDirectory.GetTextOrEmpty());
  }
  return 1;
}

// Undoes what SetupIIS did in this process: the flag starts false with each object, so a directory
// from an earlier run is not touched. A result of 0 means either nothing to remove or a failure.
int32_t CWebUIComponent::RemoveIISIntegration() {
  if (!integratedWithIIS) return 0;
  CLogFile* log = GetLog();
  DeleteFile(kDefaultAsp);
  DeleteFile(kDefaultAspx);
  if (host == nullptr || host->LoadDirectoryService() != 0) {
    if (log != nullptr) {
      log->Write(kLogKindError, kLogLevelCritical,
                 "Could not disengage integration with IIS on this machine: ADSI initialization "
                 "failure");
    }
    return 0;
  }
  CStr error;
  // On failure the flag stays set, so a later call tries the removal again.
  if (host->RemoveIISVirtualDir(virtualDirectory.GetTextOrEmpty(), &error) != 0) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelCritical,
                  "Could not disengage integration with IIS on this machine: %s", error.GetTextOrEmpty());
    }
    return 0;
  }
  integratedWithIIS = false;
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelFull,
                "Disengaged integration with IIS on this machine, virtual dir '%s'",
                virtualDirectory.GetTextOrEmpty());
  }
  return 1;
}
