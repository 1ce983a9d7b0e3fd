// The admin endpoint's HTTP server and its settings (see service_server.h).
#include "shared/web/admin/service_server.h"

#include <cstring>
#include <memory>

#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/base/lists/sz_list.h"
#include "shared/net/ip/ip_access_list.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/http/http_request.h"

namespace {

// The realm of the endpoint's Digest challenges; clients only echo it.
constexpr char kServiceRealm[] = "service@admin.localhost";
// Each character separates by itself. The slash is among them, so one entry cannot contain it.
constexpr char kAddressSeparators[] = ", +|\\/";
// The note of a head admitted by its HTTP/1.0 password parameter; no session id looks
// like it.
constexpr char kAdmittedByPassword[] = "(password)";

// The addresses of a list setting, or null when it is empty.
std::unique_ptr<CSZList> ReadAddressList(CConfig& config, CXMLNode* schemaRoot,
                                         const char* name, const char* logFormat,
                                         CLogFile* log) {
  // Trimming comes before the length test, so a setting of blanks alone counts as empty and gives
  // null. The log format must take exactly one string, the trimmed setting.
  CStr text;
  config.GetString(schemaRoot, name, text, nullptr, -1, -1);
  text.Trim();
  if (text.GetLength() == 0) return nullptr;
  if (log != nullptr) log->Printf(kLogKindService, kLogLevelGeneral, logFormat, text.GetTextOrEmpty());
  return text.Tokenize(kAddressSeparators, 0, nullptr, false, false, false);
}

}  // namespace

CServiceServer::CServiceServer(int32_t port, CAdminActionHandler* owner)
    : CHTTPServer(kServiceServerName, kServiceServerConnections, port),
      CAppComponent(kServiceServerName, kServiceServerKey),
      handler(owner) {
  SetRealm(kServiceRealm);
}

// The handler is a member and is destroyed before the base class destructor runs, so leaving the
// connections to the base would be too late.
CServiceServer::~CServiceServer() {
  // The sessions go before the request handler and the component log they use.
  StopListening();
  DeleteConnections();
}

int32_t CServiceServer::Configure(CConfig& config, CXMLNode* schemaRoot, const char* section) {
  (void)section;
  CLogFile* log = GetLog();
  if (log != nullptr) {
    LogSettings settings;
    // The present level is the starting value handed to the reader. The log is configured before
    // the first message is written, so that message already follows the new settings.
    settings.level = log->level;
    ReadLogSettings(config, schemaRoot, "default", settings);
    log->Configure(settings);
    log->Write(kLogKindConfig, kLogLevelGeneral, "Initializing Service Server...");
  }
  CHTTPServer::SetLog(log);
  handler.SetLog(log);
  SetRateLimits(kServiceServerRateLimit, kServiceServerRateLimit);

  // The port given to the constructor is the starting value. A result of 0 is logged and leaves
  // the present port in place; the rest of the configuration still runs and the method still
  // returns 1.
  int32_t port = GetPort();
  config.GetInt(schemaRoot, "service:port", port, nullptr, -1, -1);
  if (port == 0) {
    if (log != nullptr) {
      log->Write(kLogKindError, kLogLevelCritical,
                 "Couldn't read valid service port from cfg file or defaults: check your "
                 "installation");
    }
  } else {
    SetPort(port);
  }
  CStr host;
  config.GetString(schemaRoot, "service:host", host, nullptr, -1, -1);
  host.Trim();
  SetHost(host.GetTextOrEmpty());

  std::unique_ptr<CSZList> allowed = ReadAddressList(
      config, schemaRoot, "service:allowedip", "Allowing connections from %s", log);
  std::unique_ptr<CSZList> denied = ReadAddressList(
      config, schemaRoot, "service:disallowedip", "Disallowing connections from %s", log);
  // Configure takes the addresses of plain pointers, so the lists are released from their owners
  // first and are no longer freed here. An empty setting arrives as null.
  CSZList* allowedList = allowed.release();
  CSZList* deniedList = denied.release();
  GetAccessList().Configure(&allowedList, &deniedList, nullptr);

  CStr password;
  config.GetEncrypted(schemaRoot, kAdministratorPasswordSetting, password, nullptr, -1, -1);
  // The same password goes to two places: the handler, which checks the password parameter and
  // answers HasPassword, and the configured login behind the Digest check. Both must be set
  // together or the two ways in would disagree.
  handler.SetPassword(password.GetTextOrEmpty());
  SetConfiguredLogin(kAdministratorUser, password.GetTextOrEmpty());
  if (password.GetLength() == 0 && log != nullptr) {
    log->Write(kLogKindWarning, kLogLevelCritical,
               "No administrator password is set: the service port accepts only connections "
               "from this machine until one is set");
  }
  return 1;
}

// Reads what the authenticator's last attempt left behind, so it must be called right after a
// request was authenticated and before the next one is.
void CServiceServer::NoteFailedLogin(CHTTPRequest& request) {
  if (GetAuthenticator().HasLoginFailed()) {
    handler.OnLoginFailed(request, GetAuthenticator().GetFailedUser().GetTextOrEmpty());
  }
}

// Decides on the head alone: 0 admits it, anything else is the status of the refusal. The source
// is checked first, so a refused address never reaches a password check. The admission text tells
// HandleRequest later how the head got in.
int32_t CServiceServer::AdmitRequestHead(CHTTPRequest& head, CSendBuffer& response,
                                         CStr& admission) {
  const int32_t refused = handler.CheckSource(head, response);
  if (refused != 0) return refused;
  if (!handler.NeedsLogin(head)) return 0;
  if (head.GetMinorVersion() != 1) {
    const int32_t status = handler.AdmitPasswordHead(head, response);
    // The note is made only when a password parameter was present, so a head admitted without one
    // is not passed on as password-checked.
    if (status == 0 && head.GetQueryVar(8, "password", false) != nullptr) {
      admission.AssignCString(kAdmittedByPassword);
    }
    return status;
  }
  // Filled by the authentication and passed into the challenge, where Digest uses it to tell a
  // client that only its nonce has expired, not that its password is wrong.
  int32_t stale = 0;
  CWebSession* session = AuthenticateRequest(head, &stale);
  NoteFailedLogin(head);
  if (CAdminRequestHandler::IsDigestLogin(session != nullptr, head)) {
    // The session is used without a null test, which relies on IsDigestLogin answering false when
    // there is none.
    admission = session->GetIdText();
    return 0;
  }
  return SendDigestChallenge(head.GetPeerAddress().GetTextOrEmpty(), nullptr, stale,
                             response);
}

// Without a password there is no login to wait for, so the body is then taken from a client that
// has not logged in.
bool CServiceServer::IsBodyWanted(CHTTPRequest& head, bool loggedIn) {
  (void)head;
  return loggedIn || !handler.HasPassword();
}

int32_t CServiceServer::HandleRequest(CWebSession* session, CHTTPRequest& request,
                                      CSendBuffer& response, int32_t& challenge) {
  const bool digest = CAdminRequestHandler::IsDigestLogin(session != nullptr, request);
  const CStr* admission = GetAdmission();
  // The dispatch authenticated this request just now, unless its head was admitted.
  if (admission == nullptr) NoteFailedLogin(request);
  // A head admitted by Digest carries a session id here, which differs from the note, so this
  // stays false and the digest flag speaks for it.
  const bool passwordChecked =
      admission != nullptr && std::strcmp(admission->GetTextOrEmpty(), kAdmittedByPassword) == 0;
  return handler.HandleRequest(digest ? 1 : 0, request, response, &challenge, passwordChecked);
}
