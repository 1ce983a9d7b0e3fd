// CClientConnection: connect, close and disconnect of an outgoing session.
#include "shared/net/multiplexer/client_connection.h"

#include <cstring>
#include <memory>

#include "shared/net/multiplexer/connection_notify_target.h"
#include "shared/net/multiplexer/multiplexer.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/net_socket.h"

namespace {

// A malloc'ed copy of the text, followed by " to " and the bind host when one is given.
char* ErrorText(const char* text, const CStr* bindHost = nullptr) {
  CStr message(text);
  if (bindHost != nullptr) {
    message.Append(" to ");
    message.AppendCStr(*bindHost);
  }
  return message.MallocCopy();
}

}  // namespace

void CClientConnection::NotifyOwner(int32_t code) {
  auto* target = dynamic_cast<CConnectionNotifyTarget*>(owner);
  if (target != nullptr) target->OnConnectionNotify(this, code);
}

void CClientConnection::GetTrafficLogName(CStr& out) {
  out.Append(GetProtocolName());
  out.AppendCStr(endpoint.host);
  out.AppendChar('_');
  out.AppendInt(endpoint.port);
  out.Append(".log");
}

int32_t CClientConnection::Close() {
  OnClosing();
  connected = 0;
  if (socket == nullptr) return kNetFailure;
  const int32_t result = socket->Close();
  if (result != kNetOk) return result;
  SetMode(0);
  SetReceiving(0);
  SetSending(0);
  return kNetOk;
}

int32_t CClientConnection::Disconnect(int32_t reason) {
  NotifyOwner(reason);
  ResetMachine();
  Close();
  SetSending(0);
  SetReceiving(0);
  return stateMachine != nullptr ? stateMachine->disconnectStateId : 0;
}

int32_t CClientConnection::Connect(char** errorText) {
  if (errorText != nullptr) *errorText = nullptr;
  auto fail = [errorText](int32_t code, char* text) {
    if (errorText != nullptr) {
      *errorText = text;
    } else {
      free(text);
    }
    return code != kNetOk ? code : kNetFailure;
  };
  const char* host = endpoint.host.GetTextOrEmpty();
  const bool hasBindHost = endpoint.bindHost.GetLength() > 0;
  auto candidate = std::make_unique<CSocket>();
  candidate->SetAddressFilter(addressFilter, addressFilterContext);
  int32_t result;
  if (endpoint.ssl) {
    result = candidate->Create(kSocketAllOptions, kSocketStream);
    if (result != kNetOk) return fail(result, ErrorText("Resource failure: Couldn't create SSL socket"));
    const int32_t started = candidate->StartTLS(nullptr, 1, host);
    if (*host == 0) return fail(kNetNoHostName, ErrorText("Couldn't connect to empty hostname"));
    // Without a session the socket is closed; it must not go on in plain text.
    if (started != kNetOk) return fail(started, ErrorText("Couldn't connect SSL socket"));
    if (endpoint.allowUnverifiedPeer) candidate->GetTLSSession()->SetAllowUnverifiedPeer(1);
    if (hasBindHost) {
      result = candidate->Bind(endpoint.bindHost.GetData(), 0);
      if (result != kNetOk) {
        return fail(result, ErrorText("Couldn't bind SSL socket", &endpoint.bindHost));
      }
    }
    result = candidate->Connect(host, endpoint.port, 0);
    if (result != kNetOk) return fail(result, ErrorText("Couldn't connect SSL socket"));
  } else {
    result = candidate->Create(kSocketAllOptions, kSocketStream);
    if (result != kNetOk) return fail(result, ErrorText("Couldn't create socket"));
    if (hasBindHost) {
      result = candidate->Bind(endpoint.bindHost.GetData(), 0);
      if (result != kNetOk) return fail(result, ErrorText("Couldn't bind socket", &endpoint.bindHost));
    }
    if (*host == 0) return fail(kNetNoHostName, ErrorText("Couldn't connect socket"));
    result = candidate->Connect(host, endpoint.port, 0);
    if (result != kNetOk) return fail(result, ErrorText("Couldn't connect socket"));
  }
  // Requests and commands are small writes answered by the peer: held back until the last
  // write is acknowledged (Nagle), the last piece of a message body waits for the peer's
  // delayed acknowledgement, some 40 ms, every time.
  NetSetNoDelay(candidate->GetHandle(), true);
  connected = 1;
  Attach(std::move(candidate));
  endpoint.changed = 0;
  return kNetOk;
}
