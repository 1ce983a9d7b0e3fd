// CServiceServer: the admin endpoint of both programs: an HTTP server (object name
// "ServiceServer") on the port of "service:port" that answers "/service?action=<ACTION>"
// with XML replies. The application configures it like a component (key name
// "service") and drives its multiplexer from the main loop; the request handling itself
// is CAdminRequestHandler's.
//
// Interface:
//   CServiceServer(port, owner)   16 connections on port; owner answers the actions
//                                 (not owned).
//   Configure(config, schemaRoot, section) -> 1: the endpoint's log (settings of
//       [Default]), rate limits, "service:port", "service:host", "service:allowedip" and
//       "service:disallowedip" (split at ", +|\/"), and the password
//       "administrator:password" (protected value) for the user "Administrator".
//   HandleRequest (the HTTP server's page): CAdminRequestHandler::HandleRequest with the
//       server's Digest verdict.
//   AdmitRequestHead: the same checks on the head of a request whose body is to come;
//   IsBodyWanted: whether such a body may go to disk.
//   GetHandler(), GetLog(), Disable().
//
// Security: see admin_request_handler.h. With an empty password only loopback peers are
// served, and Configure logs a warning saying so; the password is never logged.
#ifndef SHARED_WEB_ADMIN_SERVICE_SERVER_H
#define SHARED_WEB_ADMIN_SERVICE_SERVER_H

#include <cstdint>

#include "shared/app/components/app_component.h"
#include "shared/web/admin/admin_request_handler.h"
#include "shared/web/http/http_server.h"

class CAdminActionHandler;

inline constexpr char kServiceServerName[] = "ServiceServer";
inline constexpr char kServiceServerKey[] = "service";
inline constexpr int32_t kServiceServerConnections = 16;
// Shared rate limits of the endpoint, KB/s each way: administration is never throttled.
inline constexpr int32_t kServiceServerRateLimit = 1000000;

class CServiceServer : public CHTTPServer, public CAppComponent {
 public:
  CServiceServer(int32_t port, CAdminActionHandler* owner);
  ~CServiceServer() override;

  int32_t Configure(CConfig& config, CXMLNode* schemaRoot, const char* section) override;
  int32_t HandleRequest(CWebSession* session, CHTTPRequest& request, CSendBuffer& response,
                        int32_t& challenge) override;
  // A request with a body is refused on its head when the head alone settles it: a
  // refused source, or (with a password set) no valid login; the body is then never read.
  int32_t AdmitRequestHead(CHTTPRequest& head, CSendBuffer& response, CStr& admission) override;
  // A logged-in body; without a password, any admitted one: only this machine is served.
  bool IsBodyWanted(CHTTPRequest& head, bool loggedIn) override;

  // Both bases have these; the endpoint means its multiplexer and its component log.
  void Disable() override { CMultiplexer::Disable(); }
  CLogFile* GetLog() const { return CAppComponent::GetLog(); }

  CAdminRequestHandler& GetHandler() { return handler; }

 private:
  // Hands a failed Digest login of the last authentication to the handler's guard.
  void NoteFailedLogin(CHTTPRequest& request);

  CAdminRequestHandler handler;
};

#endif  // SHARED_WEB_ADMIN_SERVICE_SERVER_H
