// CMultiplexer: the pool, the rate shares, the cycle and the status XML.
//
// Status XML (attribute values escaped, numbers decimal, each element line ending CR LF):
//   <multiplexer type="server|client" name=".." mem="KB"><connections sockets=".."
//   created=".." active="..">            (only with the wrapper)
//   <port .../>                           (servers: standard, then ssl)
//   <connect active="true" uid=".." ...>status text</connect>   (per busy connection)
//   </connections></multiplexer>          (only with the wrapper)
#include "shared/net/multiplexer/multiplexer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/net/multiplexer/client_connection.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/net_results.h"
#include "shared/net/socket/server_socket.h"
#include "shared/net/socket/socket.h"
#include "shared/platform/net_socket.h"

namespace {

constexpr char kTimeoutText[] = "Timeout on connection";

void OpenElement(CStr& out, const char* name) {
  out.AppendTag(static_cast<int32_t>(strlen(name)), name, true);
}

}  // namespace

// --- Cycle scope -------------------------------------------------------------------

CMultiplexer::CycleScope::CycleScope(CMultiplexer& owner) : multiplexer(owner) {
  ++multiplexer.cycleDepth;
}

CMultiplexer::CycleScope::~CycleScope() {
  if (--multiplexer.cycleDepth == 0 && multiplexer.adjustmentPending) {
    multiplexer.adjustmentPending = false;
    multiplexer.AdjustConnectionPool();
  }
}

// --- Construction and pool ---------------------------------------------------------

CMultiplexer::CMultiplexer(const char* multiplexerName, int32_t count)
    : name(multiplexerName), connectionCount(count) {}

CMultiplexer::~CMultiplexer() { DeleteConnections(); }

void CMultiplexer::DeleteConnections() {
  connections.DeleteAll();
  activeCount = 0;
}

int32_t CMultiplexer::CanActivate(CSocketSet* set) {
  (void)set;
  return 1;
}

int32_t CMultiplexer::RateShare(int32_t total, int32_t divisor) {
  if (divisor <= 0) divisor = 1;
  int64_t units = int64_t{total} / divisor;
  if (units < 1) units = 1;
  return static_cast<int32_t>(std::min<int64_t>(units << 10, INT32_MAX));
}

void CMultiplexer::SetRateLimits(int32_t receive, int32_t send) {
  totalReceiveLimit = receive;
  totalSendLimit = send;
}

void CMultiplexer::ApplyRateLimits(CMultiplexerConnection* connection, int32_t receive,
                                   int32_t send) {
  if (connection != nullptr) connection->SetRateLimits(receive, send);
}

void CMultiplexer::AdjustConnectionPool() {
  SetRateLimits(totalReceiveLimit, totalSendLimit);
  if (connections.count < connectionCount) {
    const int32_t missing = connectionCount - connections.count;
    for (int32_t made = 0; made < missing; ++made) {
      std::unique_ptr<CMultiplexerConnection> connection = CreateConnection();
      if (connection == nullptr) continue;
      connection->Init();
      ApplyRateLimits(connection.get(), RateShare(totalReceiveLimit, connectionCount),
                      RateShare(totalSendLimit, connectionCount));
      connection->SetOwner(this);
      connection->SetTimeouts(connectionTimeout);
      if (connections.SetAt(-1, connection.get()) < 0) break;
      connection.release();
    }
    return;
  }
  if (connections.count == connectionCount) return;
  if (cycleDepth > 0) {
    // Deleting now would pull connections out from under the running cycle.
    adjustmentPending = true;
    return;
  }
  for (int32_t index = connections.count - 1;
       index >= 0 && connections.count > connectionCount; --index) {
    CMultiplexerConnection* connection = connections.items[index];
    if (connection != nullptr && connection->IsActive()) continue;
    connections.RemoveAt(index);
    delete connection;
  }
  const int32_t objects = connections.count;
  for (int32_t index = 0; index < objects; ++index) {
    CMultiplexerConnection* connection = connections.items[index];
    ApplyRateLimits(connection, RateShare(totalReceiveLimit, objects),
                    RateShare(totalSendLimit, objects));
    connection->SetOwner(this);
    connection->SetTimeouts(connectionTimeout);
  }
}

int64_t CMultiplexer::GetBufferBytes() {
  int64_t total = 0;
  for (int32_t index = 0; index < connections.count; ++index) {
    total += connections.items[index]->GetBufferBytes();
  }
  return total;
}

int32_t CMultiplexer::KickConnections(const CSZList& ids) {
  int32_t kicked = 0;
  for (int32_t index = 0; index < connections.count; ++index) {
    CMultiplexerConnection* connection = connections.items[index];
    if (!connection->IsActive()) continue;
    if (ids.FindNoCase(connection->GetId().GetTextOrEmpty()) < 0) continue;
    connection->Disconnect(0);
    ++kicked;
  }
  return kicked;
}

// --- Before the wait ---------------------------------------------------------------

