// The service options of the command line: installing, removing, starting and stopping
// the program's own service through the machine's service manager (systemd where it
// runs, the fallback back-end's records in data/services/ elsewhere).
//
// Interface (declared in service_application.h): CServiceApplication::HandleCommandLine,
// RestartAfterCrash, StopRunningInstance, BroadcastAdminMessage.
//
// Options (argument 1, compared without regard to case; only argument 1 selects):
//   -install       the service is created for this program file, or an installed one
//                  pointed at it ("logs/install.log" records it);
//   -installstart  -install, then the service is started;
//   -upgradeinstall  the product's extra parts are installed ("logs/install.log"), then
//                  the service is started;
//   -start         the installed service is started (a running one stopped first);
//   -restart       the same, after reading the settings: what the crash handler starts;
//   -stop          the installed service is stopped and waited for; a copy that is not
//                  installed is stopped through its admin endpoint (admin_command_line.h);
//   -upgradestop   -stop before an upgrade: nothing running is no failure;
//   -action<VERB>  one admin action sent to the running copy, its reply printed
//                  ("-password", "-host[:port]", "-params"; admin_command_line.h);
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

#include "shared/app/service/service_control.h"
#include "shared/app/service/service_install.h"
#include "shared/app/service/service_manager.h"
#include "shared/application/admin_command_line.h"
#include "shared/application/diagnostic_options.h"
#include "shared/application/service_application.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/os/processes.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/net/certs/certificate_request_self_test.h"
#include "shared/platform/process_identity.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/admin/service_client.h"

