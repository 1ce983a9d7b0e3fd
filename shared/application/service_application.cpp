// CServiceApplication: service state, main-loop steps, tick and reconfiguration (see
// service_application.h).
#include "shared/application/service_application.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "shared/app/service/service_host.h"
#include "shared/app/components/browse_request.h"
#include "shared/app/components/service_app_component.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/application/application_admin_endpoint.h"
#include "shared/application/cpu_affinity_setting.h"
#include "shared/application/foreground_service_host.h"
#include "shared/application/web_ui_host.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_base.h"
#include "shared/net/multiplexer/multiplexer.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/platform/crash_handler.h"
#include "shared/reports/reports_component.h"
#include "shared/storage/logs/locked_log_file.h"
#include "shared/web/client/http_file_cache_updater.h"
#include "shared/web/admin/http_browse_request.h"
#include "shared/web/webui/web_ui_component.h"

namespace {

CServiceApplication* theServiceApplication = nullptr;
// One counter for the whole process; never reset.
std::atomic<int32_t> checkPointCounter{0};

constexpr int32_t kIdleCycleSleepMs = 5;
constexpr int32_t kBackOffStepMs = 4;
constexpr int32_t kPausedWaitMs = 1000;
constexpr int32_t kIdleOfferThreshold = 5;

}  // namespace

CServiceApplication::CServiceApplication(int32_t servicePort, const char* company,
                                         const char* webAddress, const char* productName,
                                         const char* description, const char* version,
                                         const char* build)
    : CApplication(company, webAddress, productName, description, version, build),
      servicePort(servicePort),
      socketSet(std::make_unique<CSocketSet>()),
      fileCacheUpdater(std::make_unique<CHTTPFileCacheUpdater>()) {
  theServiceApplication = this;
  SetBrowseRequestAdapter(&MakeHTTPBrowseRequest);
  if (servicePort > kAdminEndpointMinPort) {
    adminEndpoint = std::make_unique<CApplicationAdminEndpoint>(*this, servicePort);
  }
  InitTimeBase();
}

int32_t CServiceApplication::HandleUserCommand(const char*, int32_t, CHTTPRequest*,
                                               CServiceReply&) {
  return kServiceResultMethodNotFound;
}

CServiceApplication::~CServiceApplication() {
  fileCacheUpdater.reset();
  if (theServiceApplication == this) theServiceApplication = nullptr;
}

CServiceApplication* CServiceApplication::GetServiceApplication() {
  return theServiceApplication;
}

// --- Registration and overrides -------------------------------------------------------

CServiceAppComponent* CServiceApplication::AddServiceComponent(
    std::unique_ptr<CServiceAppComponent> component) {
  if (component == nullptr) return nullptr;
  CServiceAppComponent* added = component.get();
  CApplication::AddComponent(std::move(component));
  added->SetOwner(this);
  if (fileCacheUpdater != nullptr) added->SetFileCacheUpdater(fileCacheUpdater.get());
  return added;
}

CAppComponent* CServiceApplication::AddComponent(std::unique_ptr<CAppComponent> component) {
  if (component == nullptr) return nullptr;
  auto* serviceComponent = dynamic_cast<CServiceAppComponent*>(component.get());
  if (serviceComponent == nullptr) return CApplication::AddComponent(std::move(component));
  component.release();
  return AddServiceComponent(std::unique_ptr<CServiceAppComponent>(serviceComponent));
}

int32_t CServiceApplication::Configure(CConfig&, CXMLNode*, const char*) { return 0; }

std::unique_ptr<CLogFile> CServiceApplication::CreateLog() {
  return std::make_unique<CLockedLogFile>(GetProductName(), false, true);
}

int32_t CServiceApplication::DeleteComponents() {
  StopComponents();
  // The areas and URL handlers the components registered with the web UI reach back into
  // them, and the components keep pointers to the web UI's server, which was made before
  // them and goes after them: what they registered goes before they do.
  if (webUIComponent != nullptr) {
    webUIComponent->GetServer().DeleteAreas();
    if (CWebUIServer* second = webUIComponent->GetSecondServer()) second->DeleteAreas();
  }
  // Their servers go with the components.
  pendingServers.clear();
  reportsComponent = nullptr;
  webUIComponent = nullptr;
  return CApplication::DeleteComponents();
}

