// The service host over the platform's launch detection, signal thread and status
// reporters (see service_host.h).
#include "shared/app/service/service_host.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "shared/app/service/service_manager.h"
#include "shared/platform/file_system.h"
#include "shared/platform/service_signal_thread.h"
#include "shared/storage/logs/log_file.h"

namespace {

// The process's one signal thread and the target its signals go to.
class SignalRouter {
 public:
  static SignalRouter& Instance() {
    static SignalRouter router;
    return router;
  }

  // Blocks the signals in the calling thread and starts the thread once.
  bool EnsureStarted() {
    std::lock_guard<std::mutex> hold(lifeMutex);
    if (thread.IsRunning()) return true;
    BlockServiceSignals();
    return thread.Start([this](int signalNumber) { return Route(signalNumber); });
  }

  void Attach(CServiceControlTarget* target) {
    std::lock_guard<std::recursive_mutex> hold(targetMutex);
    current = target;
    hostRan = true;
  }

  // Waits for a control under way on the signal thread (unless called there).
  void Detach(CServiceControlTarget* target) {
    std::lock_guard<std::recursive_mutex> hold(targetMutex);
    if (current == target) current = nullptr;
  }

  void Stop() {
    std::lock_guard<std::mutex> hold(lifeMutex);
    thread.Stop();
  }

  uint32_t ThreadId() {
    std::lock_guard<std::mutex> hold(lifeMutex);
    return thread.ThreadId();
  }

 private:
  // A signal never ends a program that a host runs or ran: the target takes it while it
  // is attached; once it was detached the program is on its way out, and a stop signal
  // can ask nothing more of it than the stop under way. Before a host runs the program
  // (its start, a command-line option) only a stop signal ends it (Ctrl+C ends a tool),
  // nothing is in work yet; the others are ignored, as the settings are read anyway.
  bool Route(int signalNumber) {
    std::lock_guard<std::recursive_mutex> hold(targetMutex);
    int32_t control = ServiceControlForSignal(signalNumber);
    if (control == 0) return false;
    if (current != nullptr) {
      current->HandleControl(control);
      return true;
    }
    return hostRan || control != kServiceControlStop;
  }

  std::mutex lifeMutex;                // Start and Stop of the thread
  std::recursive_mutex targetMutex;    // held while a control runs
  CServiceControlTarget* current = nullptr;
  bool hostRan = false;                // a target was attached once (under targetMutex)
  ServiceSignalThread thread;
};

void Log(CServiceControlTarget& target, int32_t level, const char* text) {
  CLogFile* log = target.GetServiceLog();
  if (log != nullptr) log->Write(kLogKindService, level, text);
}

ServiceRunState ToRunState(int32_t state, bool* valid) {
  *valid = state >= static_cast<int32_t>(ServiceRunState::kStopped) &&
           state <= static_cast<int32_t>(ServiceRunState::kPaused);
  return static_cast<ServiceRunState>(*valid ? state : 1);
}

}  // namespace

bool InstallServiceSignalHandling() {
  // Read now, so that the fallback's marker leaves the environment before this program
  // starts any other (a restart of itself would otherwise take itself for the service).
  DetectServiceLaunch();
  return SignalRouter::Instance().EnsureStarted();
}

// The platform numbers its requests as the control codes are numbered.
static_assert(static_cast<int32_t>(ServiceSignalRequest::kStop) == kServiceControlStop);
static_assert(static_cast<int32_t>(ServiceSignalRequest::kPause) == kServiceControlPause);
static_assert(static_cast<int32_t>(ServiceSignalRequest::kContinue) == kServiceControlContinue);
static_assert(static_cast<int32_t>(ServiceSignalRequest::kReconfigure) ==
              kServiceControlReconfigure);

int32_t ServiceControlForSignal(int signalNumber) {
  return static_cast<int32_t>(ServiceRequestForSignal(signalNumber));
}

std::unique_ptr<CServiceHost> CreateServiceHost() {
  return std::make_unique<CPlatformServiceHost>(DetectServiceLaunch(), &AskYesNoOnTerminal);
}

CPlatformServiceHost::CPlatformServiceHost(ServiceLaunch launch, ServiceQuestion question)
    : launch(std::move(launch)), question(std::move(question)) {}

CPlatformServiceHost::~CPlatformServiceHost() {
  if (attached != nullptr) SignalRouter::Instance().Detach(attached);
}