namespace {

enum class ServiceOption { kNone, kInstall, kInstallStart, kUpgradeInstall, kUpgradeStop,
                           kUninstall, kRemove, kUi, kNoUi, kStart, kRestart, kStop, kAction,
                           kRequestCertificate };

struct ServiceOptionName {
  const char* text;
  ServiceOption option;
  bool message;  // logs "Command line option '...' executed, application exited."
};

constexpr ServiceOptionName kServiceOptions[] = {
    {"-install", ServiceOption::kInstall, true},
    {"-installstart", ServiceOption::kInstallStart, false},
    {"-upgradeinstall", ServiceOption::kUpgradeInstall, false},
    {"-upgradestop", ServiceOption::kUpgradeStop, true},
    {"-uninstall", ServiceOption::kUninstall, true},
    {"-remove", ServiceOption::kRemove, true},
    {"-ui", ServiceOption::kUi, true},
    {"-noui", ServiceOption::kNoUi, true},
    {"-start", ServiceOption::kStart, false},
    {"-restart", ServiceOption::kRestart, false},
    {"-stop", ServiceOption::kStop, true},
    {kAdminActionOption, ServiceOption::kAction, false},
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
    // "-action" carries its verb glued on.
    const bool matches = entry.option == ServiceOption::kAction
                             ? strncasecmp(argument, entry.text, kAdminActionOptionLength) == 0
                             : strcasecmp(argument, entry.text) == 0;
    if (matches) return &entry;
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

// "logs/install.log", with its start and end lines and the kind prefix.
std::unique_ptr<CLogFile> OpenInstallLog() {
  if (!IsPathReadable(kLogsFolder)) {
    CreateDirectoryPath(kLogsFolder, kPrivateFolderMode);
    SleepMs(kFolderSettleMs);
  }
  return std::make_unique<CLogFile>(kInstallLogName, false, true, true);
}

bool InstallWithLog(CServiceApplication& application) {
  std::unique_ptr<CLogFile> installLog = OpenInstallLog();
  const int32_t installed = InstallService(application, installLog.get());
  application.OnInstalled(installLog.get());
  installLog->Flush(true);
  AddFirewallException(application, installLog.get());
  installLog->Flush(true);
  return installed != 0;
}

void InstallExtrasWithLog(CServiceApplication& application) {
  std::unique_ptr<CLogFile> installLog = OpenInstallLog();
  application.InstallExtras(installLog.get());
  installLog->Flush(true);
}

// Stops the service when it runs and waits until its process has ended; the state then.
// The service reports stopped before its process has ended, released the instance lock
// and removed its run status file; a start right after this must not meet them.
int32_t StopAndWaitForEnd(CServiceControl& control) {
  int32_t result = 0;
  int32_t state = control.GetState(1, &result);
  if (state == kServiceQueryStopped) return state;
  const int processId = control.GetLastStatus().processId;
  uint64_t processStart = 0;
  const bool processKnown = processId > 0 && ReadProcessStartTime(processId, &processStart);
  // A refused stop may be one that raced with the service's own end (or its crash).
  if (control.Stop(&result) == 0) {
    state = control.GetState(1, &result);
    if (state != kServiceQueryStopPending && state != kServiceQueryStopped) return state;
  }
  state = WaitForServiceState(control, kServiceQueryStopped, kServiceQueryStopped,
                              kServicePendingLimitMs);
  if (state == kServiceQueryStopped && processKnown) {
    WaitForProcessEnd(processId, processStart, kProcessEndLimitMs);
  }
  return state;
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

// A copy that is not installed is stopped through its admin endpoint; nothingIsFine:
// no copy answering there counts as done (before an upgrade).
bool StopService(CServiceApplication& application, bool nothingIsFine) {
  CStr text;
  if (OpenInstalledService(application) == nullptr) {
    int32_t result = 0;
    switch (StopThroughAdminEndpoint(application, &result)) {
      case AdminStopOutcome::kStopped:
        return true;
      case AdminStopOutcome::kNotRunning:
        if (nothingIsFine) return true;
        text.Format("No service %s is installed and no copy of it runs in %s",
                    application.GetExeName(), application.GetProgramFolder());
        break;
      case AdminStopOutcome::kFailed:
        text.Format("The running copy of %s could not be stopped: %s (%d)",
                    application.GetExeName(), ServiceResultText(result), result);
        break;
    }
    application.ShowError(text.GetTextOrEmpty());
    return false;
  }
  if (application.StopRunningInstance() != 0) return true;
  text.Format("The service %s did not stop", application.GetExeName());
  application.ShowError(text.GetTextOrEmpty());
  return false;
}

bool UpgradeStop(CServiceApplication& application) {
  application.BroadcastAdminMessage();
  application.OnUninstalling();
  return StopService(application, true);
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
      done = InstallWithLog(*this) && RestartAfterCrash(0) != 0;
      break;
    case ServiceOption::kUpgradeInstall:
      InstallExtrasWithLog(*this);
      done = RestartAfterCrash(0) != 0;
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
      done = RestartAfterCrash(0) != 0;
      break;
    case ServiceOption::kRestart:
      done = RestartAfterCrash(1) != 0;
      break;
    case ServiceOption::kStop:
      done = StopService(*this, false);
      break;
    case ServiceOption::kUpgradeStop:
      done = UpgradeStop(*this);
      break;
    case ServiceOption::kAction:
      done = RunAdminCommand() != 0;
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

void CServiceApplication::ReadSettingsForRestart() {
  CLogFile* log = GetLog();
  if (ReadSchema(GetExeName()) != 1) {
    // The restart goes on: the service reads its settings itself as it starts.
    log->Write(kLogKindConfig, kLogLevelCritical,
               "Error initializing configuration descriptor file, exiting");
    ShowError("Error initializing configuration descriptor file. Please check this product "
              "is installed correctly");
    return;
  }
  if (GetSchemaRoot() == nullptr) return;  // a program that runs without settings
  CStr path(GetExeName());
  path.Append(".cfg");
  SetConfigReadTime(GetFileModifiedTime(path.GetTextOrEmpty()));
  log->Printf(kLogKindConfig, kLogLevelCritical, "Reading configuration file %s",
              path.GetTextOrEmpty());
  LoadConfigFile(path.GetTextOrEmpty());
  // "service:alertonrestart" shows "Service restarted" on an interactive service's
  // desktop; services have no desktop here, so there is nothing to show it on.
}

int32_t CServiceApplication::RestartAfterCrash(int32_t reload) {
  CLogFile* log = GetLog();
  if (reload != 0) ReadSettingsForRestart();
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
      state = StopAndWaitForEnd(*control);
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
  // A copy that is not installed as a service is reached through its admin endpoint.
  if (control == nullptr) {
    int32_t result = 0;
    return StopThroughAdminEndpoint(*this, &result) != AdminStopOutcome::kFailed ? 1 : 0;
  }
  return StopAndWaitForEnd(*control) == kServiceQueryStopped ? 1 : 0;
}

void CServiceApplication::BroadcastAdminMessage() {
  GetLog()->Printf(kLogKindService, kLogLevelDebug,
                   "Window message %sadmin not sent: there is no desktop to send it to",
                   GetExeName());
}
