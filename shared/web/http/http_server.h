// CHTTPServer: the HTTP/1.x server on which every web-facing part of both programs
// stands (the admin endpoint, the web interface and the pages of other subsystems). It
// is a multiplexed server: its listener (CMultiplexerListener) listens on the plain port
// and, when configured, on a TLS port; accepted connections go into a fixed pool of
// CHTTPServerConnection objects driven by the main loop's multiplexer cycle. Peers of
// the TLS port get TLS sockets from the listener and the HTTP code is the same on both.
// Each request is tied to a web session (CHTTPAuthenticator), offered to the URL
// handlers longest prefix first and otherwise answered by the concrete server's
// HandleRequest.
//
// Interface:
//   construction          (name) or (name, connection count, port): 16 connections on
//                         port 80 by default; nothing is bound until StartListening;
//                         port 0 means no plain port (the listener's rule);
//   settings              ConfigureHTTP(config, schemaRoot, section) reads the
//                         listener's settings of the section (ConfigureListener:
//                         "portenable", "port", "host", "logips", "sslportenable",
//                         "sslport" (443 by default), "sslhost", "sslcert", "sslpkey";
//                         see multiplexer_listener.h) and the request limits
//                         "<section>:httpheadlimit", "<section>:httpbodylimit" and
//                         "<section>:httpuploadlimit", in KB (ConfigureRequestLimits).
//                         SetPort, SetHost, SetSSLPort, SetSSLHost (the listener's),
//                         SetRequestLimits, SetTempFolder, GetAccessList (the plain
//                         port's; the TLS port's is GetSSLListeningSocket()'s), SetLog;
//   StartListening() -> 0 when every configured port listens, or -3; the listener's
//                         StartListening(&plain, &ssl, owners, program) also prepares
//                         the temp folder and the pool; StopListening (the listener's);
//   GetBoundPort()        the plain port while it listens, else 0;
//   HandleRequest(session, request, response, challenge) -> HTTP status: the concrete
//                         server's page, pure: it writes the whole response (status line,
//                         headers, body; WriteHTTPResponseHeader) into response, or sets
//                         challenge to 1 to have a Digest challenge sent instead;
//   hooks                 OnSessionAdded, OnLoginFailed, OnSessionDeleted (do nothing);
//   URL handlers          AddURLHandler (owned), RemoveURLHandler (deletes it),
//                         DeleteURLHandlers (all of them);
//   DispatchRequest, CountRequest, GetRequestsPerMinute;
//   sessions and logins   CreateSession, AddSession, FindSession, DeleteSession,
//                         Authenticate, CheckBasicAuthorization, SendDigestChallenge
//                         (see http_authenticator.h), SetUserLookup, SetRealm,
//                         SetConfiguredLogin, SetDigestSecret;
//   dumpRequests          writes each request, credentials masked, to
//                         "./httprequest.txt" (mode 0600; SetRequestDumpPath).
//
// The multiplexer's cycle: AddSockets adds the listening sockets while a pooled
// connection is free; Poll accepts into free connections (CanActivate,
// ActivateConnection) and reads at once what the client already sent, so a request that
// came with its connect is answered in the same cycle (on a TLS connection that read
// starts the handshake); the connections run their state machines
// (http_server_connection.h). File bodies go out by sendfile on plain connections and
// are read into the send buffer on TLS ones (multiplexer_connection.h).
//
// Security: requests are bounded by the limits (64 KB head, 32 MB body in memory, the
// upload cap on disk) and framed by the head alone (http_request_reader.h); a body
// grows past the memory buffer only when IsBodyWanted, and all bodies on disk together
// stay within half of the disk's room (http_body_spool.h, 507 past it); requests must
// keep a pace (http_server_connection.h); slow clients give way to waiting ones; the
// listening socket's access list refuses peers before a byte is read; the TLS port
// never opens without a loadable certificate (multiplexer_listener.h); everything runs
// on the main loop's thread, unlocked.
#ifndef SHARED_WEB_HTTP_HTTP_SERVER_H
#define SHARED_WEB_HTTP_HTTP_SERVER_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/multiplexed_server.h"
#include "shared/web/auth/http_authenticator.h"
#include "shared/web/http/http_request_limits.h"
#include "shared/web/http/url_handler.h"

class CConfig;
class CHTTPRequest;
class CHTTPServerConnection;
class CLogFile;
class CSendBuffer;
class CXMLNode;