int32_t CServiceApplication::ConfigureApplication(CConfig& config, CXMLNode* schemaRoot) {
  CSingleLock guard(&configLock, 1);
  CApplication::ConfigureApplication(config, schemaRoot);
  GetLog()->Write(kLogKindConfig, kLogLevelGeneral, "Initializing Service...");
  int32_t count = 0;
  config.GetInt(schemaRoot, "service:cpuaffinity", count, nullptr, -1, -1);
  int32_t firstCpu = 0;
  config.GetInt(schemaRoot, "service:cpuid", firstCpu, nullptr, -1, -1);
  ApplyCpuAffinity(count, firstCpu, GetLog());
  if (adminEndpoint != nullptr) adminEndpoint->Configure(config, schemaRoot);
  ConfigureDownloads(config, schemaRoot);
  GetLog()->Write(kLogKindMessage, kLogLevelDebug, "Initializing IP locator");
  if (ipLocator.Load(kIPLocationFile) != 0) {
    GetLog()->Write(kLogKindWarning, kLogLevelDebug, "IP locator read failed");
  }
  return 1;
}

int32_t CServiceApplication::CreateOptionalComponents() {
  if (webUIWanted != 0 && webUIComponent == nullptr) {
    if (webUIHost == nullptr) webUIHost = CreateWebUIHost();
    auto webUI = std::make_unique<CWebUIComponent>(webUIHost.get(), WebUIDisplayName());
    webUI->ResetLog();
    webUI->GetServer().CreateAreas();
    webUIComponent = webUI.get();
    AddServiceComponent(std::move(webUI));
  } else if (webUIWanted == 0 && webUIComponent != nullptr) {
    CWebUIComponent* unwanted = webUIComponent;
    webUIComponent = nullptr;
    DeleteComponent(unwanted);
  }
  if (reportsWanted != 0 && reportsComponent == nullptr) {
    auto reports = std::make_unique<CReportsComponent>();
    reports->StartReports();
    reportsComponent = reports.get();
    AddServiceComponent(std::move(reports));
  }
  if (fileCacheUpdater == nullptr || ipLocationEntry != nullptr) return 1;
  // The source is configured later ("service:iplocationurl"); until then nothing is fetched.
  auto entry = std::make_unique<CHTTPFileCacheEntry>();
  entry->SetupFromURL(nullptr, kIPLocationFile, kIPLocationTempFile, nullptr, kIPLocationCheckSeconds, 0, 0);
  entry->SetLog(GetLog());
  ipLocationEntry = fileCacheUpdater->AddEntry(&entry);
  return 1;
}

void CServiceApplication::ConfigureDownloads(CConfig& config, CXMLNode* schemaRoot) {
  if (fileCacheUpdater == nullptr) return;
  CStr host;
  CStr user;
  CStr password;
  int32_t port = 0;
  int32_t type = 0;
  config.GetString(schemaRoot, "proxy:proxyhost", host, nullptr, -1, -1);
  config.GetString(schemaRoot, "proxy:proxyuser", user, nullptr, -1, -1);
  config.GetEncrypted(schemaRoot, "proxy:proxypass", password, nullptr, -1, -1);
  config.GetInt(schemaRoot, "proxy:proxyport", port, nullptr, -1, -1);
  config.GetEnum(schemaRoot, "proxy:proxytype", type, nullptr, -1, -1);
  if (type > 0) {
    fileCacheUpdater->SetProxy(type, host.GetTextOrEmpty(), port, user.GetTextOrEmpty(), password.GetTextOrEmpty());
  }
  if (ipLocationEntry != nullptr) {
    CStr url;
    config.GetString(schemaRoot, "service:iplocationurl", url, nullptr, -1, -1);
    url.Trim();
    if (ipLocationEntry->SetSourceURL(url.GetTextOrEmpty()) != 0) {
      GetLog()->Printf(kLogKindConfig, kLogLevelCritical,
                       "The IP location address %s is not an https address and is not used",
                       url.GetTextOrEmpty());
    }
  }
}