bool CMultiplexer::WatchConnection(CMultiplexerConnection* connection, CSocketSet& set) {
  bool handled = false;
  if (connection->IsClosing()) {
    // A pending close that completes now ends the session: the socket is gone, so
    // nothing below may add it or report it missing.
    if (connection->CloseSocket() == kNetOk) return true;
    handled = true;
  }
  if (connection->HasDataToSend()) {
    handled = true;
    if (connection->CanSend()) {
      if (!connection->AddToWriteSet(set)) {
        connection->Close();
        OnConnectionError(connection, kNetIdleTimeout, kTimeoutText);
      }
    }
  }
  if (connection->IsReceivePending()) {
    if (connection->CanReceive()) {
      const int handle = connection->GetSocket()->GetHandle();
      if (set.Add(handle, 1) == -1) {
        connection->Close();
        OnConnectionError(connection, kNetFailure, kTimeoutText);
      }
    } else {
      handled = true;
    }
  }
  return handled;
}

bool CMultiplexer::StepConnection(CMultiplexerConnection* connection) {
  for (int32_t steps = 1;; ++steps) {
    if (connection->StepMachine() != CConnectionStateMachine::kStepMoved) return steps > 1;
    // A state that was left without I/O hands over to the next one at once: its turn
    // would otherwise come only after the next wait, which on a quiet loop is the whole
    // idle time-out. A state that waits for its socket, or stays, ends the run.
    if (steps >= kStepsPerTurn || !connection->IsActive() || connection->IsClosing() ||
        connection->HasDataToSend() || connection->IsReceivePending()) {
      return true;
    }
  }
}

void CMultiplexer::AddConnectionSockets(CMultiplexerConnection* connection, CSocketSet& set,
                                        int32_t divisor) {
  ApplyRateLimits(connection, RateShare(totalReceiveLimit, divisor),
                  RateShare(totalSendLimit, divisor));
  ++activeCount;
  if (WatchConnection(connection, set)) return;
  if (!connection->SendBufferHasData() || connection->SkipTurn()) return;
  StepConnection(connection);
  // What the steps started (a connect under way, a request out, a reply awaited) is
  // watched in this wait rather than the next pass's; adding a socket twice is harmless.
  if (connection->IsActive()) WatchConnection(connection, set);
}

void CMultiplexer::AddSockets(CSocketSet& set) {
  CycleScope scope(*this);
  if (connections.count == 0) return;
  const int32_t divisor = activeCount > 0 ? activeCount : connections.count;
  activeCount = 0;
  for (int32_t index = 0; index < connections.count; ++index) {
    CMultiplexerConnection* connection = connections.items[index];
    if (connection->IsActive()) AddConnectionSockets(connection, set, divisor);
  }
}

// --- After the wait ----------------------------------------------------------------

void CMultiplexer::ProcessConnection(CMultiplexerConnection* connection, CSocketSet& set,
                                     int32_t* didIo) {
  CSocket* socket = connection->GetSocket();
  const int handle = socket->GetHandle();
  // A close that completes while sending must not be followed by a receive on the
  // closed socket, so the mode is read once.
  const bool closing = connection->IsClosing() != 0;
  int32_t result = kNetOk;
  int error = 0;
  const bool ready = set.IsWritable(handle) || set.IsReadable(handle);
  if (set.HasException(handle)) {
    *didIo = 1;
    error = socket->GetPendingError();
  } else {
    SetSocketLastError(0);
    if (set.IsWritable(handle)) {
      if (closing) {
        result = connection->CloseSocket();
      } else {
        int32_t sent = 0;
        result = connection->Send(&sent);
        if (sent > 0) *didIo = 1;
      }
    }
    if (set.IsReadable(handle) || connection->HasTLSData()) {
      if (closing) {
        result = connection->CloseSocket();
      } else {
        int32_t received = 0;
        result = connection->Receive(&received);
        if (received > 0) *didIo = 1;
      }
    }
    // A close still waiting for the TLS exchange is no failure: it is retried.
    if (result == kNetWouldBlock || (closing && result == kNetTryLater)) result = kNetOk;
    if (result == kNetTLSClosed) {
      connection->Close();
    } else if (result != kNetOk) {
      error = SocketLastError();
    }
  }
  if (error != 0 || result != kNetOk) {
    int32_t code = result;
    if (error == WSAECONNABORTED) code = kNetAborted;
    if (error == WSAECONNREFUSED) code = kNetRefused;
    if (OnConnectionError(connection, code, WinsockErrorText(error))) connection->Close();
  }
  if (connection->HasDataToSend()) {
    connection->CheckTimeout(connection->GetTime());
  } else if (StepConnection(connection) && ready) {
    // The socket's readiness moved the session on without a byte (a connect that
    // completed): that is work, and the loop must not back off as from a socket that
    // stays ready for nothing.
    *didIo = 1;
  }
}

int32_t CMultiplexer::ProcessSockets(CSocketSet& set) {
  CycleScope scope(*this);
  int32_t didIo = 0;
  for (int32_t index = 0; index < connections.count; ++index) {
    CMultiplexerConnection* connection = connections.items[index];
    if (connection->GetSocket() == nullptr || connection->SkipTurn() || !connection->IsActive()) {
      continue;
    }
    if (!connection->IsReceivePending() && !connection->HasDataToSend() &&
        !connection->IsClosing()) {
      continue;
    }
    ProcessConnection(connection, set, &didIo);
  }
  return didIo;
}

