// The service options of the command line: installing, removing, starting and stopping
// the program's own service through the machine's service manager (systemd where it
// runs, the fallback back-end's records in data/services/ elsewhere).
//
// Interface (declared in service_application.h): CServiceApplication::HandleCommandLine,
// StartInstalledService, StopRunningInstance, BroadcastAdminMessage.
//
// Options (argument 1, compared without regard to case; only argument 1 selects):
//   -install       the service is created for this program file, or an installed one
//                  pointed at it ("logs/install.log" records it);
//   -installstart  -install, then the service is started;
//   -start         the installed service is started (a running one stopped first);
//   -stop          the installed service is stopped and waited for;
//   -uninstall     the service is stopped and removed (the mail server also runs the
//                  archive index service beside it with "-uninstall");
//   -remove        the service is removed; -ui / -noui: the interactive switch;
//   -requestcert   the certificate-request self test, printed to standard output.
// "-runafter <command>" anywhere on the line sets the command started at exit.
// A handled option ends the program; one that failed says why on standard error and
// leaves exit status 1, so that scripts see it.
//
// Security: the service name is the exe name, checked by the back-ends before it becomes
// a file name; nothing here goes through a shell.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shared/app/application/diagnostic_options.h"
#include "shared/app/application/service_application.h"
#include "shared/app/service/service_control.h"
#include "shared/app/service/service_install.h"
#include "shared/app/service/service_manager.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/os/processes.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/net/certs/certificate_request_self_test.h"
#include "shared/platform/process_identity.h"
#include "shared/storage/logs/log_file.h"