// --- The service host -----------------------------------------------------------------

void CServiceApplication::SetServiceHost(std::unique_ptr<CServiceHost> host) {
  serviceHost = std::move(host);
}

// Before NetworkStartup, which starts the first threads: the control signals are
// blocked here for every thread to come, so only the signal thread ever takes them.
void CServiceApplication::PreInitialise() {
  if (serviceHost != nullptr) return;
  if (!InstallServiceSignalHandling()) {
    std::fprintf(stderr, "%s: the control signals cannot be handled; SIGTERM ends the "
                 "program without a clean stop\n", GetExeName());
  }
  serviceHost = CreateServiceHost();
}

int32_t CServiceApplication::StartApplication() {
  if (serviceHost == nullptr) serviceHost = std::make_unique<CForegroundServiceHost>();
  return serviceHost->RunDispatcher(*this);
}

int32_t CServiceApplication::ReportStatusToSCM(int32_t state, int32_t code, int32_t hint) {
  if (IsRunningAsService() == 0 || serviceHost == nullptr) return 1;
  int32_t checkPoint = 0;
  if (state != kServiceStateRunning && state != kServiceStateStopped) {
    checkPoint = checkPointCounter.fetch_add(1);
  }
  {
    CSingleLock guard(&GetStateLock(), 1);
    currentState = state;
    exitCode = code;
    waitHint = hint;
  }
  return serviceHost->ReportStatus(state, code, hint, checkPoint);
}

void CServiceApplication::SetRunningAsService(int32_t value) { SetRunningAsServiceFlag(value); }

// --- Service state --------------------------------------------------------------------

void CServiceApplication::Run() {
  SetStopped(0);
  workStarted = true;
  if (Initialise() == 0) {
    GetLog()->Write(kLogKindService, kLogLevelFull, "Failed to start.");
    SetExitStatus(1);
  } else if (adminEndpoint != nullptr && !adminEndpoint->IsListening()) {
    // Nobody could administer or stop the program through its port: it does not run.
    GetLog()->Printf(kLogKindService, kLogLevelCritical,
                     "The service configuration and control server could not be started (%s), "
                     "the application will exit. Please check your host bind settings (%s)",
                     adminEndpoint->GetBindError(), adminEndpoint->GetBindHost());
    SetExitStatus(1);
  } else {
    InstallExceptionHandlers();
    RegisterListeners();
    ConnectWebUI();
    // Its first pass comes after the thread's own start delay.
    if (fileCacheUpdater != nullptr) fileCacheUpdater->Start(nullptr, 0);
    RunMainLoop();
  }
  // Stopped before the components go: none of them is asked to reload a file afterwards.
  fileCacheUpdater.reset();
  ipLocationEntry = nullptr;
  DeleteComponents();
  if (adminEndpoint != nullptr) adminEndpoint->StopListening();
  SetStopped(1);
}

void CServiceApplication::CurrentStatus(int32_t* state, int32_t* code, int32_t* hint) {
  CSingleLock guard(&GetStateLock(), 1);
  *state = currentState;
  *code = exitCode;
  *hint = waitHint;
}

void CServiceApplication::ReportStatusKeepingCode(int32_t state) {
  int32_t current = 0;
  int32_t code = 0;
  int32_t hint = 0;
  CurrentStatus(&current, &code, &hint);
  ReportStatusToSCM(state == kKeepReportedState ? current : state, code, hint);
}