uint32_t CPlatformServiceHost::SignalThreadId() { return SignalRouter::Instance().ThreadId(); }

int32_t CPlatformServiceHost::RunDispatcher(CServiceControlTarget& target) {
  Log(target, kLogLevelGeneral, "Starting ServiceCtrlDispatcher...");
  bool signalsReady = SignalRouter::Instance().EnsureStarted();
  if (launch.kind != ServiceLaunchKind::kNone) {
    // Without the signal thread no control could reach the service: like a control
    // handler that cannot be registered, the service main ends here.
    if (!signalsReady) return 0;
    return ServiceInternalStart(target);
  }
  return OnDispatcherFailed(target);
}

int32_t CPlatformServiceHost::ServiceInternalStart(CServiceControlTarget& target) {
  Log(target, kLogLevelGeneral, "ServiceCtrlDispatcher started: Running as service");
  if (launch.kind == ServiceLaunchKind::kFallback) {
    // The records that started this process answer its questions about the service too.
    ServiceBackendSettings settings = GetServiceBackendSettings();
    settings.choice = ServiceBackendChoice::kFallback;
    settings.recordFolder = launch.recordFolder;
    SetServiceBackendSettings(settings);
  }
  reporter = CreateServiceStatusReporter(launch);
  if (reporter == nullptr) return 0;
  SignalRouter::Instance().Attach(&target);
  attached = &target;
  target.SetRunningAsService(1);
  // The first report of the process: the check-point counter still stands at 0.
  ReportStatus(kServiceStateStartPending, 0, kServiceStartWaitHintMs, 0);
  ReportStatus(kServiceStateRunning, 0, 0, 0);
  if (SetWorkingDirectory(target) == 0) return 0;
  target.Run();
  return 1;
}

int32_t CPlatformServiceHost::OnDispatcherFailed(CServiceControlTarget& target) {
  std::string title = std::string(target.GetServiceDisplayName()) + " " + kServiceQuestionCaption;
  CLogFile* log = target.GetServiceLog();
  if (log != nullptr) {
    // The question runs over several lines; a log line never holds a raw line break.
    log->WriteLines(kLogKindService, kLogLevelGeneral, (title + ": ").c_str(), kRunAsExecutableQuestion);
  }
  PromptAnswer answer = question ? question(title.c_str(), kRunAsExecutableQuestion)
                                 : PromptAnswer::kNotAsked;
  if (answer == PromptAnswer::kNotAsked) {
    // Nobody can answer: the question is shown, and a program started by hand runs.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), kRunAsExecutableQuestion);
  }
  if (answer == PromptAnswer::kNo) {
    target.SetStopped(1);
    target.Shutdown();
    return 0;
  }
  Log(target, kLogLevelVerbose,
      "ServiceCtrlDispatcher not started: Prompting user as to whether to run as non-service "
      "executable");
  Log(target, kLogLevelGeneral, "ServiceCtrlDispatcher not started: Running as non-service executable");
  SignalRouter::Instance().Attach(&target);
  attached = &target;
  target.Run();
  return 1;
}

int32_t CPlatformServiceHost::SetWorkingDirectory(CServiceControlTarget& target) {
  char* folder = ReadServiceFolder(target.GetServiceName());
  const char* shown = folder != nullptr ? folder : "";
  bool changed = shown[0] != 0 && FsSetCurrentDirectory(shown);
  CLogFile* log = target.GetServiceLog();
  if (log != nullptr) {
    log->Printf(kLogKindService, kLogLevelVerbose,
                changed ? "Service running in directory '%s'" : "Service couldn't change to directory '%s'",
                shown);
  }
  std::free(folder);
  return changed ? 1 : 0;
}

int32_t CPlatformServiceHost::ReportStatus(int32_t state, int32_t exitCode, int32_t waitHint,
                                           int32_t checkPoint) {
  bool valid = false;
  ServiceRunState runState = ToRunState(state, &valid);
  if (reporter == nullptr || !valid) return 0;
  ServiceStatusReport report;
  report.state = runState;
  report.exitCode = exitCode;
  report.checkPoint = checkPoint;
  report.waitHintMs = waitHint;
  return reporter->Report(report) ? 1 : 0;
}

void CPlatformServiceHost::Close() {
  if (attached != nullptr) SignalRouter::Instance().Detach(attached);
  attached = nullptr;
  SignalRouter::Instance().Stop();
}
