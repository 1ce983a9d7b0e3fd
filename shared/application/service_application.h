// CServiceApplication: the layer between CApplication and the product class: the service
// state (stop, pause, continue, shutdown) that the service layer drives, the main loop's
// condition (ServicePausedLoop) and network step (MultiplexerCycle) with the periodic
// tick (statistics, the settings file's change check, reconfiguration), the idle
// handling, and the list of multiplexers that every pass drives. Both programs run it
// unchanged; they differ in their product class, which implements RunMainLoop.
//
// Interface (besides CApplication's):
//   CServiceApplication(servicePort, company, webAddress, productName, description,
//     version, build); RunProgram(argc, argv) -> exit status: the program's entry
//     (Main, then ExitInstance).
//   The service-control side (CServiceControlTarget): Run, HandleControl, Stop, Pause,
//     Continue, Shutdown, RequestShutdown, RequestReconfigure, IsRunning, IsPaused,
//     IsStopped, SetStopped, SetRunningAsService, ExitInstance, ReportStatusToSCM.
//   The loop: ServicePausedLoop() -> nonzero while running; MultiplexerCycle(busy) -> 1
//     when the pass did work (the wait, then the admin endpoint and every multiplexer
//     served on what it found ready); PeriodicTick() -> the admin endpoint's last poll
//     result (0 while there is none); PollAdminEndpoint();
//     WaitForSockets(set, ms) -> ready count; AddListener(multiplexer);
//     RegisterListeners(); StopComponents().
//   Listening servers: AddListeningServer, TryListen, LogListenerStatus,
//     RemovePendingServer, RetryPendingServers (the idle cycle retries ports that could
//     not be bound, never sleeping on the loop).
//   Downloaded data: GetFileCacheUpdater() (the thread that keeps downloaded files
//     current, started by Run), GetIPLocator() (the IP location table, loaded from
//     kIPLocationFile at every configuration); CreateOptionalComponents adds the
//     location file's entry, whose https source is the setting "service:iplocationurl".
//   Reports: CreateOptionalComponents creates the reports component (while reports are
//     wanted, SetReportsWanted; on by default), whose due reports every statistics pass
//     of the tick publishes; GetReportsComponent().
//   Web UI: while the web UI is wanted (SetWebUIWanted; off by default, products that
//     serve one switch it on), CreateOptionalComponents creates the web UI component
//     (GetWebUIComponent) and lets its server create its built-in areas; it reaches this
//     layer through CreateWebUIHost's host. RegisterListeners serves its server (and a
//     second one) while the component is enabled and disables it otherwise;
//     ConnectWebUI; RemoveWebUIIntegration (the service's removal) configures a
//     component and takes the web UI out of IIS. The web UI component is made before the
//     components that register areas and URL handlers with its server and keep pointers
//     to it; DeleteComponents stops every component, deletes what was registered with the
//     server (which reaches back into the component that registered it), then the
//     components from the last to the first, the web UI's server last.
//   Settings: ScheduleReconfigure(text), IsReconfigurePending, CheckConfigFileChanged,
//     Reconfigure, GetConfigText, GetLog(name), ReadBackLog, RestartLog.
//   Product hooks: RunMainLoop, IdleWork, OnStop, OnPause, OnContinue, OnInstalled,
//     InstallExtras, OnUninstalling, OnRemoved, HandleUserCommand (admin actions).
//   Command line: HandleCommandLine (the service options), RestartAfterCrash,
//     StopRunningInstance, BroadcastAdminMessage.
//   Crashes: InstallExceptionHandlers (crash_reports.cpp).
//
// An idle loop sleeps in its one-second wait: on the sockets of the admin endpoint and
// the servers, or, with none to watch, on the loop's wake-up alone. The wake-up's
// descriptor waits with the sockets, so stop, pause, continue and reconfiguration
// requests end either wait at once, and an idle program uses next to no processor time.
// An idle loop passes about once a second; every tenth pass ticks the statistics and,
// at most every kConfigCheckSeconds, looks at the settings file, whose change (a new
// time stamp and another checksum) is applied to every component. The tick reads the
// clock itself: the thread's cached time is refreshed only every 32nd call, which an
// idle loop takes minutes to make.
//
// Concurrency: Run, the loop, the tick and Reconfigure run on one thread. The service
// state flags are guarded by the state lock; the configuration, its read time and
// checksum and the pending settings text by the configuration lock. Every
// CServiceControlTarget operation may be called from another thread.
#ifndef SHARED_APPLICATION_SERVICE_APPLICATION_H
#define SHARED_APPLICATION_SERVICE_APPLICATION_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "shared/app/service/service_control_target.h"
#include "shared/application/application.h"
#include "shared/application/loop_wakeup.h"
#include "shared/base/strings/str.h"
#include "shared/base/threads/critical_section.h"
#include "shared/base/time/time_value.h"
#include "shared/net/ip/ip_location.h"

