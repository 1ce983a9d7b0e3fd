// CForegroundServiceHost: the simplest service host: the program runs in the foreground
// on the calling thread, nothing is reported to a service manager, and stop requests
// come only through the application's own entry points (tests, admin verbs).
//
// Interface: the CServiceHost operations; RunDispatcher runs target.Run() and answers 1.
#ifndef SHARED_APPLICATION_FOREGROUND_SERVICE_HOST_H
#define SHARED_APPLICATION_FOREGROUND_SERVICE_HOST_H

#include "shared/app/service/service_control_target.h"

class CForegroundServiceHost : public CServiceHost {
 public:
  int32_t RunDispatcher(CServiceControlTarget& target) override {
    target.Run();
    return 1;
  }
  int32_t ReportStatus(int32_t, int32_t, int32_t, int32_t) override { return 1; }
  void Close() override {}
};

#endif  // SHARED_APPLICATION_FOREGROUND_SERVICE_HOST_H
