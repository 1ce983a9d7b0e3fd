// CArchiveClient's configuration: the endpoint and nice level; finding, installing and
// starting a local archive index service from the program folder; testing its ports;
// pushing the service's own settings (data folder, nice level) through its admin port;
// and stopping a local service.
//
// Security: the program started is the one in this program's own folder (an absolute
// path from the current folder, which is the program folder), run from an argument
// vector without a shell.
#include <cstdlib>
#include <memory>
#include <string>

#include "mailserver/app/archive_client/archive_client.h"
#include "shared/app/config/config.h"
#include "shared/app/config/config_schema_file.h"
#include "shared/app/service/service_control.h"
#include "shared/app/service/service_manager.h"
#include "shared/application/service_application.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/files/process_helpers.h"
#include "shared/platform/child_process.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/admin/service_client.h"
#include "shared/web/client/http_client.h"
#include "shared/web/client/web_client.h"

namespace {

// Brings the client and its archive service into agreement. Configure reads the settings, has a
// local service found and started or a remote one checked, tests both ports and then sends the
// data folder and nice level to a local service. serviceLocated steers this: once
// FindOrInstallService has set it, later configurations skip the checks. dataFolder and niceLevel
// hold what the service last accepted, so a difference from the configured values is what calls
// for a push; values it hasn't taken wait in pendingSettings.
inline constexpr char kArchiveDataFolderDefault[] = "archive/";
inline constexpr int32_t kPortTestTimeoutSeconds = 5;
inline constexpr int32_t kInstallAttempts = 10;
// Shared by both waits: ten install polls make 5 seconds, and a pending start gets at most 60000 /
// 500 = 120 polls.
inline constexpr int32_t kServicePollMs = 500;
// How long a start that the service manager reports as pending is waited for.
inline constexpr int32_t kStartPendingLimitMs = 60000;

// Paths compare without case, with '/' separators, without a leading "./" and with a
// trailing '/'; an empty path is never the same as another.
bool IsSameFolder(const char* a, const char* b) {
  // A client whose dataFolder is still empty therefore counts as changed, which makes Configure
  // send or keep the settings for a local service.
  if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0') return false;
  // "./archive" first becomes "./archive/" and then "archive/", so it matches the default folder;
  // the loop also strips a repeated "./".
  const auto normal = [](const char* text) {
    CXStr path(text);
    EnsureTrailingBackslash(path);
    std::string out(path.GetTextOrEmpty());
    while (out.compare(0, 2, "./") == 0) out.erase(0, 2);
    return out;
  };
  return IsSamePath(normal(a).c_str(), normal(b).c_str());
}

// MakeAbsolutePath hands over a buffer that must be released with free, so the text is copied
// first. If it returns null, the name is used as given.
std::string AbsoluteProgramPath(const char* name) {
  char* absolute = MakeAbsolutePath(name);
  std::string path = absolute != nullptr ? absolute : name;
  free(absolute);
  return path;
}

// Starts the program with one argument and does not wait for it.
bool LaunchDetached(const std::string& program, const char* argument) {
  const char* argv[] = {program.c_str(), argument, nullptr};
  ChildSpawnOptions options;
  options.newSession = true;
  int error = 0;
  const int pid = SpawnChild(argv, options, &error);
  if (pid < 0) return false;
  // Nothing here waits for the child; without the background reaping it would stay as a zombie
  // process after it ends.
  ReapChildInBackground(pid);
  return true;
}

}  // namespace

