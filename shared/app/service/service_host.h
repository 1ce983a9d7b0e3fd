// The service host: the side of the program that faces the service manager, in place of
// the Windows service control dispatcher, service main and control handler. It decides
// whether the program was started as a service (by systemd or by the fallback
// back-end) or by hand, runs the application's work, turns the control signals into the
// application's control codes, and reports the application's states to the manager.
//
// Interface:
//   InstallServiceSignalHandling()  for the program's entry, before any other thread
//     exists and before any other program is started: reads how the process was started
//     (DetectServiceLaunch, which takes the fallback's marker out of the environment),
//     blocks the control signals in every thread to come and starts the signal thread.
//     Until a host runs the program SIGTERM and SIGINT keep their default action (a
//     command-line run still ends at Ctrl+C) and the other control signals are
//     ignored; once a host ran it no signal ends the process: a stop signal after
//     Close finds the program on its way out already. false when the thread could not
//     be started.
//   ServiceControlForSignal(signal) -> the control code of the platform's request for
//     the signal (ServiceRequestForSignal: SIGTERM and SIGINT stop (1), SIGUSR1 pauses
//     (2), SIGUSR2 continues (3), SIGHUP reconfigures (6)); 0 for any other signal.
//   CPlatformServiceHost(launch, question)  a host for how the process was started and
//     the way questions are asked (AskYesNoOnTerminal in the program);
//   CreateServiceHost()  the host of this process (DetectServiceLaunch).
//   RunDispatcher(target):
//     logs "Starting ServiceCtrlDispatcher...". Started as a service: logs
//     "ServiceCtrlDispatcher started: Running as service" (a program the fallback
//     back-end started keeps to that back-end's records), attaches the target to the
//     signal thread (the control handler), marks the target as running as a service,
//     reports start pending (check point 0, wait hint 3000 ms) and running, makes the
//     service's folder the current folder ("Service running in directory '%s'", or
//     "Service couldn't change to directory '%s'" and the work is not run), then runs
//     target.Run() and answers 1 (0 when the work was not run).
//     Started by hand: the question kRunAsExecutableQuestion, titled with the display
//     name and " Service", goes to standard error and the log; it is asked only when
//     standard input is a terminal, otherwise the answer is yes. No: SetStopped(1),
//     Shutdown, 0. Yes: logs "ServiceCtrlDispatcher not started: Prompting user as to
//     whether to run as non-service executable" and "ServiceCtrlDispatcher not
//     started: Running as non-service executable", attaches the target to the signal
//     thread (so that Ctrl+C and SIGTERM stop the program cleanly), runs target.Run()
//     and answers 1.
//   ReportStatus(state, exitCode, waitHint, checkPoint) -> nonzero when the manager
//     was told: through sd_notify (READY, STOPPING, STATUS, EXTEND_TIMEOUT_USEC) or the
//     fallback's state file; 0 when no manager started the process;
//   Close()  detaches the target and stops the signal thread.
//
// Concurrency: the target's HandleControl runs on the signal thread, one control at a
// time; Close waits for a control under way to return.
#ifndef SHARED_APP_SERVICE_SERVICE_HOST_H
#define SHARED_APP_SERVICE_SERVICE_HOST_H

#include <cstdint>
#include <functional>
#include <memory>

#include "shared/app/service/service_control_target.h"
#include "shared/platform/service_launch.h"
#include "shared/platform/service_status_reporter.h"
#include "shared/platform/terminal_prompt.h"

inline constexpr char kRunAsExecutableQuestion[] =
    "Are you sure you want to run this service as a normal executable?\nIf you have launched "
    "this application in error, please start the service correctly with systemctl or the "
    "program's -start option";
inline constexpr char kServiceQuestionCaption[] = "Service";
inline constexpr int32_t kServiceStartWaitHintMs = 3000;

// Asks a yes/no question (title, text).
using ServiceQuestion = std::function<PromptAnswer(const char* title, const char* text)>;

bool InstallServiceSignalHandling();

int32_t ServiceControlForSignal(int signalNumber);

class CPlatformServiceHost : public CServiceHost {
 public:
  CPlatformServiceHost(ServiceLaunch launch, ServiceQuestion question);
  ~CPlatformServiceHost() override;

  int32_t RunDispatcher(CServiceControlTarget& target) override;
  int32_t ReportStatus(int32_t state, int32_t exitCode, int32_t waitHint,
                       int32_t checkPoint) override;
  void Close() override;

  // The signal thread's kernel id while it runs (tests send it signals), else 0.
  static uint32_t SignalThreadId();

 private:
  int32_t ServiceInternalStart(CServiceControlTarget& target);
  int32_t OnDispatcherFailed(CServiceControlTarget& target);
  int32_t SetWorkingDirectory(CServiceControlTarget& target);

  ServiceLaunch launch;
  ServiceQuestion question;
  std::unique_ptr<ServiceStatusReporter> reporter;  // null unless running as a service
  CServiceControlTarget* attached = nullptr;
};

#endif  // SHARED_APP_SERVICE_SERVICE_HOST_H