void CServiceApplication::HandleControl(int32_t control) {
  CLogFile* log = GetLog();
  switch (control) {
    case kServiceControlStop:
      log->Write(kLogKindService, kLogLevelGeneral, "Stop");
      Shutdown();
      return;
    case kServiceControlPause:
      log->Write(kLogKindService, kLogLevelGeneral, "Pause");
      ReportStatusKeepingCode(kServiceStatePaused);
      {
        CSingleLock guard(&GetStateLock(), 1);
        pauseRequested = 1;
      }
      wakeup->Wake();
      break;
    case kServiceControlContinue:
      log->Write(kLogKindService, kLogLevelGeneral, "Continue");
      ReportStatusKeepingCode(kServiceStateRunning);
      {
        CSingleLock guard(&GetStateLock(), 1);
        continueRequested = 1;
      }
      wakeup->Wake();
      break;
    case kServiceControlInterrogate:
      break;
    case kServiceControlShutdown:
      log->Write(kLogKindService, kLogLevelCritical, "System Shutdown");
      log->Flush(false);
      Shutdown();
      break;
    case kServiceControlReconfigure:
      log->Write(kLogKindService, kLogLevelGeneral, "Reconfigure");
      RequestReconfigure();
      break;
    default:
      log->Printf(kLogKindService, kLogLevelGeneral, "Unknown %d", control);
      break;
  }
  ReportStatusKeepingCode(kKeepReportedState);
}

void CServiceApplication::Stop(const char* reason) {
  // Whoever asked for the stop means the program to end: a crash on the way out leaves
  // its report but starts no restart.
  NoteRequestedStop();
  CLogFile* log = GetLog();
  log->Write(kLogKindMessage, kLogLevelDebug, "Stopping...");
  OnStop();
  {
    CSingleLock guard(&GetStateLock(), 1);
    stopRequested = 1;
  }
  wakeup->Wake();
  log->Write(kLogKindMessage, kLogLevelDebug, "Updating Status...");
  LogStopped(reason);
  ReportStatusToSCM(kServiceStateStopPending, 0, 15000);
}

void CServiceApplication::LogStopped(const char* reason) {
  CLogFile* log = GetLog();
  if (log->Passes(kLogKindMessage, kLogLevelDebug)) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "Stopped (%s)", reason != nullptr ? reason : "");
  } else {
    log->Write(kLogKindMessage, kLogLevelGeneral, "Stopped");
  }
}

void CServiceApplication::Pause() {
  {
    CSingleLock guard(&GetStateLock(), 1);
    paused = 1;
  }
  OnPause();
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Paused");
  ReportStatusKeepingCode(kServiceStatePaused);
}

void CServiceApplication::Continue() {
  {
    CSingleLock guard(&GetStateLock(), 1);
    paused = 0;
  }
  OnContinue();
  GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Restarted");
  ReportStatusKeepingCode(kServiceStateRunning);
  wakeup->Wake();
}

int32_t CServiceApplication::IsPaused() {
  bool applyContinue = false;
  {
    CSingleLock guard(&GetStateLock(), 1);
    if (continueRequested != 0) {
      continueRequested = 0;
      applyContinue = true;
    }
  }
  if (applyContinue) Continue();
  CSingleLock guard(&GetStateLock(), 1);
  return paused;
}

int32_t CServiceApplication::IsRunning() {
  CSingleLock guard(&GetStateLock(), 1);
  return stopRequested == 0 ? 1 : 0;
}

int32_t CServiceApplication::IsStopped() {
  CSingleLock guard(&GetStateLock(), 1);
  return stopped;
}

void CServiceApplication::SetStopped(int32_t value) {
  CSingleLock guard(&GetStateLock(), 1);
  stopped = value;
}

void CServiceApplication::RequestShutdown() {
  {
    CSingleLock guard(&GetStateLock(), 1);
    if (shutdownDone != 0) return;
  }
  if (IsPaused() != 0) Continue();
  if (IsRunning() != 0) {
    GetLog()->Write(kLogKindMessage, kLogLevelGeneral, "Awaiting stop...");
    Stop("Shutdown");
  }
  while (IsStopped() == 0) SleepMs(1);
  if (IsRunningAsService() != 0) ReportStatusToSCM(kServiceStateStopped, 0, 0);
}

void CServiceApplication::Shutdown() {
  RequestShutdown();
  CSingleLock guard(&GetStateLock(), 1);
  shutdownDone = 1;
}

