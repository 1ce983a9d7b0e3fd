// CHTTPServer: listener, pool, dispatch, request rate, URL handlers and the session
// operations it forwards to its authenticator.
#include "shared/web/http/http_server.h"

#include <algorithm>
#include <cstring>

#include "shared/app/config/config.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/folder_operations.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/net_results.h"
#include "shared/platform/net_socket.h"
#include "shared/platform/winsock_errors.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_request_dump.h"
#include "shared/web/http/http_request_limits_reader.h"
#include "shared/web/http/http_response_header.h"
#include "shared/web/http/http_server_connection.h"

namespace {

constexpr char kOptionsAllow[] = "Allow: GET,POST";

}  // namespace

CHTTPServer::CHTTPServer(const char* name) : CHTTPServer(name, kDefaultConnections, kDefaultPort) {}

CHTTPServer::CHTTPServer(const char* name, int32_t connections, int32_t portNumber)
    : CMultiplexedServer(name, "HTTP", connections, portNumber),
      tempFolder(kHTTPTempFolder),
      dumpPath(kHTTPRequestDumpPath),
      authenticator(this) {
  SetSocketFlags(kListenerOptions);
  SetRateLimits(kRateLimit, kRateLimit);
  rateTime = ReadSystemClock();
  // A client sends a request at once: a body far below the pace of any link holds its
  // connection only while nobody waits for one, however many addresses send such bodies.
  judgesTransferPace = true;
  // A client waits for a connection rather than being turned away: in the waiting room,
  // for its turn.
  holdsWaitingPeers = true;
}

CHTTPServer::~CHTTPServer() {
  StopListening();
  // The connections go first: their requests hold uploads in the temp folder.
  DeleteConnections();
  if (tempFolderPrepared) DeleteFolderEntriesOlderThan(tempFolder.GetTextOrEmpty(), -1);
  handlers.DeleteAll();
}

// --- Settings and listener ----------------------------------------------------------

int32_t CHTTPServer::ConfigureHTTP(CConfig& config, CXMLNode* schemaRoot, const char* section) {
  ConfigureListener(config, schemaRoot, section);
  ConfigureRequestLimits(config, schemaRoot, section);
  return 1;
}

int32_t CHTTPServer::ConfigureListener(CConfig& config, CXMLNode* schemaRoot,
                                       const char* section) {
  const int32_t sslPort = GetSSLPort() != 0 ? GetSSLPort() : kDefaultSSLPort;
  return Configure(GetPort(), sslPort, config, section, schemaRoot, log);
}

int32_t CHTTPServer::ConfigureRequestLimits(CConfig& config, CXMLNode* schemaRoot,
                                            const char* section) {
  ReadHTTPRequestLimits(config, schemaRoot, section, limits);
  return 1;
}

void CHTTPServer::PrepareTempFolder() {
  if (tempFolderPrepared) return;
  const char* folder = tempFolder.GetTextOrEmpty();
  // Leftovers of an earlier run (a crash during an upload) are no one's any more.
  if (CreateDirectoryPath(folder)) DeleteFolderEntriesOlderThan(folder, -1);
  tempFolderPrepared = true;
}

int32_t CHTTPServer::StartListening(int32_t* plainStatus, int32_t* sslStatus,
                                    std::unique_ptr<CSZList>* otherOwners,
                                    const char* ownProgramName) {
  PrepareTempFolder();
  if (connections.count < connectionCount) AdjustConnectionPool();
  return CMultiplexerListener::StartListening(plainStatus, sslStatus, otherOwners,
                                              ownProgramName);
}

int32_t CHTTPServer::StartListening() {
  int32_t plainStatus = kListenNoSocket;
  int32_t sslStatus = kListenNoSocket;
  if (StartListening(&plainStatus, &sslStatus, nullptr, nullptr)) return kNetOk;
  if (log != nullptr) {
    if (plainStatus != kListenOk && plainStatus != kListenShared) {
      log->Printf(kLogKindError, kLogLevelCritical, "%s couldn't listen on port %d: %s",
                  name.GetTextOrEmpty(), GetPort(), GetLastError());
    }
    if (sslStatus != kListenOk && sslStatus != kListenShared) {
      log->Printf(kLogKindError, kLogLevelCritical, "%s couldn't listen on SSL port %d: %s",
                  name.GetTextOrEmpty(), GetSSLPort(), GetSSLLastError());
    }
  }
  return kNetRefused;
}

// --- The multiplexer ------------------------------------------------------------------

std::unique_ptr<CMultiplexerConnection> CHTTPServer::CreateConnection() {
  return std::make_unique<CHTTPServerConnection>(this);
}

