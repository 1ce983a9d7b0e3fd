// The meeting point of the running application (shared/application/) and the
// service-control layer: what the service layer calls on the application
// (CServiceControlTarget, which CServiceApplication implements) and what the application
// calls on the service layer (CServiceHost, which that layer implements).
//
// Interface:
//   kServiceControl*  the control codes HandleControl takes (the signal thread maps
//                     SIGTERM/SIGINT to Stop, SIGHUP to Reconfigure, SIGUSR1 to Pause and
//                     SIGUSR2 to Continue);
//   kServiceState*    the states reported to the service manager;
//   CServiceControlTarget  the application as the service layer sees it;
//   CServiceHost           the service layer as the application sees it;
//   CreateServiceHost()    defined by the service-control layer.
//
// Both interfaces are header-only and sit here, in the service-control layer below the
// application (which sits above the network and web layers), so that this layer drives
// the application without including anything above it.
//
// Concurrency: every CServiceControlTarget operation may be called from any thread (the
// signal thread, the main thread); the application guards its state flags with its own
// lock. Run runs on the thread that calls it and returns when the work has ended.
#ifndef SHARED_APP_SERVICE_SERVICE_CONTROL_TARGET_H
#define SHARED_APP_SERVICE_SERVICE_CONTROL_TARGET_H

#include <cstdint>
#include <memory>

class CLogFile;

// Control codes (the service manager's numbers; 6 asks for the settings file to be read
// again, as Windows' parameter-change control does).
inline constexpr int32_t kServiceControlStop = 1;
inline constexpr int32_t kServiceControlPause = 2;
inline constexpr int32_t kServiceControlContinue = 3;
inline constexpr int32_t kServiceControlInterrogate = 4;
inline constexpr int32_t kServiceControlShutdown = 5;
inline constexpr int32_t kServiceControlReconfigure = 6;

// Service states as reported.
inline constexpr int32_t kServiceStateStopped = 1;
inline constexpr int32_t kServiceStateStartPending = 2;
inline constexpr int32_t kServiceStateStopPending = 3;
inline constexpr int32_t kServiceStateRunning = 4;
inline constexpr int32_t kServiceStatePaused = 7;

class CServiceControlTarget {
 public:
  virtual ~CServiceControlTarget() = default;

  // Identity: the service name is the exe name, the display name the product name. The
  // program folder ends with '/' and is the current folder while the program runs.
  virtual const char* GetServiceName() const = 0;
  virtual const char* GetServiceDisplayName() const = 0;
  virtual const char* GetServiceDescription() const = 0;
  virtual const char* GetProgramFolder() const = 0;
  // The application's log (a locked log: any thread may write to it); never null once
  // Main has begun.
  virtual CLogFile* GetServiceLog() = 0;

  // The work from initialisation to the end of the main loop; sets the stopped flag when
  // it returns. Called once, by CServiceHost::RunDispatcher, on the thread that is to run
  // the main loop.
  virtual void Run() = 0;

  // The control handler: stop and shutdown ask the loop to end and wait until Run has
  // returned; pause and continue are applied by the loop at its next pass; reconfigure
  // makes the loop read the settings file again and reconfigure every component.
  virtual void HandleControl(int32_t control) = 0;

  // The same state changes one by one (the admin verbs use them too).
  virtual void Stop(const char* reason) = 0;
  virtual void Pause() = 0;
  virtual void Continue() = 0;
  // Stops (when running) and waits until Run has returned; only the first call acts.
  virtual void Shutdown() = 0;
  // Asks for the settings file to be read again at the loop's next pass; 1.
  virtual int32_t RequestReconfigure() = 0;

  virtual int32_t IsRunning() = 0;   // 1 while no stop was requested
  virtual int32_t IsPaused() = 0;    // applies a pending continue first
  virtual int32_t IsStopped() = 0;   // 1 before Run began and after it returned
  virtual void SetStopped(int32_t value) = 0;

  // Set by the service layer when the service manager started the program: errors then
  // go to the log only, questions take their default answer, and status is reported.
  virtual void SetRunningAsService(int32_t value) = 0;
  virtual int32_t IsRunningAsService() const = 0;

  // Takes the web user interface out of the web server it was integrated into; called
  // when the service is removed. Programs without a web UI have nothing to take out.
  virtual void RemoveWebUIIntegration() {}
};

class CServiceHost {
 public:
  virtual ~CServiceHost() = default;

  // The application's StartApplication: decides whether the program runs as a service or
  // as a normal executable, starts the signal thread that plays the control handler,
  // calls target.Run() and returns after it has returned (1), or returns at once without
  // running it when the program is not to run (0).
  virtual int32_t RunDispatcher(CServiceControlTarget& target) = 0;
  // Reports a state to the service manager (READY, STOPPING, STATUS ...); called only
  // while running as a service. Nonzero on success; failures are ignored by the caller.
  virtual int32_t ReportStatus(int32_t state, int32_t exitCode, int32_t waitHint,
                               int32_t checkPoint) = 0;
  // Called by ExitInstance after the work has ended: the signal thread stops and nothing
  // calls the target any more.
  virtual void Close() = 0;
};

// Defined by the service-control layer (service_host.cpp): the host for this
// process. Never null. The application calls it once, early in Main (its PreInitialise
// step), before the program starts any thread of its own, so the host may block the
// service signals there for every thread created afterwards.
std::unique_ptr<CServiceHost> CreateServiceHost();

#endif  // SHARED_APP_SERVICE_SERVICE_CONTROL_TARGET_H