int32_t CServiceApplication::ExitInstance() {
  // A process that never started its work (a second instance, a command-line option)
  // leaves the log of the instance that runs alone.
  if (workStarted) {
    GetLog()->Write(kLogKindService, kLogLevelCritical, "Exiting");
    GetLog()->Flush(false);
  }
  bool done = false;
  {
    CSingleLock guard(&GetStateLock(), 1);
    done = shutdownDone != 0;
  }
  if (!done) {
    if (IsPaused() != 0) Continue();
    if (IsRunning() != 0 && workStarted) Stop("ExitInstance");
    while (IsStopped() == 0) SleepMs(1);
  }
  ReportStatusToSCM(kServiceStateStopped, 0, 0);
  if (serviceHost != nullptr) serviceHost->Close();
  return 0;
}

int32_t CServiceApplication::RunProgram(int argc, char** argv) {
  RunMainWithProcessArgs(argc, argv);
  ExitInstance();
  return GetExitStatus();
}

// --- The loop -------------------------------------------------------------------------

int32_t CServiceApplication::ServicePausedLoop() {
  if (IsRunning() == 0) {
    // The replies to admin requests (the one that asked for the stop among them) go out.
    if (adminEndpoint != nullptr) adminEndpoint->DrainReplies();
    if (GetStatistics() != nullptr) GetStatistics()->SaveMeta(true);
    GetLog()->Flush(true);
    return 0;
  }
  bool pauseNow = false;
  {
    CSingleLock guard(&GetStateLock(), 1);
    if (pauseRequested != 0) {
      pauseRequested = 0;
      pauseNow = true;
    }
  }
  if (pauseNow) Pause();
  while (IsPaused() != 0 && IsRunning() != 0) {
    socketSet->Clear();
    // Only a wait that ended at once without a socket (a reconfiguration waiting for
    // the service to run again) sleeps, so that a paused loop never spins.
    const int32_t ready = WaitForSockets(*socketSet, kPausedWaitMs);
    if (PollAdminEndpoint() == 0 && ready == 0) SleepMs(kIdleCycleSleepMs);
    PeriodicTick();
  }
  PeriodicTick();
  return 1;
}

int32_t CServiceApplication::PeriodicTick() {
  const int32_t pass = tickCounter++;
  if (pass % 2 != 0) return 0;
  // Lines wait in the log's buffer until a flush finds a new second begun; an idle loop
  // passes about once a second, so this keeps the file at most a pass or two behind.
  GetLog()->Flush(false);
  // The endpoint's own log (refused requests, failed logins) likewise, and each
  // component's: a component's last lines (a worker thread's "Export ... complete") would
  // otherwise wait until the component writes again, which may be never.
  if (adminEndpoint != nullptr && adminEndpoint->GetServer().GetLog() != nullptr) {
    adminEndpoint->GetServer().GetLog()->Flush(false);
  }
  for (int32_t index = 0; index < GetComponentCount(); ++index) {
    CAppComponent* component = GetComponent(index);
    if (component != nullptr && component->GetLog() != nullptr && component->GetLog() != GetLog()) {
      component->GetLog()->Flush(false);
    }
  }
  if (pass % kTickStatisticsPasses != 0) return adminWorkFlag;

  // The clock itself, not the thread's cached time: an idle loop asks for the time so
  // rarely that the cache (read anew every 32nd call) would lag by minutes.
  const TimeValue now = ReadSystemClock();
  if (GetStatistics() != nullptr) GetStatistics()->Tick(now);
  if (reportsWanted != 0 && reportsComponent != nullptr) reportsComponent->PublishDue();
  bool reconfigured = false;
  if (IsReconfigurePending() != 0 && IsRunning() != 0) {
    Reconfigure();
    reconfigured = true;
  }
  // The settings file is looked at on statistics passes (a stat of one file), at most
  // every few seconds, so that an administrator's edit takes effect within seconds.
  if (!reconfigured && now - lastConfigCheck >= kConfigCheckSeconds) {
    lastConfigCheck = now;
    if (CheckConfigFileChanged() != 0) wakeup->Wake();
  }
  if (now - lastSlowTick > kSlowTickSeconds || pass % kTickSlowPasses == 0) {
    SlowTick(now, reconfigured);
  }
  return adminWorkFlag;
}

