// CHTTPServerConnection: one pooled connection of an HTTP server (RFC 9112): reads a
// request at a time through a CHTTPRequestReader, has the server dispatch it, sends the
// response and then waits for the next request on the same connection or closes it.
//
// Interface: CHTTPServerConnection(server); the multiplexer's operations
// (CreateStateMachine, GetProtocolKind 4, GetStatusText, Close); the server session's
// (OnOverdue, IsIdleForClient, GetIdleGiveWaySeconds, GiveWay, IsClientLoggedIn);
// ReadRequest(state), the HTTP state handler behind every state; ResetRequest;
// StartSession (a new socket); OnPeerClosed; IsResponsePending; IsIdleBetweenRequests;
// GetRequest.
//
// States (id, name): 0 HTTP_WAITCOMMAND (the head), 1 HTTP_WAITBODY, 2 HTTP_RESPONSE
// (the response is being sent; then the next request or the close), 34
// HTTP_SENDBADREQUEST (a refused request is answered and the connection closed), 65
// HTTP_FINISHED (closes), 66 HTTP_AWAITFURTHER (after a refusal: the lingering close).
//
// The connection closes after a response when the request asked for it (HTTP/1.0, or
// "Connection: close"), when the response says "Connection: close" or is marked to close
// once sent, when its body ends only with the connection (no length, not chunked), and
// when the client closed its side. A closing response to a request that did not ask for
// it gets "Connection: close" added, so the client knows. Pipelined requests are kept
// and answered in order. A request for which a client waits for "100 Continue" gets it
// once its head has been accepted: a request with a body is first offered to the
// server on its head alone (CHTTPServer::AdmitRequestHead), and one the server refuses
// is answered and closed before any body byte is read or stored. Of the body of a head
// nobody can be known to want (CHTTPServer::IsBodyWanted) no more than the memory
// buffer is kept; a longer one is read on, dropped, and refused 413 at its end, so that
// a stranger's bytes never reach the disk beyond that. A response that goes out whole in the step that
// dispatched it moves the connection on (to the close, or to reading the next request)
// in that same step rather than a loop pass later.
//
// Security: the reader bounds head, body and upload (http_request_limits.h) and refuses
// ambiguous framing; a request's head must be complete within kHeadSeconds of its first
// byte, and the whole request must keep the client's pace from that byte (64 KB per
// time-out after the first time-out, 60 s: a body of n bytes is done within
// (1 + n / 64 KB) minutes), so a client cannot hold a connection by trickling it; either
// is dropped without an answer; a connection idle for the multiplexer's time-out (60 s)
// is closed. When every connection is busy and a client waits, a connection idle between
// requests, else the request furthest behind the pace or the response whose client reads
// it slowest below that pace (from the moment it filled the socket), else a request far
// below the normal pace of any link (8 KB a second), else an unfinished request or a
// response waiting for its client to read it, of an address holding more than its share
// of the pool, makes room (GiveWay; http_server.h).
#ifndef SHARED_WEB_HTTP_HTTP_SERVER_CONNECTION_H
#define SHARED_WEB_HTTP_HTTP_SERVER_CONNECTION_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/server_connection.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_request_reader.h"

class CHTTPServer;

class CHTTPServerConnection : public CServerConnection {
 public:
  enum : int32_t {
    kWaitCommand = 0,
    kWaitBody = 1,
    kResponse = 2,
    kSendBadRequest = 34,
    kFinished = 65,
    kAwaitFurther = 66,
  };
  static constexpr int32_t kProtocolKind = 4;
  static constexpr int32_t kStatusTextBytes = 200;
  static constexpr TimeValue kHeadSeconds = 10;
  static constexpr TimeValue kLingerSeconds = 5;

  explicit CHTTPServerConnection(CHTTPServer* server);
  ~CHTTPServerConnection() override;

  void CreateStateMachine() override;
  int32_t GetProtocolKind() override { return kProtocolKind; }
  void GetStatusText(CStr& out) override;
  // ResetRequest, then the base's close.
  int32_t Close() override;
  int32_t ExecuteCommand(CSMTPCommandState* command) override;
  int32_t HandleState(CState* state) override;
  // A request that fell behind the pace is dropped without an answer.
  int32_t OnOverdue(CState* state) override;
  bool IsIdleForClient(TimeValue* since) const override { return IsIdleBetweenRequests(since); }
  TimeValue GetIdleGiveWaySeconds() const override;
  void GiveWay(GiveWayReason reason) override;
  // The body under way is a logged-in user's (CHTTPServer::IsLoggedInHead, or the head's
  // login opened a session).
  bool IsClientLoggedIn() const override { return loggedIn; }
  const char* ClientAccount() const override { return account.GetTextOrEmpty(); }

  virtual int32_t ReadRequest(CState* state);
  // Forgets the request being read or answered (its uploads are deleted) and the flags.
  virtual void ResetRequest();

  // A freshly accepted socket: a new session of requests.
  void StartSession();
  // The client closed its side: a request already complete is still answered.
  void OnPeerClosed() { peerClosed = 1; }
  int32_t IsPeerClosed() const { return peerClosed; }
  int32_t IsResponsePending() const { return IsSending(); }
  // Kept open for a further request of which nothing has come yet, or lingering after a
  // refusal; *since: when the connection last moved.
  bool IsIdleBetweenRequests(TimeValue* since) const;
  CHTTPRequest& GetRequest() { return request; }
  CHTTPServer* GetServer() const { return server; }

 private:
  int32_t ReadRequestBytes(int32_t stateId);
  // The server's verdict on a head whose body is still to come (CHTTPServer::
  // AdmitRequestHead); a refusal is sent and the connection closes after it. 0 admitted.
  int32_t AdmitHead();
  int32_t Dispatch();
  // Decides whether the connection closes after this response and marks the response.
  void SettleConnection();
  int32_t AfterResponse();
  int32_t SendRefusal();
  // A refused request's answer is followed by a lingering close: the sending side is
  // shut, and what the client still sends is read and dropped (HTTP_AWAITFURTHER) until
  // it closes or kLingerSeconds have passed.
  void LingerAfterResponse();
  int32_t StartLinger();
  int32_t Linger();
  int32_t Finish();
  void SendContinue();
  void SendNow();

  CHTTPServer* server;  // not owned; owns this connection
  CHTTPRequestReader reader;
  CHTTPRequest request;
  CStr pipelined;  // bytes of the next request that came with this one
  int32_t peerClosed = 0;
  int32_t closeAfterResponse = 0;
  int32_t continueSent = 0;
  int32_t headAdmitted = 0;
  int32_t lingerAfterResponse = 0;
  TimeValue lingerStart = 0;
  CStr admission;  // what the server noted when it admitted the head
  bool loggedIn = false;
  bool bodyWanted = false;  // CHTTPServer::IsBodyWanted on the admitted head
  CStr account;  // the logged-in user's name ("" unknown)
  TimeValue requestBegan = 0;  // the first byte of the request came (its head's time)
};

#endif  // SHARED_WEB_HTTP_HTTP_SERVER_CONNECTION_H
