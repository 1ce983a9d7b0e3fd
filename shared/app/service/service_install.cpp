// Installing and removing the program's own service (see service_install.h).
#include "shared/app/service/service_install.h"

#include <cstdio>
#include <string>

#include "shared/app/service/service_control.h"
#include "shared/app/service/service_manager.h"
#include "shared/base/os/firewall_manager.h"
#include "shared/base/strings/str.h"
#include "shared/platform/program_image.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Installs and removes the target's service and switches its UI through short-lived manager
// connections that live on the stack of each function. The target supplies the names, so the
// object passed in decides which service is touched. When installing or removing fails, the text
// goes through ShowServiceError and the caller gets 0. The firewall step stands apart: it needs no
// service manager and reports only to the log it is handed.
constexpr char kCannotContact[] = "Couldn't contact service manager";
constexpr char kCannotRemove[] =
    "Couldn't remove service,\nyou may have the Service Control Manager Open, please close it "
    "and try again.";

// A caller that gets false has nothing left to report and just returns, because the failure text
// has already been shown here.
bool OpenManager(CServiceManager& manager, CServiceControlTarget& target, const char* failure) {
  if (manager.Open(nullptr, nullptr, kServiceManagerAllAccess) == 0) return true;
  ShowServiceError(target, failure);
  return false;
}

int32_t DeleteOwnService(CServiceControlTarget& target) {
  CServiceManager manager;
  if (!OpenManager(manager, target, kCannotContact)) return 0;
  int32_t result = manager.DeleteService(target.GetServiceName());
  manager.Close();
  // "No such service" is what removal wants: nothing of the name is left.
  if (result == kServiceManagerDone || result == kServiceManagerNoService) {
    // The result code alone does not settle it, since DeleteService also gives
    // kServiceManagerNoService when the removal itself failed. A fresh connection therefore looks
    // the name up again, and only a lookup that finds nothing counts as removed.
    CServiceManager check;
    // If this second open fails, the lookup is skipped and the removal is reported as failed.
    if (check.Open(nullptr, nullptr, kServiceManagerAllAccess) == 0 &&
        check.OpenService(target.GetServiceName()) == nullptr) {
      return 1;
    }
  }
  ShowServiceError(target, kCannotRemove);
  return 0;
}

}  // namespace

// One call can reach both outlets: on a command line with a log the text lands in the log and on
// standard error, while a service without a log shows it nowhere.
void ShowServiceError(CServiceControlTarget& target, const char* text) {
  CLogFile* log = target.GetServiceLog();
  if (log != nullptr) log->Write(kLogKindError, kLogLevelCritical, text);
  if (target.IsRunningAsService() == 0) std::fprintf(stderr, "%s\n", text);
}

int32_t InstallService(CServiceControlTarget& target, CLogFile* log) {
  CServiceManager manager;
  if (!OpenManager(manager, target, kCannotContact)) return 0;
  // The 1 asks for automatic start and the 0 for no interaction. Reinstalling takes the same call,
  // which then updates the existing service.
  int32_t result = manager.CreateOrUpdateService(target.GetServiceName(),
                                                 target.GetServiceDisplayName(),
                                                 target.GetServiceDescription(), 1, 0);
  manager.Close();
  if (result == kServiceManagerDone) return 1;
  CStr text;
  text.Format("Couldn't install service %s,\nyou may have the Service Control Manager Open, "
              "please close it and try again.",
              target.GetServiceName());
  // This log is the caller's and may differ from the target's own, which ShowServiceError writes
  // to next under another kind.
  if (log != nullptr) log->Write(kLogKindService, kLogLevelCritical, text.GetTextOrEmpty());
  ShowServiceError(target, text.GetTextOrEmpty());
  return 0;
}

int32_t RemoveService(CServiceControlTarget& target) {
  const int32_t removed = DeleteOwnService(target);
  // Whether or not the service went, the web server the web UI was put into must not keep
  // pointing at a program that is being removed.
  target.RemoveWebUIIntegration();
  return removed;
}

void ShowServiceUI(CServiceControlTarget& target) {
  CServiceManager manager;
  if (!OpenManager(manager, target, "Couldn't show service UI")) return;
  // The answer is not looked at, and the connection closes when manager goes out of scope.
  manager.MakeInteractive(target.GetServiceName());
}

void HideServiceUI(CServiceControlTarget& target) {
  CServiceManager manager;
  if (!OpenManager(manager, target, "Couldn't hide service UI")) return;
  manager.MakeNonInteractive(target.GetServiceName());
}

void AddFirewallException(CServiceControlTarget& target, CLogFile* log) {
  if (log == nullptr) return;
  std::string program;
  // Without a path the service name stands in, so the firewall request and both log texts still
  // name something.
  if (!GetRunningProgramPath(&program)) program = target.GetServiceName();
  CFirewallManager firewall;
  CStr errorText;
  // The order matters: AddApplication runs only on a firewall that opened. Both calls get the same
  // errorText, which the last log line prints whichever of them failed.
  if (firewall.Open(errorText) == 0 &&
      firewall.AddApplication(target.GetServiceDisplayName(), program.c_str(), errorText) == 0) {
    log->Printf(kLogKindService, kLogLevelGeneral, "Firewall exception registered for %s (%s)",
                target.GetServiceDisplayName(), program.c_str());
    return;
  }
  log->Printf(kLogKindService, kLogLevelGeneral,
              "No firewall exception registered for %s (%s): %s; allow its ports in the "
              "system's firewall if one is active",
              target.GetServiceDisplayName(), program.c_str(), errorText.GetTextOrEmpty());
}