void CServiceApplication::SlowTick(TimeValue now, bool reconfigured) {
  // A replaced data file (the IP location file among them) is loaded by its users' set-up.
  if (!reconfigured && fileCacheUpdater != nullptr && fileCacheUpdater->TakeUpdated()) InitFromConfiguration();
  if (!reconfigured || now - lastSlowTick > kSlowTickSeconds) lastSlowTick = now;
  SleepMs(0);
  if (GetStatistics() != nullptr) GetStatistics()->SaveMeta(false);
  tickCounter = 1;
}

int32_t CServiceApplication::WaitForSockets(CSocketSet& set, int32_t ms) {
  if (IsReconfigurePending() != 0) return 0;
  if (adminEndpoint != nullptr) adminEndpoint->AddSockets(set);
  lastWaitWoken = false;
  if (set.GetHandleCount() == 0) {
    // Nothing to watch: the wait is the loop's own, and a request ends it early.
    wakeup->Wait(ms);
    return 0;
  }
  // The wake-up's descriptor waits with the sockets, so that a request ends this wait
  // too; the pass it causes finds nothing to do but the request.
  const int wakeHandle = wakeup->GetHandle();
  if (wakeHandle >= 0) set.Add(wakeHandle, 1);
  const int32_t ready = set.Select(ms);
  lastWaitWoken = wakeHandle >= 0 && ready > 0 && set.IsReadable(wakeHandle);
  if (lastWaitWoken) wakeup->TakeWake();
  return ready;
}

int32_t CServiceApplication::PollAdminEndpoint() {
  adminWorkFlag = adminEndpoint != nullptr ? adminEndpoint->Poll(socketSet.get()) : 0;
  return adminWorkFlag;
}

int32_t CServiceApplication::MultiplexerCycle(int32_t busy) {
  socketSet->Clear();
  for (CMultiplexer* multiplexer : listeners) {
    if (multiplexer != nullptr && multiplexer->IsEnabled() != 0) multiplexer->AddSockets(*socketSet);
  }
  const int32_t timeout = (busy != 0 || workFlag != 0) ? 0 : kIdleWaitMs;
  const int32_t ready = WaitForSockets(*socketSet, timeout);
  if (ready == 0) {
    idleCount++;
    sleepInterval = 1;
    OnIdleCycle(idleCount);
  } else {
    idleCount = 0;
  }
  // Every socket that the wait found ready is served in this pass: the admin endpoint's
  // (its sockets are in every wait) as well as every server's and client's.
  workFlag = PollAdminEndpoint();
  for (CMultiplexer* multiplexer : listeners) {
    if (multiplexer != nullptr && multiplexer->IsEnabled() != 0 &&
        multiplexer->Poll(socketSet.get()) != 0) {
      workFlag = 1;
    }
  }
  if (ready != 0 && workFlag == 0) {
    // Sockets were ready but nothing moved anywhere: back off so that a socket that
    // stays ready without work does not spin the processor. A pass that did work never
    // sleeps. Nor does a pass the wake-up ended (it is taken as it ends the wait, so it
    // never stays ready): the work handed in from another thread (a writer's commit
    // done, a reply to apply) runs in the next pass, and a sleep here would pace it.
    if (!lastWaitWoken) {
      if (sleepInterval < kMaxCycleBackOffMs) sleepInterval += kBackOffStepMs;
      SleepMs(sleepInterval);
    }
  } else {
    sleepInterval = 1;
  }
  return workFlag;
}

void CServiceApplication::OnIdleCycle(int32_t count) {
  RetryPendingServers(ReadSystemClock());
  bool taken = false;
  if (count > kIdleOfferThreshold) {
    for (int32_t index = 0; index < GetComponentCount() && !taken; index++) {
      CAppComponent* component = GetComponent(index);
      if (IsComponentRunnable(component) && component->OnIdle(count) != 0) taken = true;
    }
  }
  if (!taken) IdleWork(count);
}

void CServiceApplication::AddListener(CMultiplexer* multiplexer) {
  if (multiplexer == nullptr) return;
  multiplexer->Enable();
  listeners.push_back(multiplexer);
}

void CServiceApplication::RegisterListeners() {
  listeners.clear();
  if (webUIComponent == nullptr) return;
  CWebUIServer* second = webUIComponent->GetSecondServer();
  if (webUIComponent->IsEnabled()) {
    AddListener(&webUIComponent->GetServer());
    AddListener(second);
  } else {
    webUIComponent->GetServer().Disable();
  }
}

