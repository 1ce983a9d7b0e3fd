// Installing and removing the program's own service, the command-line side of the
// service host: what "-install", "-installstart", "-upgradeinstall", "-remove",
// "-uninstall", "-ui" and "-noui" call.
//
// Interface (every function takes the application as the service layer sees it; the
// service name is its exe name, the display name its product name):
//   InstallService(target, log) -> 1 when the service is installed: opens the service
//     manager ("Couldn't contact service manager" when it cannot) and creates the
//     service for the running program, or points an installed one at it; a failure
//     writes "Couldn't install service %s,\nyou may have the Service Control Manager
//     Open, please close it and try again." to log (kind Service, level Critical) and
//     shows it;
//   RemoveService(target) -> 1 when no service of the name is left: stops and deletes
//     it (a missing service is no error); "Couldn't remove service,\nyou may have the
//     Service Control Manager Open, please close it and try again." otherwise; in
//     either case the target then takes its web UI out of the web server it was
//     integrated into (RemoveWebUIIntegration);
//   ShowServiceUI(target), HideServiceUI(target): the interactive switch ("Couldn't show
//     service UI" / "Couldn't hide service UI" when the manager cannot be opened);
//     services have no desktop here, so the switch itself changes nothing;
//   AddFirewallException(target, log): registers the program with the firewall
//     (CFirewallManager); where there is none (always on Linux) the log says so (kind
//     Service, level General) with the program it would have allowed and why;
//   ShowServiceError(target, text): the application's error display: the log (kind Error,
//     level Critical) and, when not running as a service, standard error.
#ifndef SHARED_APP_SERVICE_SERVICE_INSTALL_H
#define SHARED_APP_SERVICE_SERVICE_INSTALL_H

#include <cstdint>

#include "shared/app/service/service_control_target.h"

class CLogFile;

int32_t InstallService(CServiceControlTarget& target, CLogFile* log);
int32_t RemoveService(CServiceControlTarget& target);
void ShowServiceUI(CServiceControlTarget& target);
void HideServiceUI(CServiceControlTarget& target);
void AddFirewallException(CServiceControlTarget& target, CLogFile* log);
void ShowServiceError(CServiceControlTarget& target, const char* text);

#endif  // SHARED_APP_SERVICE_SERVICE_INSTALL_H
