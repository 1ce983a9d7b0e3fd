// CBlockingRequestClient: connect, send the request, read one reply line, close.
#include "shared/net/multiplexer/blocking_request_client.h"

#include <cstdlib>

#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket.h"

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

int32_t CBlockingRequestClient::Execute(std::unique_ptr<CStr>* reply, int32_t sendSeconds,
                                        int32_t receiveSeconds) {
  if (reply != nullptr) reply->reset();
  sendTimeout = sendSeconds;
  receiveTimeout = receiveSeconds;
  int32_t result = Open();
  if (result == kNetOk &&
      socket->SendBlocking(sendSeconds, receiveSeconds, request.GetTextOrEmpty(),
                           request.GetLength()) != kNetOk) {
    result = kNetFailure;
  }
  if (result != kNetOk) {
    CloseSocket();
    return result;
  }
  char* data = nullptr;
  int32_t length = 0;
  result = socket->ReceiveBlocking(sendSeconds, receiveSeconds, &data, &length, 1, kMaxReplyBytes);
  auto text = std::make_unique<CStr>(kReplyInitialCapacity);
  if (data != nullptr) text->AppendBytes(length, data);
  free(data);
  if (reply != nullptr) *reply = std::move(text);
  CloseSocket();
  return result;
}