int32_t CArchiveClient::Configure(CConfig& configuration, CXMLNode* schemaRoot,
                                  const char* section) {
  CEmailProcess::Configure(configuration, schemaRoot, section);
  int32_t newNice = niceLevel;
  configuration.GetInt(schemaRoot, ArchiveSettingName(section, "nice").GetTextOrEmpty(), newNice,
                       nullptr, -1, -1);
  endpoint.Load(configuration, schemaRoot, section);
  archiveRoot.AssignCString("./archive/");
  CXStr newDataFolder;
  configuration.GetStringBuf(schemaRoot, ArchiveSettingName(section, "dir").GetTextOrEmpty(),
                             newDataFolder, nullptr, -1, -1);
  if (newDataFolder.GetLength() == 0) newDataFolder = CXStr(kArchiveDataFolderDefault);
  EnsureTrailingBackslash(newDataFolder);
  if (!IsPathReadable(archiveRoot.GetTextOrEmpty())) {
    CreateDirectoryPath(archiveRoot.GetTextOrEmpty());
    SleepMs(50);
  }

  // A service located earlier counts as reachable without new port tests. If one was just started
  // but didn't answer in time, the first call leaves the settings pending; the next call begins
  // with testsOk at 1 and tries the push again.
  int32_t testsOk = serviceLocated;
  if (serviceLocated == 0) {
    if (endpoint.local != 0) {
      CheckLocalService();
    } else {
      CheckRemoteService();
    }
    testsOk = TestPorts();
  }
  // Settings are sent to a local service, not to a remote one. The else branch also drops values
  // left pending by an earlier configuration, since they are no longer wanted.
  if (endpoint.local != 0 &&
      (!IsSameFolder(newDataFolder.GetTextOrEmpty(), dataFolder.GetTextOrEmpty()) ||
       newNice != niceLevel)) {
    if (dataFolder.GetLength() > 0 &&
        !IsSameFolder(newDataFolder.GetTextOrEmpty(), dataFolder.GetTextOrEmpty())) {
      LogLine(kLogKindConfig, kLogLevelGeneral, "Moving archive data from '%s' to '%s'",
              dataFolder.GetTextOrEmpty(), newDataFolder.GetTextOrEmpty());
    }
    // The settings count as pushed only once the service took them. A service that is
    // still starting (the one just started here answers a moment later) gets them with
    // its first ready reply, else at the next configuration.
    pendingSettings = ArchiveServiceSettings();
    if (testsOk != 0 && PushServiceSettings(endpoint, newDataFolder.GetTextOrEmpty(), newNice)) {
      TakeServiceSettings(newDataFolder.GetTextOrEmpty(), newNice);
    } else {
      pendingSettings = ArchiveServiceSettings{true, newDataFolder.GetTextOrEmpty(), newNice};
    }
  } else {
    pendingSettings = ArchiveServiceSettings();
  }
  httpClient->SetConnectionCount(1);
  httpClient->AdjustConnectionPool();
  if (CServiceApplication* application = GetOwner()) {
    httpClient->SetWakeup(application->LoopWaker());
  }
  return 1;
}

void CArchiveClient::CheckLocalService() {
  CServiceManager manager;
  if (manager.Open(nullptr, nullptr, kServiceManagerAllAccess) != 0) {
    LogLine(kLogKindError, kLogLevelCritical, "Couldn't open service control manager on this machine");
    return;
  }
  std::unique_ptr<CServiceControl> control;
  // The old name is tried only if the current one gave no service. Both calls leave control null
  // when they return 0.
  if (FindOrInstallService(manager, kArchiveServiceName, control) == 0) {
    FindOrInstallService(manager, kArchiveServiceOldName, control);
  }
  if (control == nullptr) {
    // With serviceLocated at 0 the missing program was already logged; here an install was
    // launched, yet neither name could be opened.
    if (serviceLocated != 0) {
      LogLine(kLogKindError, kLogLevelCritical,
              "Couldn't attach to kovra archive store service on this machine");
    }
    return;
  }
  int32_t result = 0;
  const int32_t state = control->GetState(1, &result);
  if (state == kServiceQueryStartPending || state == kServiceQueryRunning) return;
  if (control->StartOrContinue(&result) == 0) {
    LogLine(kLogKindError, kLogLevelCritical, "Couldn't start kovra archive store service on this machine");
    return;
  }
  // Any state but start pending ends the wait, and so does the limit. Configure is held up
  // meanwhile, so that the port tests meet a service that has had time to start.
  for (int32_t waited = 0; waited < kStartPendingLimitMs &&
                           control->GetState(1, &result) == kServiceQueryStartPending;
       waited += kServicePollMs) {
    SleepMs(kServicePollMs);
  }
  LogLine(kLogKindMessage, kLogLevelDebug, "Kovra archive store service started");
}

// Returns 1 with control open when the service is registered from this program's folder, or when
// an install shows up in time; otherwise 0 with control null. A registration in another folder is
// handled like a missing one.
int32_t CArchiveClient::FindOrInstallService(CServiceManager& manager, const char* serviceName,
                                             std::unique_ptr<CServiceControl>& control) {
  const std::string program = AbsoluteProgramPath(serviceName);
  control = manager.OpenService(serviceName);
  if (control != nullptr) {
    std::string registered = control->GetFolder() != nullptr ? control->GetFolder() : "";
    if (!registered.empty() && registered.back() != '/') registered += '/';
    registered += serviceName;
    if (IsSamePath(registered.c_str(), program.c_str())) {
      serviceLocated = 1;
      return 1;
    }
    control.reset();
  }
  // Keeps the try with the old name from installing a second service after an install under the
  // current name was launched but not seen in time.
  if (serviceLocated != 0) return 0;
  if (!IsRegularFile(program.c_str())) {
    LogLine(kLogKindError, kLogLevelCritical,
            "Couldn't find %s archive store service executable on this machine", program.c_str());
    return 0;
  }
  LogLine(kLogKindWarning, kLogLevelCritical,
          "Kovra service already installed in incorrect location, correcting");
  LaunchDetached(program, "-install");
  serviceLocated = 1;
  for (int32_t attempt = 0; attempt < kInstallAttempts; attempt++) {
    SleepMs(kServicePollMs);
    control = manager.OpenService(serviceName);
    if (control != nullptr) return 1;
  }
  return 0;
}

