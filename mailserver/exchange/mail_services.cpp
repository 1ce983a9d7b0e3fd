// The IIS and Exchange services stopped or started in their order (see mail_services.h).
#include "mailserver/exchange/mail_services.h"

#include <chrono>
#include <thread>

#include "shared/app/service/service_control.h"
#include "shared/app/service/service_manager.h"

// Brings services to the wanted state one at a time: StartStopMailServices opens the manager and
// passes each listed service to StartStopService, which sends the request and polls until the
// state is reached or time runs out.
void StartStopService(int32_t mode, std::unique_ptr<CServiceControl> service,
                      int32_t waitSeconds) {
  if (service == nullptr) return;
  // Services started by hand (or disabled) are the operator's, in both directions.
  if (service->GetStartType() != kServiceStartAutomatic) return;
  int32_t result = 0;
  const int32_t target = mode == kMailServicesStop ? kServiceQueryStopped : kServiceQueryRunning;
  if (service->GetState(1, &result) != target) {
    if (mode == kMailServicesStop) {
      service->Stop(&result);
    } else {
      service->StartOrContinue(&result);
    }
  }
  const auto requested = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(waitSeconds);
  // The state is asked before the clock, so a service already there costs no sleep.
  while (service->GetState(1, &result) != target &&
         std::chrono::steady_clock::now() - requested < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kMailServicesPollMs));
  }
}

void StartStopMailServices(int32_t mode, int32_t waitSeconds) {
  CServiceManager manager;
  if (manager.Open(nullptr, nullptr, kServiceManagerAllAccess) != 0) return;
  const bool stop = mode == kMailServicesStop;
  // Each service is waited for before the next, which keeps the order but can take about 13 times
  // waitSeconds. The conditional needs both lists to have the same length (13 each), or it yields
  // a pointer that the loop cannot range over.
  for (const char* name : stop ? kMailServicesStopOrder : kMailServicesStartOrder) {
    StartStopService(mode, manager.OpenService(name), waitSeconds);
  }
  manager.Close();
}