int32_t CHTTPServer::OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                                       const char* text) {
  (void)text;
  auto* http = static_cast<CHTTPServerConnection*>(connection);
  if (code == kNetPeerClosed && !http->IsResponsePending()) {
    // The machine answers a request already complete and drops an incomplete one.
    http->OnPeerClosed();
    return 0;
  }
  http->ResetRequest();
  return 1;
}

void CHTTPServer::AddSockets(CSocketSet& set) {
  MakeRoomForWaitingPeer();
  // A full pool leaves the listener out of the wait, so a peer that comes during it
  // waits for the next pass (at most the loop's idle wait) to be let in. Watching the
  // listener then would end every wait at once, with nothing to accept in that pass.
  CMultiplexedServer::AddSockets(set);
  backlogEmpty = false;
}

int32_t CHTTPServer::CanActivate(CSocketSet* set) {
  return (!backlogEmpty && IsListenerReadable(set)) || IsWaitingPeerReady() ? 1 : 0;
}

int32_t CHTTPServer::ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) {
  CStr peer;
  bool refused = false;
  bool reconnect = false;
  std::unique_ptr<CServerSocket> accepted = AcceptNext(set, peer, &refused, &reconnect);
  if (accepted == nullptr) {
    // Nothing pending: no more accepts this cycle. A refused peer was closed at once.
    if (!refused) backlogEmpty = true;
    return 0;
  }
  // A response goes out as the page wrote it: its head and the last piece of a body are
  // not held back waiting for the client's delayed acknowledgement.
  NetSetNoDelay(accepted->GetHandle(), true);
  connection->Attach(std::move(accepted));
  if (LogsTrafficOf(peer)) connection->OpenTrafficLog(peer.GetTextOrEmpty());
  auto* http = static_cast<CHTTPServerConnection*>(connection);
  http->SetArrival(++acceptedSessions);
  http->SetReconnect(reconnect);
  http->StartSession();
  // What the client pushed while it waited for a connection is no pace of its own.
  http->NoteServed();
  connection->SetState(CHTTPServerConnection::kWaitCommand);
  ReceiveEarly(connection);
  return 1;
}

void CHTTPServer::ReceiveEarly(CMultiplexerConnection* connection) {
  // A client sends its request right behind its connect, so it is mostly here already by
  // the time the accept runs; reading it now lets this cycle answer it instead of the
  // next one, after another wait. Nothing there yet is the usual would-block.
  SetSocketLastError(0);
  int32_t received = 0;
  const int32_t result = connection->Receive(&received);
  if (result == kNetOk || result == kNetWouldBlock) return;
  if (OnConnectionError(connection, result, WinsockErrorText(SocketLastError()))) {
    connection->Close();
  }
}

// --- Requests -------------------------------------------------------------------------

void CHTTPServer::WriteOptionsResponse(CSendBuffer& response) {
  WriteHTTPResponseHeader(response, 200, nullptr, -1, GetCachedTime(), nullptr, 1,
                          static_cast<int32_t>(strlen(kOptionsAllow)), kOptionsAllow, 1, 1);
}

bool CHTTPServer::IsLoggedInHead(CHTTPRequest& head, const CStr& headAdmission, CStr* user) {
  const CWebSession* session = nullptr;
  if (headAdmission.GetLength() > 0) {
    session = FindSession(headAdmission.GetTextOrEmpty(), false);
  } else {
    CStr value;
    const char* named = head.GetCookie(8, "secureid", value) ? value.GetTextOrEmpty() : nullptr;
    if (named == nullptr) named = head.GetQueryVar(8, "secureid", true);
    if (named == nullptr) named = head.GetQueryVar(3, "sid", true);
    if (named == nullptr) return false;
    CStr id;
    SessionIdOfValue(named, id);
    session = FindSession(id.GetTextOrEmpty(), false);
  }
  if (session == nullptr || session->GetUser() == nullptr) return false;
  if (user != nullptr) user->AssignCString(session->GetUser()->GetName());
  return true;
}

bool CHTTPServer::IsBodyWanted(CHTTPRequest& head, bool loggedIn) {
  if (loggedIn) return true;
  for (int32_t index = 0; index < handlers.count; ++index) {
    CURLHandler* handler = handlers.items[index];
    if (handler->Covers(head) && handler->WantsStrangersBody(head)) return true;
  }
  return false;
}

int32_t CHTTPServer::AdmitRequestHead(CHTTPRequest& head, CSendBuffer& response,
                                      CStr& note) {
  (void)response;
  // Credentials on the head (HTTP Basic or Digest, as web folders send them) are checked
  // now, so that its body is known as a user's while it comes; the dispatch then takes
  // the session they opened instead of checking them again, whose Digest nonce count is
  // used up.
  const char* authorization = head.GetHeader(14, "Authorization:");
  if (authorization == nullptr || *authorization == 0) return 0;
  int32_t stale = 0;
  CWebSession* session = AuthenticateRequest(head, &stale);
  if (session != nullptr && session->GetUser() != nullptr) note = session->GetIdText();
  return 0;
}