// Only logs what it finds. serviceLocated isn't set for a remote store, so this check and the port
// tests run again at each configuration.
void CArchiveClient::CheckRemoteService() {
  CServiceClient client;
  if (client.Connect(nullptr, endpoint.host.GetTextOrEmpty(), endpoint.servicePort, 0) != 0) {
    LogLine(kLogKindError, kLogLevelCritical, "Couldn't open remote service control manager on this machine");
    return;
  }
  int32_t result = 0;
  const int32_t state = client.GetStatus(&result);
  if (result != 0) {
    LogLine(kLogKindWarning, kLogLevelCritical,
            "Couldn't get kovra archive store status from remote machine, this machine may not "
            "be able to connect to its service port");
  } else if (state == kServiceQueryRunning) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Kovra archive store on remote machine is running");
  } else if (state == kServiceQueryPaused) {
    LogLine(kLogKindError, kLogLevelCritical, "Kovra archive store on remote machine is paused");
  }
}

// Only the HTTP status counts: a reply with 200 passes whatever its body says, so a service that
// is up but still initializing can pass.
int32_t CArchiveClient::TestPort(int32_t port, const char* name) {
  CWebClient client(false, nullptr);
  CStr url("http://");
  url.AppendCStr(endpoint.host);
  url.AppendChar(':');
  url.AppendInt(port);
  url.Append("/?action=status");
  client.SetURL(url.GetTextOrEmpty());
  if (client.ExecuteWinInet(nullptr, nullptr, kPortTestTimeoutSeconds, kPortTestTimeoutSeconds) == 200) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Successful connection test to Kovra archive store %s port", name);
    return 1;
  }
  LogLine(kLogKindError, kLogLevelCritical,
          "Failed to connect to Kovra archive store %s port %ld: Check your settings", name,
          static_cast<long>(port));
  return 0;
}

int32_t CArchiveClient::TestPorts() {
  if (endpoint.host.GetLength() == 0 || endpoint.queryPort == 0) return serviceLocated;
  int32_t testsOk = TestPort(endpoint.queryPort, "query");
  // Run even if the query port failed, so that each failing port gets its own log line.
  if (TestPort(endpoint.indexPort, "index") == 0) testsOk = 0;
  return testsOk;
}

// To be called after the service has accepted the values. Any earlier, the next Configure would
// see no difference and not send them.
void CArchiveClient::TakeServiceSettings(const char* newDataFolder, int32_t newNice) {
  niceLevel = newNice;
  dataFolder.AssignCString(newDataFolder);
}

// Reads the service's settings, merges the changes and writes the whole text back. Every return
// before SetConfig leaves the service as it was; on true the caller still has to record the values
// with TakeServiceSettings.
bool CArchiveClient::PushServiceSettings(const CArchiveStoreEndpoint& target, const char* newDataFolder,
                                         int32_t newNice) {
  CXMLDocument schema;
  if (ReadConfigSchema(schema, nullptr, kArchiveServiceName, nullptr, nullptr) != 1 ||
      schema.root == nullptr) {
    return false;
  }
  CServiceClient client;
  if (client.Connect(nullptr, target.host.GetTextOrEmpty(), target.servicePort, 0) != 0) return false;
  // SETCONFIG replaces the service's whole settings file: the changed keys go on top of
  // what it holds now, so that its admin port, password and index settings stay.
  CStr current;
  // Going on without the current text would replace the service's file with just the few keys
  // written below.
  if (client.GetConfig(current, -1) != 0) return false;
  CConfig settings;
  settings.SetText(current.GetTextOrEmpty());
  CServiceApplication* application = GetOwner();
  if (application != nullptr) {
    CStr version(application->GetVersion());
    version.AppendChar('.');
    version.Append(application->GetBuild());
    settings.WriteString("Default", "ArchiverAppVersion", version.GetTextOrEmpty());
  }
  CLogFile* log = GetLog();
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
    settings.WriteString("Default", "LogLevel", "Debug");
  }
  CXMLNode* root = schema.root.get();
  settings.SetString(root, "indexer:dir", newDataFolder, nullptr, -1, -1);
  // Level 11 gives (11 - 1) * 200 / 100 = 20, level 2 gives 2, and 1 or less gives 0.
  const int32_t niceJob = (newNice > 1 ? newNice - 1 : 0) * 200 / 100;
  settings.SetInt(root, "indexer:nicejob", niceJob, nullptr, -1, -1);
  CStr text;
  settings.Format(text);
  return client.SetConfig(text) == 0;
}

// Returns before the service has ended, because the launched program does the stopping; a caller
// that needs it gone has to watch for that itself.
void CArchiveClient::StopService() {
  if (endpoint.local == 0) return;
  const std::string program = AbsoluteProgramPath(kArchiveServiceName);
  if (IsRegularFile(program.c_str())) LaunchDetached(program, "-stop");
}