void CServiceApplication::ConnectWebUI() {}

const char* CServiceApplication::WebUIDisplayName() const {
  return webUIDisplayName != nullptr ? webUIDisplayName : kWebUIDisplayName;
}

std::unique_ptr<CWebUIHost> CServiceApplication::CreateWebUIHost() {
  return std::make_unique<CApplicationWebUIHost>(*this);
}

void CServiceApplication::RemoveWebUIIntegration() {
  if (webUIWanted == 0) return;
  // The command line removes the service before any settings were read.
  if (GetConfig() == nullptr) ReadSettingsForRestart();
  std::unique_ptr<CWebUIComponent> made;
  CWebUIComponent* webUI = webUIComponent;
  if (webUI == nullptr) {
    if (webUIHost == nullptr) webUIHost = CreateWebUIHost();
    made = std::make_unique<CWebUIComponent>(webUIHost.get(), WebUIDisplayName());
    webUI = made.get();
    webUI->ResetLog();
    webUI->GetServer().CreateAreas();
  }
  if (GetConfig() != nullptr) webUI->Configure(*GetConfig(), GetSchemaRoot(), nullptr);
  webUI->RemoveIISIntegration();
}

void CServiceApplication::StopComponents() {
  if (GetStatistics() != nullptr) GetStatistics()->SaveMeta(true);
  for (int32_t index = 0; index < GetComponentCount(); index++) {
    CAppComponent* component = GetComponent(index);
    GetLog()->Printf(kLogKindMessage, kLogLevelDebug, "Stopping %s...",
                     component->GetDisplayName());
    if (auto* serviceComponent = dynamic_cast<CServiceAppComponent*>(component)) {
      serviceComponent->Stop();
    }
  }
}

// --- Settings -------------------------------------------------------------------------

int32_t CServiceApplication::ScheduleReconfigure(std::unique_ptr<CStr> text) {
  {
    CSingleLock guard(&configLock, 1);
    GetLog()->Write(kLogKindConfig, kLogLevelVerbose, "Reconfigure scheduled.");
    pendingConfig = std::move(text);
  }
  wakeup->Wake();
  return 1;
}

int32_t CServiceApplication::IsReconfigurePending() {
  CSingleLock guard(&configLock, 1);
  return pendingConfig != nullptr ? 1 : 0;
}

int32_t CServiceApplication::RequestReconfigure() {
  std::unique_ptr<CStr> text;
  {
    CSingleLock guard(&configLock, 1);
    CConfig* config = GetConfig();
    if (config == nullptr || config->GetPath() == nullptr) return 1;
    text = ReadFileToStr(config->GetPath(), nullptr, nullptr, "rb");
  }
  if (text == nullptr) return 1;
  text->Trim();
  return ScheduleReconfigure(std::move(text));
}

int32_t CServiceApplication::CheckConfigFileChanged() {
  CSingleLock guard(&configLock, 1);
  CConfig* config = GetConfig();
  if (config == nullptr || config->GetPath() == nullptr) return 0;
  const char* path = config->GetPath();
  const TimeValue modified = GetFileModifiedTime(path);
  // The checksum tells a real change from a touch or from this program's own write, so
  // every new time stamp is looked at; an edit made within seconds of the last read is
  // not left unapplied.
  if (modified == 0) return 0;
  if (modified == configSeenTime && modified < ReadSystemClock() - kConfigRecentSeconds) return 0;
  configSeenTime = modified;
  const int32_t checksum = static_cast<int32_t>(FileCrc16(path));
  if (checksum == configChecksum) return 0;
  configChecksum = checksum;
  std::unique_ptr<CStr> text = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (text == nullptr) return 0;
  text->Trim();
  pendingConfig = std::move(text);
  return 1;
}

