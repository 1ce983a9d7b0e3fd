// CBlockingRequestClient: a one-shot blocking client that sends one request to an
// endpoint and reads one line-terminated reply (the SMTP client's relay test uses it).
// It runs on whatever thread calls it.
//
// Interface: GetEndpoint() (host, port, TLS flag, bind host, verification choice);
//   SetRequest(text) stores a copy; Execute(&reply, sendSeconds, receiveSeconds) -> 0
//   when the request went out and a reply came (*reply holds it, up to and including
//   its line feed), another failure code of the receive with whatever arrived in
//   *reply, or -1 without a reply when the socket could not be created, connected or
//   the request not sent whole. The socket is closed at the end every time.
//   SetReadsGreeting(flag): for protocols whose server speaks first (SMTP), Execute
//   first reads the server's greeting (all its lines: "nnn-" lines continue it) and
//   sends the request only after it; a greeting that does not begin with "2" ends the
//   exchange with the greeting as the reply. GetGreeting() holds it (empty when none
//   came; a missing greeting fails as a missing reply does).
//
// Security: a TLS endpoint verifies the server unless the endpoint allows unverified
// peers, and never falls back to plain text. The reply is bounded (kMaxReplyBytes) as
// well as timed, so a peer that never sends a line feed cannot fill the memory.
#ifndef SHARED_NET_MULTIPLEXER_BLOCKING_REQUEST_CLIENT_H
#define SHARED_NET_MULTIPLEXER_BLOCKING_REQUEST_CLIENT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/host_port.h"

class CSocket;

class CBlockingRequestClient {
 public:
  static constexpr int32_t kDefaultTimeoutSeconds = 60;
  static constexpr int32_t kReplyInitialCapacity = 256;
  static constexpr int32_t kMaxReplyBytes = 1048576;
  static constexpr int32_t kHandshakePollMs = 50;

  CBlockingRequestClient();
  virtual ~CBlockingRequestClient();
  CBlockingRequestClient(const CBlockingRequestClient&) = delete;
  CBlockingRequestClient& operator=(const CBlockingRequestClient&) = delete;

  void SetRequest(const char* text);
  void SetReadsGreeting(bool flag) { readsGreeting = flag; }
  const CStr& GetGreeting() const { return greeting; }
  int32_t Execute(std::unique_ptr<CStr>* reply, int32_t sendSeconds, int32_t receiveSeconds);

  CHostPort& GetEndpoint() { return endpoint; }
  int32_t GetSendTimeout() const { return sendTimeout; }
  int32_t GetReceiveTimeout() const { return receiveTimeout; }

 private:
  // Creates the socket (with its TLS session for a TLS endpoint) and connects: 0 or -1.
  int32_t Open();
  void CloseSocket();
  // Takes a client TLS handshake to its end without sending data (the server speaks
  // first): 0 or -1, within the send time-out.
  int32_t CompleteHandshake();
  // One reply into text; with wholeReply the "nnn-" continuation lines are awaited too.
  int32_t ReceiveReply(CStr& text, bool wholeReply);

  CHostPort endpoint;
  CStr request;
  CStr greeting;
  bool readsGreeting = false;
  std::unique_ptr<CSocket> socket;
  int32_t sendTimeout = kDefaultTimeoutSeconds;
  int32_t receiveTimeout = kDefaultTimeoutSeconds;
};

#endif  // SHARED_NET_MULTIPLEXER_BLOCKING_REQUEST_CLIENT_H
