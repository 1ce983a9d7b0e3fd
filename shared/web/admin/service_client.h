// CServiceClient: drives a running instance of one of the programs from another process
// or component: through the machine's service manager when the service is installed
// here, otherwise through the instance's admin endpoint ("/service?action=<VERB>") with
// the blocking web client and a Digest login as "Administrator". ServiceResultText names
// the service result codes that the endpoint, its handlers and this client share.
//
// Interface:
//   Connection: Connect(serviceName, host, port, useInternet) -> result code: a host
//     with a port above 16 gets a web client (0); a service name opens the service
//     manager and, when installed, the service (the manager's open result, 0 or 1; 7
//     without either); SetRemote(host, port, useInternet) -> 0 or 7: from now on
//     everything goes to that endpoint; SetPassword(text or null) -> 0; IsLocal(); Close().
//   Actions: SendAction(action, extraQuery, body, headerPairs, &response) -> the HTTP
//     status or a negative transport error (-1 without a web client or action);
//     RunAction(action, ifModifiedSince, extraQuery, body, &response, compress,
//     headerPairs) -> result code (200 0, 204 9, 304 15, 400 7, 401 16, 404 10, 500 20,
//     501 11, anything else 8); GetConfig, SetConfig, GetStatistics -> result code;
//     GetStatus(&result) -> state; Stop -> 1 or 3; Pause -> 1, 2 or 3; Continue -> 0 or
//     3; StartLocal -> 0 or 4 (each with the result code in its out-parameter).
//   States (the service manager's scale): kServiceQuery* of service_control.h.
//
// The request is "GET" (or "POST" with a body) of "/service?action=" + action + the
// extra query; up to kServiceClientAttempts tries while no response head arrives, each
// with kServiceClientConnectSeconds to connect and kServiceClientReceiveSeconds to answer.
//
// Security: the password goes out only inside the Digest answer, never in the query; it
// is wiped with the client. The client sends no Origin or Sec-Fetch-* headers: it is no
// browser, and the endpoint refuses cross-site requests that carry them.
//
// Concurrency: one thread at a time (the blocking web client runs on the caller's thread).
#ifndef SHARED_WEB_ADMIN_SERVICE_CLIENT_H
#define SHARED_WEB_ADMIN_SERVICE_CLIENT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_value.h"

class CServiceControl;
class CSZList;
class CWebClient;

inline constexpr int32_t kServiceClientAttempts = 3;
inline constexpr int32_t kServiceClientConnectSeconds = 45;
inline constexpr int32_t kServiceClientReceiveSeconds = 210;
// Ports up to this one are no admin endpoint.
inline constexpr int32_t kServiceClientLowestBadPort = 16;

// The answers of Stop, Pause, Continue and StartLocal.
inline constexpr int32_t kServiceClientStopSent = 1;
inline constexpr int32_t kServiceClientPaused = 2;
inline constexpr int32_t kServiceClientFailed = 3;
inline constexpr int32_t kServiceClientContinued = 0;
inline constexpr int32_t kServiceClientNotStarted = 4;

// The name of a service result code ("Success", "Not authorized", ... "Unknown").
const char* ServiceResultText(int32_t code);

// The result code of an HTTP status (or a negative transport error) of an admin action.
int32_t ServiceResultFromStatus(int32_t status);

class CServiceClient {
 public:
  CServiceClient();
  ~CServiceClient();
  CServiceClient(const CServiceClient&) = delete;
  CServiceClient& operator=(const CServiceClient&) = delete;

  int32_t Connect(const char* serviceName, const char* host, int32_t port, int32_t useInternet);
  int32_t SetRemote(const char* host, int32_t port, int32_t useInternet);
  int32_t SetPassword(const char* text);
  int32_t IsLocal() const { return localService != nullptr ? 1 : 0; }
  int32_t Close() { return 0; }

  int32_t SendAction(const char* action, const char* extraQuery, const CStr* body,
                     const CSZList* headerPairs, CStr& response);
  int32_t RunAction(const char* action, TimeValue ifModifiedSince, const char* extraQuery,
                    const CStr* body, CStr& response, int32_t compress,
                    const CSZList* headerPairs);

  int32_t GetConfig(CStr& configText, TimeValue ifModifiedSince);
  int32_t SetConfig(const CStr& configText);
  int32_t GetStatistics(CStr& statisticsText);
  int32_t GetStatus(int32_t* resultCode);
  int32_t Stop(int32_t* resultCode);
  int32_t Pause(int32_t* resultCode);
  int32_t Continue(int32_t* resultCode);
  int32_t StartLocal(int32_t* resultCode);

  const char* GetHost() const { return host.GetTextOrEmpty(); }
  int32_t GetPort() const { return port; }
  CWebClient* GetWebClient() { return webClient.get(); }

 private:
  void MakeWebClient(const char* newHost, int32_t newPort, int32_t useInternet);
  // One of the service manager's controls on the local service, else the action sent to
  // the endpoint: sent when it was taken, failed when not (or with neither at hand).
  using LocalControl = int32_t (CServiceControl::*)(int32_t*);
  int32_t Control(const char* action, LocalControl control, int32_t sent, int32_t failed,
                  int32_t* resultCode);
  // SendAction without a body or headers; 401 gives 16, other failures 8.
  int32_t SendSimple(const char* action, CStr& response, int32_t* resultCode);

  CStr localServiceName;
  std::unique_ptr<CServiceControl> localService;
  CStr host;
  int32_t port = 0;
  std::unique_ptr<CWebClient> webClient;
  CXStr password;  // wiped when the client goes
  CStr encryptionChallenge;
};

#endif  // SHARED_WEB_ADMIN_SERVICE_CLIENT_H