class CMultiplexedServer;
class CApplicationAdminEndpoint;
class CHTTPFileCacheEntry;
class CHTTPRequest;
class CHTTPFileCacheUpdater;
class CMultiplexer;
class CReportsComponent;
class CServiceAppComponent;
class CServiceReply;
class CSZList;
class CWebUIComponent;
class CWebUIHost;
class CSocketSet;

// The select time-out of an idle cycle, and the longest back-off of a cycle in which
// sockets were ready but nothing moved.
inline constexpr int32_t kIdleWaitMs = 1000;
inline constexpr int32_t kMaxCycleBackOffMs = 500;
// Passes of the tick: the statistics (and the settings file check) every 10th, the slow
// tick at the latest every 800th or after 120 s.
inline constexpr int32_t kTickStatisticsPasses = 10;
inline constexpr int32_t kTickSlowPasses = 800;
inline constexpr int64_t kSlowTickSeconds = 120;
// A settings file whose modification time is this recent is checked even when the time
// did not change since the last look (times have whole seconds: a second edit within the
// same second would otherwise go unseen).
inline constexpr int64_t kConfigRecentSeconds = 2;
// The admin endpoint exists only for a service port above this.
inline constexpr int32_t kAdminEndpointMinPort = 1024;
// The settings file is looked at on statistics passes, but at most this often: a busy
// loop passes thousands of times a second.
inline constexpr int64_t kConfigCheckSeconds = 5;
// A server whose ports could not all be bound is tried again this long after, and each
// failed retry waits this much longer.
inline constexpr int32_t kBindRetryFirstSeconds = 30;
inline constexpr int32_t kBindRetryStepSeconds = 5;

// The IP location file, the name it is downloaded to, and how often it is checked.
inline constexpr char kIPLocationFile[] = "data/iplocation.dat";
inline constexpr char kIPLocationTempFile[] = "iplocation.dat";
inline constexpr int32_t kIPLocationCheckSeconds = 172800;

class CServiceApplication : public CApplication, public CServiceControlTarget {
 public:
  CServiceApplication(int32_t servicePort, const char* company, const char* webAddress,
                      const char* productName, const char* description, const char* version,
                      const char* build);
  ~CServiceApplication() override;

  static CServiceApplication* GetServiceApplication();

  // --- Product hooks -------------------------------------------------------------------
  // The product's main loop (loops while ServicePausedLoop() answers nonzero, calling
  // MultiplexerCycle once per pass); 0.
  virtual int32_t RunMainLoop() { return 0; }
  // Idle work when no component took the idle offer.
  virtual void IdleWork(int32_t idleCount) { (void)idleCount; }
  virtual void OnStop() {}
  virtual void OnContinue() {}
  virtual void OnPause() {}
  virtual void OnInstalled(CLogFile* installLog) { (void)installLog; }
  virtual void InstallExtras(CLogFile* installLog) { (void)installLog; }
  virtual void OnUninstalling() {}
  virtual void OnRemoved() {}
  // The product's own admin actions, asked before the framework's verbs and the
  // components; 11 (method not found) passes the action on.
  virtual int32_t HandleUserCommand(const char* action, int32_t authenticated,
                                    CHTTPRequest* request, CServiceReply& reply);

  // Registration of a component of this layer: owner and log are set. Null is ignored.
  CServiceAppComponent* AddServiceComponent(std::unique_ptr<CServiceAppComponent> component);
  CAppComponent* AddComponent(std::unique_ptr<CAppComponent> component) override;