namespace {

enum class ServiceOption { kNone, kInstall, kInstallStart, kUninstall, kRemove, kUi, kNoUi,
                           kStart, kStop, kRequestCertificate };

struct ServiceOptionName {
  const char* text;
  ServiceOption option;
  bool message;  // logs "Command line option '...' executed, application exited."
};

constexpr ServiceOptionName kServiceOptions[] = {
    {"-install", ServiceOption::kInstall, true},
    {"-installstart", ServiceOption::kInstallStart, false},
    {"-uninstall", ServiceOption::kUninstall, true},
    {"-remove", ServiceOption::kRemove, true},
    {"-ui", ServiceOption::kUi, true},
    {"-noui", ServiceOption::kNoUi, true},
    {"-start", ServiceOption::kStart, false},
    {"-stop", ServiceOption::kStop, true},
    {"-requestcert", ServiceOption::kRequestCertificate, true},
};

constexpr char kRunAfterOption[] = "-runafter";
constexpr char kLogsFolder[] = "logs";
constexpr char kInstallLogName[] = "install";
constexpr int32_t kFolderSettleMs = 50;
// How often a start or stop under way is asked about, and how long a started service
// may take to report running.
constexpr int32_t kServicePollMs = 50;
constexpr int32_t kServiceStartLimitMs = 30000;
// How long a stopped service's process may take to end after it reported the stop.
constexpr int32_t kProcessEndLimitMs = 15000;
// The archive index service installed beside the mail server, removed with it.
constexpr char kArchiveIndexExeName[] = "kovra";

const ServiceOptionName* FindServiceOption(const char* argument) {
  if (argument == nullptr) return nullptr;
  for (const ServiceOptionName& entry : kServiceOptions) {
    if (strcasecmp(argument, entry.text) == 0) return &entry;
  }
  return nullptr;
}

// Asks the state again until it is one of the wanted ones or the limit has passed;
// the last state read.
int32_t WaitForServiceState(CServiceControl& control, int32_t wantedA, int32_t wantedB,
                            int32_t limitMs) {
  int32_t result = 0;
  int32_t state = control.GetState(1, &result);
  for (int32_t waited = 0; state != wantedA && state != wantedB && waited < limitMs;
       waited += kServicePollMs) {
    SleepMs(kServicePollMs);
    state = control.GetState(1, &result);
  }
  return state;
}

void WaitForProcessEnd(int processId, uint64_t startTime, int32_t limitMs) {
  uint64_t current = 0;
  for (int32_t waited = 0; waited < limitMs && ReadProcessStartTime(processId, &current) &&
                           current == startTime;
       waited += kServicePollMs) {
    SleepMs(kServicePollMs);
  }
}

std::unique_ptr<CServiceControl> OpenInstalledService(CServiceApplication& application) {
  CServiceManager manager;
  if (manager.Open(nullptr, nullptr, kServiceManagerAllAccess) != 0) return nullptr;
  return manager.OpenService(application.GetExeName());
}

void ReportNotInstalled(CServiceApplication& application) {
  CStr text;
  text.Format("No service %s is installed (install it with -install); a copy started by "
              "hand is stopped with Ctrl-C or SIGTERM",
              application.GetExeName());
  application.ShowError(text.GetTextOrEmpty());
}

bool InstallWithLog(CServiceApplication& application) {
  if (!IsPathReadable(kLogsFolder)) {
    CreateDirectoryPath(kLogsFolder, kPrivateFolderMode);
    SleepMs(kFolderSettleMs);
  }
  CLogFile installLog(kInstallLogName, false, true, true);
  const int32_t installed = InstallService(application, &installLog);
  application.OnInstalled(&installLog);
  installLog.Flush(true);
  AddFirewallException(application, &installLog);
  installLog.Flush(true);
  return installed != 0;
}

// The archive index service beside the mail server goes with it.
void UninstallArchiveIndexBeside(CServiceApplication& application) {
  if (StrFindNoCase(application.GetExeName(), kArchiveIndexExeName) != nullptr) return;
  CStr program(application.GetProgramFolder());
  program.Append(kArchiveIndexExeName);
  if (!FileExists(program.GetTextOrEmpty())) return;
  CSZList arguments;
  arguments.Add("-uninstall");
  int32_t exitCode = 0;
  RunCommandAndWait(program.GetTextOrEmpty(), &arguments, &exitCode);
}

bool Uninstall(CServiceApplication& application) {
  application.BroadcastAdminMessage();
  application.OnUninstalling();
  application.StopRunningInstance();
  UninstallArchiveIndexBeside(application);
  // The maker's uninstall survey page is not opened: there is no such page to open.
  const int32_t removed = RemoveService(application);
  application.OnRemoved();
  return removed != 0;
}

bool Remove(CServiceApplication& application) {
  const int32_t removed = RemoveService(application);
  application.OnRemoved();
  return removed != 0;
}

bool StopService(CServiceApplication& application) {
  if (application.StopRunningInstance() != 0) return true;
  if (OpenInstalledService(application) == nullptr) {
    ReportNotInstalled(application);
  } else {
    CStr text;
    text.Format("The service %s did not stop", application.GetExeName());
    application.ShowError(text.GetTextOrEmpty());
  }
  return false;
}

}  // namespace

int32_t CServiceApplication::HandleCommandLine() {
  const CSZList& arguments = GetArguments();
  const ServiceOptionName* entry =
      arguments.GetCount() > 1 ? FindServiceOption(arguments.GetAt(1)) : nullptr;
  if (entry == nullptr && HandleDiagnosticOption(*this) != 0) return 1;
  if (entry == nullptr) return CApplication::HandleCommandLine();

  bool done = false;
  switch (entry->option) {
    case ServiceOption::kInstall:
      done = InstallWithLog(*this);
      break;
    case ServiceOption::kInstallStart:
      done = InstallWithLog(*this) && StartInstalledService() != 0;
      break;
    case ServiceOption::kUninstall:
      done = Uninstall(*this);
      break;
    case ServiceOption::kRemove:
      done = Remove(*this);
      break;
    case ServiceOption::kUi:
      ShowServiceUI(*this);
      done = true;
      break;
    case ServiceOption::kNoUi:
      HideServiceUI(*this);
      done = true;
      break;
    case ServiceOption::kStart:
      done = StartInstalledService() != 0;
      break;
    case ServiceOption::kStop:
      done = StopService(*this);
      break;
    case ServiceOption::kRequestCertificate:
      done = RunCertificateRequestSelfTest(stdout) == 0;
      break;
    case ServiceOption::kNone:
      break;
  }
  if (!done) SetExitStatus(1);
  // "-runafter" without a command after it clears the command.
  if (arguments.ContainsExact(kRunAfterOption)) {
    SetRunAfterCommand(arguments.GetValueAfter(kRunAfterOption, CompareTextExact));
  }
  // Nothing runs: ExitInstance must not wait for a main loop.
  SetStopped(1);
  if (entry->message) {
    GetLog()->Printf(kLogKindService, kLogLevelGeneral,
                     "Command line option '%s' executed, application exited.", entry->text);
  }
  GetLog()->Flush(true);
  return 1;
}

