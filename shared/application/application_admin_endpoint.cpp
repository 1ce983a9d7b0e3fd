// The service application's admin endpoint (see application_admin_endpoint.h).
#include "shared/application/application_admin_endpoint.h"

#include <cstring>

#include "shared/application/service_application.h"
#include "shared/base/files/process_helpers.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/platform/crash_handler.h"

CApplicationAdminEndpoint::CApplicationAdminEndpoint(CServiceApplication& application,
                                                     int32_t port)
    : verbs(application), server(port, &verbs) {
  verbs.SetEndpoint(&server);
}

CApplicationAdminEndpoint::~CApplicationAdminEndpoint() { server.StopListening(); }

void CApplicationAdminEndpoint::Configure(CConfig& config, CXMLNode* schemaRoot) {
  // The log is made here, in the program folder, not when the application object is
  // built (before the program has found its folder).
  if (!logMade) {
    server.ResetLog();
    logMade = true;
  }
  server.Configure(config, schemaRoot, nullptr);
  server.ConfigureRequestLimits(config, schemaRoot, kServiceServerKey);
  const bool moved = server.GetPort() != boundPort ||
                     std::strcmp(server.GetHost(), boundHost.GetTextOrEmpty()) != 0;
  if (IsListening() && !moved) return;
  boundPort = server.GetPort();
  boundHost.AssignCString(server.GetHost());
  bindError.Empty();
  if (server.StartListening() != 0) bindError.Format("port %d cannot be bound", boundPort);
  server.Enable();
}

// Once a crash is being handled (on another thread), no admin request is served any more.
void CApplicationAdminEndpoint::AddSockets(CSocketSet& set) {
  if (IsListening() && !IsCrashUnderWay()) server.AddSockets(set);
}

int32_t CApplicationAdminEndpoint::Poll(CSocketSet* set) {
  return IsCrashUnderWay() ? 0 : server.Poll(set);
}

void CApplicationAdminEndpoint::DrainReplies() {
  for (int32_t pass = 0; pass < kAdminDrainPasses && server.Poll(nullptr) != 0; pass++) {
    SleepMs(0);
  }
}