  // --- CApplication overrides ----------------------------------------------------------
  // Every product overrides Configure; this layer's answers 0.
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  std::unique_ptr<CLogFile> CreateLog() override;
  int32_t DeleteComponents() override;
  int32_t ConfigureApplication(CConfig& configuration, CXMLNode* schemaRoot) override;
  // Adds the IP location file's entry to the file-cache updater (once); 1.
  int32_t CreateOptionalComponents() override;
  // The service dispatcher: hands the program to the service layer's host.
  int32_t StartApplication() override;
  // Creates the service host (unless one was installed) before any thread starts.
  void PreInitialise() override;
  // The service options of the command line (service_command_line.cpp): "-install",
  // "-installstart", "-upgradeinstall", "-upgradestop", "-uninstall", "-remove", "-start",
  // "-restart", "-stop", "-action<VERB>", "-ui", "-noui"; then CApplication's. Nonzero
  // when an option was handled (the program then ends; a
  // failed one leaves exit status 1).
  int32_t HandleCommandLine() override;

  // --- Service-control side (CServiceControlTarget) ------------------------------------
  const char* GetServiceName() const override { return GetExeName(); }
  const char* GetServiceDisplayName() const override { return GetProductName(); }
  const char* GetServiceDescription() const override { return GetDescription(); }
  const char* GetProgramFolder() const override { return CApplication::GetProgramFolder(); }
  CLogFile* GetServiceLog() override { return CAppComponent::GetLog(); }
  void Run() override;
  void HandleControl(int32_t control) override;
  void Stop(const char* reason) override;
  void Pause() override;
  void Continue() override;
  void Shutdown() override;
  int32_t RequestReconfigure() override;
  int32_t IsRunning() override;
  int32_t IsPaused() override;
  int32_t IsStopped() override;
  void SetStopped(int32_t value) override;
  void SetRunningAsService(int32_t value) override;
  int32_t IsRunningAsService() const override { return IsRunningAsServiceFlag(); }
  void RemoveWebUIIntegration() override;

  // Stops when running and waits until Run has returned, then reports the stop.
  void RequestShutdown();
  // After Main (the program entry calls it): stops what still runs, waits for it,
  // reports the stop and closes the service host; 0.
  int32_t ExitInstance();
  // Through the service host while running as a service; 1 otherwise.
  int32_t ReportStatusToSCM(int32_t state, int32_t exitCode, int32_t waitHint);
  // Runs Main with the process's arguments.
  int32_t RunMainWithProcessArgs(int argc, char** argv) { return Main(argc, argv); }
  // The whole life of the program for its entry point: Main, then ExitInstance; the
  // process's exit status (GetExitStatus).
  int32_t RunProgram(int argc, char** argv);
  // Installs the service host StartApplication hands the program to (tests install a
  // foreground host; without one, the service layer's CreateServiceHost is used).
  void SetServiceHost(std::unique_ptr<CServiceHost> host);

  // --- Service control from the command line and after a crash -----------------------
  // Starts the installed service of this program again: a running one is stopped first
  // and its process waited for (a crashed one is found stopped, or ends meanwhile);
  // 1 when it was started and reports running. With reload ("-restart") the schema and
  // settings file are read first. Logs "Opening Service", "Stopping Service", "Starting
  // Service" and "Resuming Operation".
  int32_t RestartAfterCrash(int32_t reload);
  // Stops the running instance through the service manager when the service is
  // installed, else through its admin endpoint, and waits until it has stopped; 1 when
  // nothing of it runs any more.
  int32_t StopRunningInstance();
  // "-action<VERB>" (admin_command_line.cpp): sends the action to the running instance,
  // prints the reply to standard output; nonzero for result 0, else 0 with the result's
  // name on standard error.
  int32_t RunAdminCommand();
  // The desktop broadcast of "<exe name>admin": there is no desktop; only logged.
  void BroadcastAdminMessage();

  // --- Crash handling (crash_reports.cpp) ----------------------------------------------
  // Logs "Setting up handlers" and installs the fault-signal handlers: a fault leaves
  // "logs/stacktrace<exe name><version>.<build>.<time>.log", closes the instance lock,
  // starts "<program> -restart" (not under systemd, whose unit restarts the service by
  // itself) and ends the process by the signal. Run calls it before the main loop.
  void InstallExceptionHandlers();