int32_t CServiceApplication::Reconfigure() {
  CSingleLock guard(&configLock, 1);
  CStr path(GetConfig() != nullptr ? GetConfig()->GetPath() : nullptr);
  CLogFile* log = GetLog();
  if (pendingConfig != nullptr && pendingConfig->GetLength() > 0) {
    log->Write(kLogKindConfig, kLogLevelVerbose, "Reconfiguring.");
    std::unique_ptr<CConfig> replacement = NewConfig(path.GetTextOrEmpty());
    // A text without a single section would replace every setting by its default (and
    // the file by two keys): the settings in force stay instead.
    if (replacement->SetText(pendingConfig->GetTextOrEmpty()) != 0) {
      log->Write(kLogKindError, kLogLevelCritical,
                 "The new configuration holds no section and is not applied");
    } else {
      GetConfig()->SaveBackup(nullptr);
      // Settings shown masked (GETCONFIG) come back masked: the stored value stays. A
      // new one given in plain text is stored encrypted.
      for (const char* name : kProtectedSettings) {
        replacement->KeepMaskedSetting(GetSchemaRoot(), name, *GetConfig());
      }
      ProtectSettings(*replacement);
      CStr serviceVersion;
      serviceVersion.Format("%s.%s", GetVersion(), GetBuild());
      replacement->WriteString("Default", "ServiceVersion", serviceVersion.GetTextOrEmpty());
      CStr updated;
      updated.SetDateTime(ReadSystemClock(), true, false);
      replacement->WriteString("Default", "ConfigUpdated", updated.GetTextOrEmpty());
      ReplaceConfiguration(std::move(replacement));
      if (GetConfig()->Save(nullptr) != 0) {
        log->Write(kLogKindConfig, kLogLevelVerbose,
                   "Failed to write new config file, is the file read-only?");
      } else {
        configChecksum = static_cast<int32_t>(FileCrc16(path.GetTextOrEmpty()));
        configSeenTime = GetFileModifiedTime(path.GetTextOrEmpty());
        log->Write(kLogKindConfig, kLogLevelDebug, "Wrote new config file");
      }
    }
  }
  pendingConfig.reset();
  log->Write(kLogKindConfig, kLogLevelVerbose, "Starting reconfiguration.");
  if (GetStatistics() != nullptr) GetStatistics()->SaveMeta(true);
  guard.Unlock();
  InitFromConfiguration();
  guard.Lock();
  SetConfigReadTime(ReadSystemClock());
  log->Write(kLogKindConfig, kLogLevelVerbose, "Complete.");
  RegisterListeners();
  return 1;
}

std::unique_ptr<CStr> CServiceApplication::GetConfigText() {
  CSingleLock guard(&configLock, 1);
  auto text = std::make_unique<CStr>();
  if (GetConfig() == nullptr) return text;
  text->AssignCString(GetConfig()->GetText().GetTextOrEmpty());
  // Protected values are shown masked, not even in their encrypted form.
  CConfig shown;
  if (text->GetLength() == 0 || shown.SetText(text->GetTextOrEmpty()) != 0) return text;
  bool masked = false;
  for (const char* name : kProtectedSettings) {
    if (shown.MaskSetting(GetSchemaRoot(), name) != 0) masked = true;
  }
  if (masked) {
    text->Empty();
    shown.Format(*text);
  }
  return text;
}

CLogFile* CServiceApplication::FindLog(const char* name) {
  if (name == nullptr || *name == 0 || std::strcmp(name, GetKeyName()) == 0 ||
      std::strcmp(name, GetDisplayName()) == 0) {
    return GetLog();
  }
  for (int32_t index = 0; index < GetComponentCount(); index++) {
    CAppComponent* component = GetComponent(index);
    if (std::strcmp(name, component->GetKeyName()) == 0 ||
        std::strcmp(name, component->GetDisplayName()) == 0) {
      return component->GetLog();
    }
  }
  return nullptr;
}

CLogFile* CServiceApplication::GetLog(const char* name) {
  CLogFile* log = FindLog(name);
  return log != nullptr ? log : GetLog();
}

std::unique_ptr<CStr> CServiceApplication::ReadBackLog(const char* name, int32_t lines,
                                                       const char* filter) {
  return GetLog(name)->ReadBack(lines, filter);
}

void CServiceApplication::RestartLog(const char* name) { GetLog(name)->Restart(); }