class CHTTPServer : public CMultiplexedServer, public CWebSessionObserver {
 public:
  static constexpr int32_t kDefaultConnections = 16;
  static constexpr int32_t kDefaultPort = 80;
  static constexpr int32_t kDefaultSSLPort = 443;
  // Non-blocking, keep-alive, reuse address (and lingering as the system does).
  static constexpr int kListenerOptions = 11;
  // 1,048,576 KB/s shared by all connections, receiving and sending, in the
  // multiplexer's unit of 1024 bit/s.
  static constexpr int32_t kRateLimitKBytes = 1048576;
  static constexpr int32_t kRateLimit = kRateLimitKBytes * 8;
  static constexpr TimeValue kRateSeconds = 15;
  // How long a connection must have been idle between requests (or lingering after a
  // refusal) before it gives way to a waiting peer when the pool is full.
  static constexpr TimeValue kIdleGiveWaySeconds = 1;

  explicit CHTTPServer(const char* name);
  CHTTPServer(const char* name, int32_t connections, int32_t port);
  ~CHTTPServer() override;

  // --- Settings and listener --------------------------------------------------------
  int32_t ConfigureHTTP(CConfig& config, CXMLNode* schemaRoot, const char* section);
  int32_t ConfigureListener(CConfig& config, CXMLNode* schemaRoot, const char* section);
  int32_t ConfigureRequestLimits(CConfig& config, CXMLNode* schemaRoot, const char* section);
  void SetRequestLimits(const CHTTPRequestLimits& newLimits) { limits = newLimits; }
  const CHTTPRequestLimits& GetRequestLimits() const { return limits; }
  void SetTempFolder(const char* folder) { tempFolder.AssignCString(folder); }
  const CStr& GetTempFolder() const { return tempFolder; }
  CIPAccessList& GetAccessList() { return GetListeningSocket().GetAccessList(); }
  void SetLog(CLogFile* newLog) { log = newLog; }
  CLogFile* GetLog() const { return log; }

  // Prepares the temp folder, fills the pool and binds each configured port that does
  // not listen yet (one try each; see multiplexer_listener.h).
  using CMultiplexerListener::StartListening;
  int32_t StartListening(int32_t* plainStatus, int32_t* sslStatus,
                         std::unique_ptr<CSZList>* otherOwners,
                         const char* ownProgramName) override;
  int32_t StartListening();
  int32_t GetBoundPort() const { return IsListening() ? GetPort() : 0; }

