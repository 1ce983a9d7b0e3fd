// CAdminRequestHandler: the request handling of the admin endpoint "/service?action=
// <ACTION>": reads the action and the credentials, authenticates, hands the action to
// the application (CAdminActionHandler) and turns the result code into the HTTP reply.
// The endpoint's HTTP server (CServiceServer) calls HandleRequest for every request; the
// logic lives here so that it works on a request and a send buffer alone.
//
// Interface:
//   CAdminRequestHandler(owner)   owner answers the actions (not owned; may be set later).
//   SetPassword(text) / HasPassword()  the configured administrator password.
//   SetLog(log)                   the endpoint's log (not owned; null: nothing is logged).
//   HandleRequest(httpAuthenticated, request, response, &challenge) -> HTTP status:
//       httpAuthenticated is the server's verdict on the request's Digest login
//       (IsDigestLogin); challenge is set to 1 when the server must answer with a Digest
//       challenge (the status is then 501, which the server replaces by 401).
//   SendActionReply(httpAuthenticated, request, action, result, minorVersion, compress,
//       reply, response) -> HTTP status: result 0 sends the reply (200; an HTTP/1.1
//       reply with its length keeps the connection open, others close it); other results
//       7 -> 400, 9 -> 204, 10 -> 404, 11 -> 501 "Method not found", 15 -> 304, 16 -> 401,
//       20 -> 500 with
//       the reply text as body when there is one, anything else -> 500. A deferred reply
//       (CServiceReply::SetDeferred) is answered the same way, with the result and text
//       it gives once done, on a connection that then closes.
//   SendReply(request, response, status, message, logMessage) -> status: a closing reply
//       with the message (or the status's error page) as body, logged.
//   IsDigestLogin(sessionFound, request): whether a session the server's authentication
//       found proves a Digest login of this request.
//
// Security:
//   - Without a configured password only loopback peers are served (403 for others, with
//     a warning in the log); a fresh installation is not open to the network.
//   - Requests a browser sent for a page of another site, or under a DNS name that now
//     points here, are refused (403, logged) before anything else, GETENCRYPT included
//     (admin_request_source.h).
//   - HTTP/1.1 clients authenticate by Digest (RFC 2617) through the server. A session
//     found by a "sid"/"secureid" variable does not count: the admin protocol never uses
//     one (and a Digest nonce, which every Authorization header repeats, is a random
//     value of its own, never a session id).
//   - HTTP/1.0 clients send the password followed by a GETENCRYPT challenge, encrypted
//     with the installation's public key (CAdminPasswordChallenge: 128 random bits, one
//     use, one minute, constant-time comparison). A parameter that does not decrypt is
//     refused; the plain password is never accepted in the URL.
//   - Guessing: every failed login (a wrong Digest answer, a wrong password parameter) is
//     logged with the peer and the user name; ten from one peer within ten minutes get
//     that peer 429 for ten minutes, whatever it asks (CAdminLoginGuard).
//   - Password parameters never reach the log: log lines name the peer, the path (the
//     target before its query) and the action only, and the action is cut at control
//     characters so that it cannot split a log line.
#ifndef SHARED_WEB_ADMIN_ADMIN_REQUEST_HANDLER_H
#define SHARED_WEB_ADMIN_ADMIN_REQUEST_HANDLER_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/web/admin/admin_login_guard.h"
#include "shared/web/admin/admin_password_challenge.h"

class CAdminActionHandler;
class CCipher;
class CHTTPRequest;
class CLogFile;
class CSendBuffer;
class CServiceReply;

// Actions longer than this are cut.
inline constexpr int32_t kAdminMaxActionLength = 256;

// Texts of the replies the endpoint writes itself.
inline constexpr char kAdminActionMissing[] = "Service action missing";
inline constexpr char kAdminMissingPassword[] = "Missing password";
inline constexpr char kAdminPasswordIncorrect[] = "Password incorrect";
inline constexpr char kAdminHashTokenIncorrect[] = "Hash token incorrect";
inline constexpr char kAdminMethodNotFound[] = "Method not found";
inline constexpr char kAdminTooManyFailures[] =
    "Too many failed logins from this address: try again later";
inline constexpr char kAdministratorUser[] = "Administrator";
inline constexpr char kAdminRemoteRefused[] =
    "No administrator password is set: only local connections are served";

class CAdminRequestHandler {
 public:
  explicit CAdminRequestHandler(CAdminActionHandler* owner);
  ~CAdminRequestHandler();
  CAdminRequestHandler(const CAdminRequestHandler&) = delete;
  CAdminRequestHandler& operator=(const CAdminRequestHandler&) = delete;

  void SetOwner(CAdminActionHandler* handler) { owner = handler; }
  void SetPassword(const char* text);
  bool HasPassword() const { return password.IsNotEmpty(); }
  void SetLog(CLogFile* logFile) { log = logFile; }
  CAdminPasswordChallenge& GetChallenge() { return challenge; }

  // passwordChecked: the HTTP/1.0 password parameter was already checked on the head
  // (AdmitPasswordHead); its challenge is used up, so it is not checked again.
  int32_t HandleRequest(int32_t httpAuthenticated, CHTTPRequest& request, CSendBuffer& response,
                        int32_t* challengeRequest, bool passwordChecked = false);
  // The checks a request's head alone decides, before anything else: a remote peer while
  // no password is set, and a browser-given source of another site (403). 0 when the
  // request may go on, else the status of the refusal written into response.
  int32_t CheckSource(CHTTPRequest& request, CSendBuffer& response);
  // Whether the request's action needs a login (a password is set, and the action is
  // neither missing nor GETENCRYPT).
  bool NeedsLogin(CHTTPRequest& request) const;
  // The HTTP/1.0 login on a head whose body is still to come: a password parameter in the
  // query is checked now (0 when right, else the refusal's status); without one, only a
  // form body may still carry it (0), anything else is refused with "Missing password".
  int32_t AdmitPasswordHead(CHTTPRequest& head, CSendBuffer& response);
  // A failed login of the request's peer as user: logged (peer and user, never what was
  // sent as password) and counted; the peer's tenth within ten minutes blocks it.
  void OnLoginFailed(CHTTPRequest& request, const char* user);
  CAdminLoginGuard& GetGuard() { return guard; }
  int32_t SendActionReply(int32_t httpAuthenticated, CHTTPRequest& request, const char* action,
                          int32_t result, int32_t minorVersion, bool compress,
                          CServiceReply& reply, CSendBuffer& response);
  int32_t SendReply(CHTTPRequest& request, CSendBuffer& response, int32_t status,
                    const char* message, const char* logMessage);

  static bool IsDigestLogin(bool sessionFound, CHTTPRequest& request);

 private:
  // The action of the request (query variable or "/ACTION=" in the path), cut.
  static void ReadAction(CHTTPRequest& request, CStr& action);
  int32_t SendChallenge(CHTTPRequest& request, CSendBuffer& response);
  // The HTTP/1.0 password parameter: 0 when it authenticates, else the status sent.
  int32_t CheckPasswordParameter(CHTTPRequest& request, CSendBuffer& response);
  void LogCommand(int32_t httpAuthenticated, const char* action, const char* client);

  CAdminActionHandler* owner;  // not owned
  CLogFile* log = nullptr;     // not owned
  CStr password;
  CAdminPasswordChallenge challenge;
  CAdminLoginGuard guard;
  std::unique_ptr<CCipher> cipher;  // the installation's pair, made on first use
};

#endif  // SHARED_WEB_ADMIN_ADMIN_REQUEST_HANDLER_H