  // --- Listening servers (listening_servers.cpp) --------------------------------------
  // Binds the server's ports now (TryListen); 1 when every configured port listens.
  // Otherwise the server waits in the pending servers (once, however often it is
  // added), retried from idle cycles: first kBindRetryFirstSeconds later, each failed
  // retry lengthening the interval by kBindRetryStepSeconds.
  int32_t AddListeningServer(CMultiplexedServer* server);
  // One bind try of each port that does not listen yet, logged (LogListenerStatus); 1
  // when complete: the SSL port listens when there is one, else the standard port
  // listens or there is none. A null server is complete.
  int32_t TryListen(CMultiplexedServer* server);
  // The log lines of one port's bind status, to the application's log and serverLog;
  // errorText is the listener's last error for that port.
  void LogListenerStatus(const char* host, int32_t port, int32_t status,
                         const CSZList* otherOwners, CLogFile* serverLog, const char* name,
                         const char* errorText);
  // A server that is going away must leave the pending servers first.
  void RemovePendingServer(CMultiplexedServer* server);
  // The retry step of the idle cycle: when more than the interval has passed since the
  // last retry, TryListen on every pending server.
  void RetryPendingServers(TimeValue now);
  int32_t GetPendingServerCount() const { return static_cast<int32_t>(pendingServers.size()); }
  int32_t GetBindRetryInterval() const { return bindRetryInterval; }

  // --- The loop ------------------------------------------------------------------------
  int32_t ServicePausedLoop();
  // One pass of the network: the wait (none when busy or the last pass did work), then
  // the admin endpoint and every registered multiplexer served; 1 when work was done.
  int32_t MultiplexerCycle(int32_t busy);
  // The admin endpoint's step on the last wait's sockets; nonzero when it did work.
  int32_t PollAdminEndpoint();
  int32_t PeriodicTick();
  int32_t WaitForSockets(CSocketSet& set, int32_t ms);
  void AddListener(CMultiplexer* multiplexer);
  virtual void RegisterListeners();
  void StopComponents();

  // --- Settings ------------------------------------------------------------------------
  // Takes the text as the pending settings (replacing any); 1.
  int32_t ScheduleReconfigure(std::unique_ptr<CStr> text);
  int32_t IsReconfigurePending();
  // 1 when the settings file changed (a new modification time and another CRC than the
  // text last read, written or found): its text becomes the pending settings.
  int32_t CheckConfigFileChanged();
  int32_t Reconfigure();
  // A copy of the settings file's text as last read or written.
  std::unique_ptr<CStr> GetConfigText();
  // The log of the component with that key or display name; the application's otherwise.
  CLogFile* GetLog(const char* name);
  // The log of that name (the application's, or a component's by key or display name);
  // null for an unknown name, where GetLog(name) gives the application's.
  virtual CLogFile* FindLog(const char* name);
  CLogFile* GetLog() const { return CAppComponent::GetLog(); }
  std::unique_ptr<CStr> ReadBackLog(const char* name, int32_t lines, const char* filter);
  void RestartLog(const char* name);

  int32_t GetServicePort() const { return servicePort; }
  int32_t GetIdleCount() const { return idleCount; }
  int32_t GetTickCounter() const { return tickCounter; }
  int32_t GetSleepInterval() const { return sleepInterval; }
  int32_t GetListenerCount() const { return static_cast<int32_t>(listeners.size()); }
  // The multiplexer registered at that place (AddListener order), or null.
  CMultiplexer* GetListener(int32_t index) const {
    return index >= 0 && index < GetListenerCount() ? listeners[static_cast<size_t>(index)] : nullptr;
  }
  CSocketSet& GetSocketSet() { return *socketSet; }
  CLoopWakeup& GetLoopWakeup() { return *wakeup; }
  // The wake-up for work on threads that may end after the application (a search of
  // another service that answers after a stop): it holds the wake-up with it, so its
  // descriptor is closed only once the application and every such thread let it go.
  std::function<void()> LoopWaker() const {
    return [held = wakeup] { held->Wake(); };
  }
  CApplicationAdminEndpoint* GetAdminEndpoint() { return adminEndpoint.get(); }
  CHTTPFileCacheUpdater* GetFileCacheUpdater() { return fileCacheUpdater.get(); }
  CIPLocation& GetIPLocator() { return ipLocator; }
  // Null until CreateOptionalComponents made it, and after the components went.
  CReportsComponent* GetReportsComponent() const { return reportsComponent; }
  // Before CreateOptionalComponents: 0 leaves the program without reports.
  void SetReportsWanted(int32_t wanted) { reportsWanted = wanted; }
  // Null until CreateOptionalComponents made it, and after the components went.
  CWebUIComponent* GetWebUIComponent() const { return webUIComponent; }
  // Before CreateOptionalComponents: 1 gives the program its web UI.
  void SetWebUIWanted(int32_t wanted) { webUIWanted = wanted; }
  // Before CreateOptionalComponents: the web UI component's name, which its log file
  // takes ("Web UI" unless set).
  void SetWebUIDisplayName(const char* name) { webUIDisplayName = name; }
  int32_t IsWebUIWanted() const { return webUIWanted; }
  // After RegisterListeners: a product's second web UI server is connected to the
  // application (nothing to do while there is none).
  virtual void ConnectWebUI();
  // The web UI component's way to the layers above the web layer; a product with a
  // directory client gives its own.
  virtual std::unique_ptr<CWebUIHost> CreateWebUIHost();