int32_t CServiceApplication::StartInstalledService() {
  CLogFile* log = GetLog();
  log->Write(kLogKindService, kLogLevelDebug, "Opening Service");
  std::unique_ptr<CServiceControl> control = OpenInstalledService(*this);
  int32_t started = 0;
  if (control == nullptr) {
    ReportNotInstalled(*this);
  } else {
    int32_t result = 0;
    int32_t state = control->GetState(1, &result);
    if (state == kServiceQueryRunning) {
      log->Write(kLogKindService, kLogLevelDebug, "Stopping Service");
      control->Stop(&result);
      state = WaitForServiceState(*control, kServiceQueryStopped, kServiceQueryStopped,
                                  kServicePendingLimitMs);
    }
    log->Write(kLogKindService, kLogLevelDebug, "Starting Service");
    if (state != kServiceQueryStartPending && control->StartOrContinue(&result) == 0) {
      CStr text;
      text.Format("The service %s could not be started (result %d)", GetExeName(), result);
      ShowError(text.GetTextOrEmpty());
    } else {
      // A service that ends while starting (its settings cannot be used, another copy
      // runs) is a failed start, not a started one.
      state = WaitForServiceState(*control, kServiceQueryRunning, kServiceQueryStopped,
                                  kServiceStartLimitMs);
      started = state == kServiceQueryRunning ? 1 : 0;
      if (started == 0) {
        CStr text;
        text.Format("The service %s did not report running; see its log in %slogs/",
                    GetExeName(), control->GetFolder());
        ShowError(text.GetTextOrEmpty());
      }
    }
  }
  log->Write(kLogKindService, kLogLevelCritical, "Resuming Operation");
  return started;
}

int32_t CServiceApplication::StopRunningInstance() {
  std::unique_ptr<CServiceControl> control = OpenInstalledService(*this);
  // A copy that is not installed as a service is reached through its admin endpoint once
  // the program has one; until then only its own signals stop it.
  if (control == nullptr) return 0;
  int32_t result = 0;
  int32_t state = control->GetState(1, &result);
  if (state == kServiceQueryStopped) return 1;
  const int processId = control->GetLastStatus().processId;
  uint64_t processStart = 0;
  const bool processKnown = processId > 0 && ReadProcessStartTime(processId, &processStart);
  // A refused stop may be one that raced with the service's own end.
  if (control->Stop(&result) == 0) {
    state = control->GetState(1, &result);
    if (state != kServiceQueryStopPending && state != kServiceQueryStopped) return 0;
  }
  state = WaitForServiceState(*control, kServiceQueryStopped, kServiceQueryStopped,
                              kServicePendingLimitMs);
  if (state != kServiceQueryStopped) return 0;
  // The service reports stopped before its process has ended, released the instance
  // lock and removed its run status file; a start right after this must not meet them.
  if (processKnown) WaitForProcessEnd(processId, processStart, kProcessEndLimitMs);
  return 1;
}

void CServiceApplication::BroadcastAdminMessage() {
  GetLog()->Printf(kLogKindService, kLogLevelDebug,
                   "Window message %sadmin not sent: there is no desktop to send it to",
                   GetExeName());
}
