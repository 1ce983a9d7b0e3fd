// CClientConnection: the connection of an outgoing session (SMTP client, POP3/IMAP
// clients, HTTP client): the endpoint and login, the non-blocking connect, and the
// request/response drive of CMultiplexerClientStateMachine.
//
// Interface (virtual, after the base's): NotifyOwner(code), GetProtocolName, Connect
// (&errorText), HandleState, ReadResponse(state, &code, &text) -> complete?,
// OnResponse(state, code, text) -> next state, OnState(state) -> next state, OnClosing,
// GetTrafficLogName. Close and Disconnect are the client's own versions.
//
// Close of a client leaves the machine as it is (the session's states decide what
// follows) and writes no traffic-log close record.
//
// Security: a TLS endpoint never falls back to plain text: the socket is created with
// its TLS session before anything is sent, and the session verifies the server unless
// the endpoint allows unverified peers (CHostPort::allowUnverifiedPeer). A response
// that grows past the maximum response size without completing ends the session (see
// kDefaultMaxResponseBytes), so a peer cannot make the receive buffer grow without bound.
#ifndef SHARED_NET_MULTIPLEXER_CLIENT_CONNECTION_H
#define SHARED_NET_MULTIPLEXER_CLIENT_CONNECTION_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/multiplexer_connection.h"
#include "shared/net/socket/socket.h"

class CState;

class CClientConnection : public CMultiplexerConnection {
 public:
  // The most a response may fill of the receive buffer before it is complete; a peer
  // that sends more without ending its response is cut off. Sessions that read large
  // bodies through ReadResponse (message retrieval) raise it; 0 means no limit.
  static constexpr int32_t kDefaultMaxResponseBytes = 1048576;

  CClientConnection() = default;
  ~CClientConnection() override = default;

  // OnClosing, connected flag cleared; -1 without a socket; a pending socket close (-2)
  // is returned with nothing else changed; else closing mode cleared, receiving and
  // sending off, 0.
  int32_t Close() override;
  // NotifyOwner(reason), machine not busy and not awaiting, Close, sending and receiving
  // off; answers the machine's disconnect state id.
  int32_t Disconnect(int32_t reason) override;

  // Tells the owning client multiplexer (when it is a CConnectionNotifyTarget).
  virtual void NotifyOwner(int32_t code);
  virtual const char* GetProtocolName() = 0;
  // Starts the connect to the endpoint. 0 (connect under way, socket attached), or the
  // socket layer's failure code with *errorText set to a malloc'ed text (caller frees).
  virtual int32_t Connect(char** errorText);
  virtual int32_t HandleState(CState* state) = 0;
  // 1 when a complete response is in the receive buffer (*code and *text set).
  virtual int32_t ReadResponse(CState* state, int32_t* code, CStr* text) = 0;
  virtual int32_t OnResponse(CState* state, int32_t code, const CStr& text) = 0;
  virtual int32_t OnState(CState* state) = 0;
  virtual void OnClosing() {}
  // Appends protocol name, host, "_", port and ".log".
  virtual void GetTrafficLogName(CStr& out);

  CHostPort& GetEndpoint() { return endpoint; }
  CLoginInfo& GetLogin() { return login; }
  int32_t IsConnected() const { return connected; }
  void SetMaxResponseBytes(int32_t bytes) { maxResponseBytes = bytes; }
  int32_t GetMaxResponseBytes() const { return maxResponseBytes; }
  // Handed to the socket of every connect (see CSocket::SetAddressFilter).
  void SetAddressFilter(SocketAddressFilter filter, void* context) {
    addressFilter = filter;
    addressFilterContext = context;
  }

 protected:
  CHostPort endpoint;
  CLoginInfo login;
  int32_t connected = 0;
  int32_t maxResponseBytes = kDefaultMaxResponseBytes;
  SocketAddressFilter addressFilter = nullptr;
  void* addressFilterContext = nullptr;
};

#endif  // SHARED_NET_MULTIPLEXER_CLIENT_CONNECTION_H
