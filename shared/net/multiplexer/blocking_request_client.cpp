// CBlockingRequestClient: connect, send the request, read one reply line, close.
#include "shared/net/multiplexer/blocking_request_client.h"

#include <chrono>
#include <cstdlib>

#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket.h"
#include "shared/net/tls/tls_session.h"

CBlockingRequestClient::CBlockingRequestClient() = default;

CBlockingRequestClient::~CBlockingRequestClient() = default;

void CBlockingRequestClient::SetRequest(const char* text) {
  request.AssignCString(text != nullptr ? text : "");
}

int32_t CBlockingRequestClient::Open() {
  if (!socket) socket = std::make_unique<CSocket>();
  if (socket->Create(kSocketAllOptions, kSocketStream) != kNetOk) return kNetFailure;
  const char* host = endpoint.host.GetTextOrEmpty();
  if (endpoint.ssl) {
    // Without a session the socket is closed: nothing goes out in plain text.
    if (socket->StartTLS(nullptr, 1, host) != kNetOk) return kNetFailure;
    if (endpoint.allowUnverifiedPeer) socket->GetTLSSession()->SetAllowUnverifiedPeer(1);
  }
  if (endpoint.bindHost.IsNotEmpty() &&
      socket->Bind(endpoint.bindHost.GetTextOrEmpty(), 0) != kNetOk) {
    return kNetFailure;
  }
  return socket->Connect(host, endpoint.port, 1) == kNetOk ? kNetOk : kNetFailure;
}

void CBlockingRequestClient::CloseSocket() {
  // A TLS session may still want to send its closing record; a one-shot client does not
  // wait for that, the connection goes in any case.
  if (socket->Close() != kNetOk) socket->ShutdownAndClose();
}

namespace {

// Whether the last complete line of the text continues a multi-line reply ("250-...").
bool EndsInContinuationLine(const CStr& text) {
  const char* start = text.GetTextOrEmpty();
  const char* end = start + text.GetLength();
  if (end == start || end[-1] != '\n') return true;
  const char* line = end - 1;
  while (line > start && line[-1] != '\n') --line;
  return end - line > 4 && line[3] == '-';
}

}  // namespace

int32_t CBlockingRequestClient::CompleteHandshake() {
  auto* session = dynamic_cast<CTLSSessionBase*>(socket->GetTLSSession());
  if (session == nullptr) return kNetFailure;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(sendTimeout);
  char none = 0;
  CSocketSet set;
  while (session->GetState() == kTLSStateHandshaking || session->HasOutput() != 0) {
    // An empty send takes the handshake a step on and writes its records.
    int error = 0;
    if (socket->SendRaw(&none, 0, &error) < 0) return kNetFailure;
    if (session->GetState() != kTLSStateHandshaking && session->HasOutput() == 0) break;
    if (std::chrono::steady_clock::now() > end) return kNetFailure;
    set.Clear();
    set.Add(socket->GetHandle(), 1);
    if (set.SelectRaw(kHandshakePollMs) <= 0 || set.IsReadable(socket->GetHandle()) == 0) continue;
    // An empty receive reads the server's handshake records.
    if (socket->ReceiveRaw(&none, 0, &error) < 0) return kNetFailure;
  }
  return session->GetState() == kTLSStateEstablished ? kNetOk : kNetFailure;
}

int32_t CBlockingRequestClient::ReceiveReply(CStr& text, bool wholeReply) {
  int32_t result = kNetOk;
  do {
    char* data = nullptr;
    int32_t length = 0;
    result = socket->ReceiveBlocking(sendTimeout, receiveTimeout, &data, &length, 1,
                                     kMaxReplyBytes - text.GetLength());
    if (data != nullptr) text.AppendBytes(length, data);
    free(data);
    if (length <= 0) break;
  } while (result == kNetOk && wholeReply && EndsInContinuationLine(text) &&
           text.GetLength() < kMaxReplyBytes);
  return result;
}

int32_t CBlockingRequestClient::Execute(std::unique_ptr<CStr>* reply, int32_t sendSeconds,
                                        int32_t receiveSeconds) {
  if (reply != nullptr) reply->reset();
  greeting.Empty();
  sendTimeout = sendSeconds;
  receiveTimeout = receiveSeconds;
  int32_t result = Open();
  if (result == kNetOk && readsGreeting) {
    // The server speaks first: over TLS the handshake is done before its greeting can come.
    if (endpoint.ssl) result = CompleteHandshake();
    if (result == kNetOk) result = ReceiveReply(greeting, true);
    if (result == kNetOk && greeting.GetLength() == 0) result = kNetFailure;
    if (result != kNetOk || *greeting.GetTextOrEmpty() != '2') {
      if (reply != nullptr && greeting.GetLength() > 0) *reply = std::make_unique<CStr>(greeting);
      CloseSocket();
      return result;
    }
  }
  if (result == kNetOk &&
      socket->SendBlocking(sendSeconds, receiveSeconds, request.GetTextOrEmpty(),
                           request.GetLength()) != kNetOk) {
    result = kNetFailure;
  }
  if (result != kNetOk) {
    CloseSocket();
    return result;
  }
  auto text = std::make_unique<CStr>(kReplyInitialCapacity);
  result = ReceiveReply(*text, readsGreeting);
  if (reply != nullptr) *reply = std::move(text);
  CloseSocket();
  return result;
}