int32_t CHTTPServer::DispatchRequest(CHTTPRequest& request, CSendBuffer& response,
                                     const CStr* headAdmission) {
  int32_t stale = 0;
  CWebSession* session = nullptr;
  if (headAdmission != nullptr && headAdmission->GetLength() > 0) {
    // The head's login was checked (and its nonce count used) when the head came.
    session = FindSession(headAdmission->GetTextOrEmpty(), true);
  } else {
    session = AuthenticateRequest(request, &stale);
  }
  admission = headAdmission;
  int32_t challenge = 0;
  int32_t status = 0;
  bool taken = false;
  for (int32_t index = 0; index < handlers.count && !taken; ++index) {
    if (handlers.items[index]->Match(session, request, response, challenge)) {
      status = 200;
      taken = true;
    }
  }
  if (!taken) {
    if (strncmp(request.GetMethod().GetTextOrEmpty(), "OPTIONS", 7) == 0) {
      WriteOptionsResponse(response);
      status = 200;
    } else {
      status = HandleRequest(session, request, response, challenge);
    }
  }
  if (challenge) {
    response.DeleteSource();
    response.Empty();
    status = authenticator.SendDigestChallenge(request.GetPeerAddress().GetTextOrEmpty(),
                                               session, stale, response);
  }
  admission = nullptr;
  if (request.IsPeerClosed()) response.closeAfterSend = 1;
  return status;
}

void CHTTPServer::CountRequest() {
  ++requestCount;
  const TimeValue now = GetCachedTime();
  if (requestsPerMinute != 0 && now - rateTime <= kRateSeconds) return;
  requestsPerMinute = now == rateTime
                          ? requestCount * 60
                          : static_cast<int32_t>(int64_t{requestCount} * 60 / (now - rateTime));
  rateTime = now;
  requestCount = 0;
}

void CHTTPServer::AddURLHandler(std::unique_ptr<CURLHandler> handler) {
  if (handler == nullptr) return;
  if (handlers.SetAt(-1, handler.get()) < 0) return;
  handler.release();
  std::stable_sort(handlers.items, handlers.items + handlers.count,
                   [](const CURLHandler* a, const CURLHandler* b) {
                     return a->GetPrefix().GetLength() > b->GetPrefix().GetLength();
                   });
}

void CHTTPServer::RemoveURLHandler(CURLHandler* handler) {
  for (int32_t index = 0; index < handlers.count; ++index) {
    if (handlers.items[index] == handler) {
      handlers.RemoveAt(index);
      delete handler;
      return;
    }
  }
}

// --- Sessions and logins ------------------------------------------------------------------

CWebSession* CHTTPServer::CreateSession(std::unique_ptr<CUserAccount> user,
                                        const char* peerAddress) {
  return authenticator.GetSessions().CreateSession(std::move(user), peerAddress,
                                                   authenticator.Now());
}

CWebSession* CHTTPServer::AddSession(std::unique_ptr<CWebSession> session) {
  return authenticator.GetSessions().AddSession(std::move(session), authenticator.Now());
}

CWebSession* CHTTPServer::FindSession(const char* idText, bool touch) {
  return authenticator.GetSessions().FindSession(idText, touch, authenticator.GetUserLookup(),
                                                 authenticator.Now());
}

void CHTTPServer::DeleteSession(CWebSession** session) {
  authenticator.GetSessions().DeleteSession(session);
}

CWebSession* CHTTPServer::Authenticate(CHTTPRequest& request, const char* user,
                                       const char* password, int32_t* stale) {
  return authenticator.Authenticate(request, user, password, stale);
}

CWebSession* CHTTPServer::AuthenticateRequest(CHTTPRequest& request, int32_t* stale) {
  return authenticator.Authenticate(request, configuredUser.GetTextOrEmpty(),
                                    configuredPassword.GetTextOrEmpty(), stale);
}

int32_t CHTTPServer::CheckBasicAuthorization(const char* peerAddress, const char* credentials,
                                             CWebSession** session) {
  return authenticator.CheckBasicAuthorization(peerAddress, credentials, session);
}

int32_t CHTTPServer::SendDigestChallenge(const char* peerAddress, CWebSession* session,
                                         int32_t stale, CStr& response) {
  return authenticator.SendDigestChallenge(peerAddress, session, stale, response);
}

void CHTTPServer::SetConfiguredLogin(const char* user, const char* password) {
  configuredUser.AssignCString(user);
  configuredPassword.AssignCString(password);
}
