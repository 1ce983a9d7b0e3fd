// CApplicationAdminEndpoint: the admin endpoint as the service application runs it: the
// HTTP server on "service:port" (CServiceServer) together with the application's verbs
// (CApplicationAdminVerbs) that answer its actions. The application owns one when its
// service port is above 1024, configures it with the application's settings, adds its
// sockets to every wait and polls it from the periodic tick.
//
// Interface:
//   CApplicationAdminEndpoint(application, port)
//   Configure(config, schemaRoot): the server's settings; binds (again) when it does not
//       listen yet or its port or bind host changed. The first call gives the endpoint
//       its log.
//   IsListening(), GetBindError(), GetBindHost();
//   AddSockets(set), Poll(set) -> nonzero when it did work (both do nothing once a crash
//       is being handled); DrainReplies(): polls until no reply is left to send (a stop
//       request's own reply goes out); StopListening().
//   GetServer(), GetVerbs().
//
// Concurrency: main-loop thread only.
#ifndef SHARED_APPLICATION_APPLICATION_ADMIN_ENDPOINT_H
#define SHARED_APPLICATION_APPLICATION_ADMIN_ENDPOINT_H

#include <cstdint>

#include "shared/application/application_admin_verbs.h"
#include "shared/base/strings/str.h"
#include "shared/web/admin/service_server.h"

class CConfig;
class CServiceApplication;
class CSocketSet;
class CXMLNode;

// How often DrainReplies polls at most: a reply of a few KB needs one or two passes.
inline constexpr int32_t kAdminDrainPasses = 200;

class CApplicationAdminEndpoint {
 public:
  CApplicationAdminEndpoint(CServiceApplication& application, int32_t port);
  ~CApplicationAdminEndpoint();
  CApplicationAdminEndpoint(const CApplicationAdminEndpoint&) = delete;
  CApplicationAdminEndpoint& operator=(const CApplicationAdminEndpoint&) = delete;

  void Configure(CConfig& config, CXMLNode* schemaRoot);
  bool IsListening() const { return server.IsListening() != 0; }
  const char* GetBindHost() const { return server.GetHost(); }
  // Why the last bind failed ("port <n> cannot be bound"); empty while listening.
  const char* GetBindError() const { return bindError.GetTextOrEmpty(); }
  void AddSockets(CSocketSet& set);
  int32_t Poll(CSocketSet* set);
  void DrainReplies();
  void StopListening() { server.StopListening(); }

  CServiceServer& GetServer() { return server; }
  CApplicationAdminVerbs& GetVerbs() { return verbs; }

 private:
  CApplicationAdminVerbs verbs;
  CServiceServer server;
  bool logMade = false;
  int32_t boundPort = -1;  // the port and host of the last bind
  CStr boundHost;
  CStr bindError;
};

#endif  // SHARED_APPLICATION_APPLICATION_ADMIN_ENDPOINT_H