int32_t CMultiplexer::Poll(CSocketSet* set) {
  CycleScope scope(*this);
  if (connections.count == 0) AdjustConnectionPool();
  std::unique_ptr<CSocketSet> privateSet;
  if (set == nullptr) {
    privateSet = std::make_unique<CSocketSet>();
    AddSockets(*privateSet);
    privateSet->Select(0);
    set = privateSet.get();
  }
  bool work = false;
  bool activated = false;
  for (int32_t index = 0; index < connections.count; ++index) {
    CMultiplexerConnection* connection = connections.items[index];
    if (connection->IsActive()) {
      work = true;
    } else if (CanActivate(set) && ActivateConnection(connection, set)) {
      connection->SetMode(0);
      work = true;
      activated = true;
    }
  }
  // A connection taken on is work of its own (a server may answer its first request
  // while it accepts it), whatever the sockets did.
  const int32_t didIo = work ? ProcessSockets(*set) : 0;
  return didIo != 0 || activated ? 1 : 0;
}

// --- Status XML --------------------------------------------------------------------

void CMultiplexer::AppendListenerStatusXml(int32_t paused, int32_t stopped, CStr& out) {
  (void)paused;
  (void)stopped;
  (void)out;
}

void CMultiplexer::AppendPortStatusXml(CStr& out, const char* type, int32_t port,
                                       const char* host, int32_t listening, int32_t paused,
                                       int32_t stopped) {
  OpenElement(out, "port");
  out.AppendXMLAttribute("type", type);
  if (port == 0) {
    out.AppendXMLAttribute("status", "disabled");
  } else {
    out.AppendIntAttribute("number", port);
    out.AppendXMLAttribute("host", host);
    const char* status = stopped ? "stopped" : paused ? "paused" : listening ? "listen" : "error";
    out.AppendXMLAttribute("status", status);
  }
  out.Append("/>\r\n");
}

void CMultiplexer::AppendConnectionStatusXml(CMultiplexerConnection* connection, CStr& out) {
  OpenElement(out, "connect");
  out.AppendXMLAttribute("active", "true");
  out.AppendXMLAttribute("uid", connection->GetId().GetTextOrEmpty());
  auto* client = dynamic_cast<CClientConnection*>(connection);
  if (isServer || client == nullptr) {
    auto* accepted = dynamic_cast<CServerSocket*>(connection->GetSocket());
    out.AppendXMLAttribute("client", accepted != nullptr ? accepted->GetPeerAddress() : "");
  } else {
    out.AppendIntAttribute("port", client->GetEndpoint().port);
    out.AppendXMLAttribute("protocol", client->GetProtocolName());
    out.AppendXMLAttribute("login", client->GetLogin().userName.GetTextOrEmpty());
    out.AppendXMLAttribute("server", client->GetEndpoint().host.GetTextOrEmpty());
  }
  const TimeValue now = connection->GetTime();
  out.AppendIntAttribute("recvkbps", connection->ReceiveKbps());
  out.AppendIntAttribute("sendkbps", connection->SendKbps());
  out.AppendIntAttribute("recv", connection->BytesReceived());
  out.AppendIntAttribute("send", connection->BytesSent());
  out.AppendIntAttribute("at", connection->GetConnectTime());
  out.AppendIntAttribute("time", now - connection->GetConnectTime());
  if (statusShowsSsl) {
    CSocket* socket = connection->GetSocket();
    const bool tls = socket != nullptr && socket->GetTLSSession() != nullptr;
    out.AppendXMLAttribute("ssl", tls ? "on" : "off");
  }
  out.AppendChar('>');
  connection->GetStatusText(out);
  out.AppendCloseTag(7, "connect");
}

void CMultiplexer::GetStatusXml(int32_t paused, int32_t stopped, CStr& out,
                                int32_t withWrapper) {
  if (withWrapper) {
    OpenElement(out, "multiplexer");
    out.AppendXMLAttribute("type", isServer ? "server" : "client");
    out.AppendXMLAttribute("name", name.GetTextOrEmpty());
    out.AppendIntAttribute("mem", GetBufferBytes() / 1024);
    out.AppendChar('>');
    OpenElement(out, "connections");
    out.AppendIntAttribute("sockets", connectionCount);
    out.AppendIntAttribute("created", connections.count);
    out.AppendIntAttribute("active", activeCount);
    out.Append(">\r\n");
  }
  if (isServer) AppendListenerStatusXml(paused, stopped, out);
  for (int32_t index = 0; index < connections.count; ++index) {
    CMultiplexerConnection* connection = connections.items[index];
    if (connection->IsActive()) AppendConnectionStatusXml(connection, out);
  }
  if (withWrapper) {
    out.AppendCloseTag(11, "connections");
    out.AppendCloseTag(11, "multiplexer");
  }
}