 private:
  void OnIdleCycle(int32_t count);
  // The state, exit code and wait hint last reported, read under the state lock.
  void CurrentStatus(int32_t* state, int32_t* code, int32_t* hint);
  // Reports state (kKeepReportedState: the state last reported) with the exit code and
  // wait hint last reported.
  static constexpr int32_t kKeepReportedState = 0;
  void ReportStatusKeepingCode(int32_t state);
  void SlowTick(TimeValue now, bool reconfigured);
  // The proxy of the file-cache updater and the IP location file's source.
  void ConfigureDownloads(CConfig& config, CXMLNode* schemaRoot);
  void LogStopped(const char* reason);
  // The schema and settings file, read by "-restart" before it restarts the service.
  void ReadSettingsForRestart();

  int32_t servicePort;
  std::vector<CMultiplexer*> listeners;  // borrowed, in registration order
  std::unique_ptr<CSocketSet> socketSet;
  int32_t workFlag = 0;
  int32_t sleepInterval = 1;
  int32_t adminWorkFlag = 0;
  CCriticalSection configLock;  // configuration, read time, checksum, pendingConfig
  std::unique_ptr<CStr> pendingConfig;
  int32_t tickCounter = 0;
  int32_t idleCount = 0;
  TimeValue lastSlowTick = 0;
  TimeValue lastConfigCheck = 0;
  std::vector<CMultiplexedServer*> pendingServers;  // borrowed; not all ports listen yet
  int32_t bindRetryInterval = kBindRetryFirstSeconds;
  TimeValue lastBindRetry = 0;
  // Shared with the threads' wakers (LoopWaker).
  std::shared_ptr<CLoopWakeup> wakeup = std::make_shared<CLoopWakeup>();
  // The last WaitForSockets ended on the wake-up (one of its ready count).
  bool lastWaitWoken = false;

  // Service state, under the state lock (CApplication::GetStateLock).
  int32_t stopRequested = 0;
  int32_t paused = 0;
  int32_t stopped = 1;
  int32_t shutdownDone = 0;
  int32_t pauseRequested = 0;
  int32_t continueRequested = 0;
  int32_t exitCode = 0;
  int32_t waitHint = 0;
  int32_t currentState = kServiceStateStartPending;
  bool workStarted = false;  // Run began: this process is the instance that runs
  std::unique_ptr<CServiceHost> serviceHost;
  // The admin endpoint (application_admin_endpoint.h); null for a port of 1024 or below.
  std::unique_ptr<CApplicationAdminEndpoint> adminEndpoint;
  CIPLocation ipLocator;
  // Made with the application, started by Run, deleted when Run ends.
  std::unique_ptr<CHTTPFileCacheUpdater> fileCacheUpdater;
  CHTTPFileCacheEntry* ipLocationEntry = nullptr;  // owned by the updater
  int32_t reportsWanted = 1;
  CReportsComponent* reportsComponent = nullptr;  // owned by the component list
  int32_t webUIWanted = 0;
  const char* webUIDisplayName = nullptr;
  const char* WebUIDisplayName() const;
  // The host is made with the component and kept until the application goes, so that it
  // outlives every component that holds it.
  std::unique_ptr<CWebUIHost> webUIHost;
  CWebUIComponent* webUIComponent = nullptr;  // owned by the component list
};

#endif  // SHARED_APPLICATION_SERVICE_APPLICATION_H
