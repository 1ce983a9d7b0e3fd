// CServiceApplication::InstallExceptionHandlers: what the service layer hands the
// platform's fault-signal handlers (crash_handler.h) before its main loop runs: where
// the report goes and what it is called, the instance lock to close and the restart.
//
// The report is "logs/stacktrace" + exe name + version + "." + build + "." + <time> +
// ".log" in the program folder; an unknown version is left out, an unknown build with
// the dot before it. The restart is the program itself with "-restart" (the command
// line's restart, which stops what is left of this instance and starts the installed
// service again), except under systemd: there the unit's Restart=on-failure starts the
// service again once this process has ended by its signal, and a second start from here
// would only race with it.
#include <string>

#include "shared/application/service_application.h"
#include "shared/platform/crash_handler.h"
#include "shared/platform/service_launch.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kReportFolder[] = "logs/";
constexpr char kReportName[] = "stacktrace";
constexpr char kRestartOption[] = "-restart";

std::string CrashReportPrefix(const char* programFolder, const char* exeName,
                              const char* version, const char* build) {
  std::string prefix = std::string(programFolder) + kReportFolder + kReportName + exeName;
  if (version != nullptr) prefix += version;
  if (build != nullptr && *build != 0) prefix += std::string(".") + build;
  return prefix + ".";
}

}  // namespace

void CServiceApplication::InstallExceptionHandlers() {
  CLogFile* log = GetLog();
  log->Write(kLogKindService, kLogLevelFull, "Setting up handlers");
  CrashHandlerSettings settings;
  settings.reportPrefix =
      CrashReportPrefix(GetProgramFolder(), GetExeName(), GetVersion(), GetBuild());
  settings.programPath = GetProgramPath();
  if (DetectServiceLaunch().kind == ServiceLaunchKind::kSystemd) {
    settings.noRestartReason = "left to systemd (the unit restarts the service on failure)";
  } else {
    settings.restartArguments = {GetProgramPath(), kRestartOption};
  }
  settings.lockDescriptor = GetInstanceLockDescriptor();
  if (!InstallCrashHandlers(settings)) {
    log->Write(kLogKindError, kLogLevelCritical,
               "The crash handlers could not be set up: a crash leaves no report");
  }
}