  // --- The multiplexer ---------------------------------------------------------------
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override;
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                            const char* text) override;
  // When every pooled connection is busy and a peer waits, one connection makes room
  // (CMultiplexedServer::MakeRoomForWaitingPeer): one that has sat kIdleGiveWaySeconds
  // between two requests, so that idle keep-alive clients cannot lock administrators
  // out; else the request, or the response its client reads, furthest behind the pace of
  // 64 KB per minute, so that slow clients cannot, from however many addresses; else the
  // newest session of a network or address holding more than its share while a peer of
  // another waits, whatever its pace, so that one address's or one network's bodies or
  // downloads cannot either; else a request below the normal pace that has
  // stalled, or, while most of the pool is below that pace, the one that came last, a
  // logged-in user's (IsLoggedInHead, or credentials checked on its head) after every
  // stranger's and cut sessions' reconnects first, so that bodies trickled just above
  // 64 KB per minute from many networks cannot either, while an upload at a link's pace
  // is never cut for them, nor a user's slow upload for strangers' bodies. Peers that
  // come meanwhile wait in the waiting room (multiplexed_server.h): the connection made
  // room with serves the one that waited, never the reconnect of the address just cut.
  void AddSockets(CSocketSet& set) override;
  int32_t CanActivate(CSocketSet* set) override;
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) override;

  // --- Requests ----------------------------------------------------------------------
  virtual int32_t HandleRequest(CWebSession* session, CHTTPRequest& request,
                                CSendBuffer& response, int32_t& challenge) = 0;
  virtual void OnLoginFailed() {}
  void OnSessionAdded(CWebSession* session) override { (void)session; }
  void OnSessionDeleted(CWebSession* session) override { (void)session; }

  // Whether the head of a request whose body is still to come is a logged-in user's: the
  // session its admission noted, else the one its "secureid" cookie (or, as the pages
  // take it, its "secureid" or "sid" query variable) names, is a user's
  // (looked at without touching it); *user (may be null): the user's name. Making room
  // keeps such a body before strangers' (multiplexed_server.h), as many of one user's as
  // its share of the pool.
  virtual bool IsLoggedInHead(CHTTPRequest& head, const CStr& headAdmission, CStr* user);
  // Whether the body of an admitted head may be kept past the memory buffer, on disk
  // (http_request_reader.h): loggedIn tells that IsLoggedInHead, or a login checked on
  // the head, found a user's session. Default: loggedIn, or a URL handler offered the
  // request wants a stranger's body (CURLHandler::WantsStrangersBody); of any other
  // stranger's body no more is kept than a login form needs (a longer one is dropped
  // and refused 413), so strangers cannot fill the disk that mail needs. A server whose peers are admitted by address
  // alone answers otherwise.
  virtual bool IsBodyWanted(CHTTPRequest& head, bool loggedIn);
  // The head of a request whose body is still to come (no body loaded): 0 admits it
  // (admission may note what was already checked, for the dispatch), anything else is the
  // status of the refusal written into response; the body is then never read. Default:
  // 0, its credentials (HTTP Basic or Digest) checked and the session they opened noted.
  virtual int32_t AdmitRequestHead(CHTTPRequest& head, CSendBuffer& response, CStr& admission);
  // admission: what AdmitRequestHead noted for this request (null when its head was not
  // offered); a non-empty note is the id of the session the head's login opened, used
  // instead of authenticating the request again. GetAdmission tells the page.
  int32_t DispatchRequest(CHTTPRequest& request, CSendBuffer& response,
                          const CStr* admission = nullptr);
  const CStr* GetAdmission() const { return admission; }
  void CountRequest();
  int32_t GetRequestsPerMinute() const { return requestsPerMinute; }
  void AddURLHandler(std::unique_ptr<CURLHandler> handler);
  void RemoveURLHandler(CURLHandler* handler);
  void DeleteURLHandlers() { handlers.DeleteAll(); }
  int32_t GetURLHandlerCount() const { return handlers.count; }

  // --- Sessions and logins -------------------------------------------------------------
  CWebSession* CreateSession(std::unique_ptr<CUserAccount> user, const char* peerAddress);
  CWebSession* AddSession(std::unique_ptr<CWebSession> session);
  CWebSession* FindSession(const char* idText, bool touch);
  void DeleteSession(CWebSession** session);
  CWebSession* Authenticate(CHTTPRequest& request, const char* user, const char* password,
                            int32_t* stale);
  // Authenticate with the configured login, as the dispatch does.
  CWebSession* AuthenticateRequest(CHTTPRequest& request, int32_t* stale);
  int32_t CheckBasicAuthorization(const char* peerAddress, const char* credentials,
                                  CWebSession** session);
  int32_t SendDigestChallenge(const char* peerAddress, CWebSession* session, int32_t stale,
                              CStr& response);
  void SetUserLookup(CUserLookup* lookup) { authenticator.SetUserLookup(lookup); }
  void SetRealm(const char* text) { authenticator.SetRealm(text); }
  void SetDigestSecret(const char* text) { authenticator.SetDigestSecret(text); }
  // Digest logins against this one name and password instead of the user directory.
  void SetConfiguredLogin(const char* user, const char* password);
  CHTTPAuthenticator& GetAuthenticator() { return authenticator; }

  // The automatic-refresh value that pages show (QZV_AUTOREFRESH); -1 unless a product
  // sets it.
  int32_t autoRefresh = -1;

  // When set, each request is written, credentials masked, to the dump path.
  int32_t dumpRequests = 0;
  void SetRequestDumpPath(const char* path) { dumpPath.AssignCString(path); }
  const CStr& GetRequestDumpPath() const { return dumpPath; }

 private:
  void PrepareTempFolder();
  // One receive on a freshly accepted connection; a failure is handled as the cycle
  // handles one.
  void ReceiveEarly(CMultiplexerConnection* connection);
  void WriteOptionsResponse(CSendBuffer& response);

  bool backlogEmpty = false;
  bool tempFolderPrepared = false;
  CHTTPRequestLimits limits;
  CStr tempFolder;
  CStr dumpPath;
  CLogFile* log = nullptr;  // not owned
  CHTTPAuthenticator authenticator;
  CStr configuredUser;
  CStr configuredPassword;
  const CStr* admission = nullptr;  // during DispatchRequest only
  // Sorted longest prefix first; owned.
  CExtendibleList<CURLHandler> handlers;
  int32_t requestsPerMinute = 0;
  int32_t requestCount = 0;
  TimeValue rateTime = 0;
};

#endif  // SHARED_WEB_HTTP_HTTP_SERVER_H
