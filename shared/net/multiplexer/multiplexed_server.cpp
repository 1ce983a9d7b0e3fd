// CMultiplexedServer: accepting on the listening sockets and the server's part of the
// main loop's wait.
#include "shared/net/multiplexer/multiplexed_server.h"

#include <utility>

#include "shared/base/lists/sz_list.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/net_results.h"

CMultiplexedServer::CMultiplexedServer(const char* name, const char* protocol,
                                       int32_t connectionCount, int32_t port)
    : CMultiplexerListener(port), CMultiplexer(name, connectionCount) {
  isServer = 1;
  listenerName.AssignCString(name != nullptr ? name : "");
  protocolName.AssignCString(protocol != nullptr ? protocol : "");
}

CMultiplexedServer::CMultiplexedServer(const char* name, int32_t connectionCount, int32_t port)
    : CMultiplexerListener(port), CMultiplexer(name, connectionCount) {
  isServer = 1;
}

CMultiplexedServer::~CMultiplexedServer() = default;

// --- Listener side --------------------------------------------------------------------

int32_t CMultiplexedServer::IsListenerReadable(CSocketSet* set) {
  if (set == nullptr) return 0;
  if (plain.listening && set->IsReadable(plainSocket.GetHandle())) return 1;
  if (ssl.listening && sslSocket && set->IsReadable(sslSocket->GetHandle())) return 1;
  return 0;
}

int32_t CMultiplexedServer::IsAnyConnectionActive() const {
  for (int32_t index = 0; index < connections.count; ++index) {
    if (connections.items[index]->IsActive()) return 1;
  }
  return 0;
}

int32_t CMultiplexedServer::WaitForActivity(int32_t ms) {
  if (IsAnyConnectionActive()) return 1;
  CSocketSet set;
  AddSockets(set);
  return set.Select(ms);
}

// --- Multiplexer side -----------------------------------------------------------------

int32_t CMultiplexedServer::CanActivate(CSocketSet* set) { return IsListenerReadable(set); }

void CMultiplexedServer::Disable() { StopListening(); }

int32_t CMultiplexedServer::OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                                              const char* text) {
  (void)code;
  (void)text;
  connection->ResetTimer();
  return 1;
}

void CMultiplexedServer::AddSockets(CSocketSet& set) {
  // The pool is made on the first Poll; a wait before it (a paused service) must still
  // see new peers rather than return at once on an empty set.
  if (connections.count == 0) AdjustConnectionPool();
  CMultiplexer::AddSockets(set);
  if (!IsPoolFull()) AddListeningHandles(set);
}

void CMultiplexedServer::AddListeningHandles(CSocketSet& set) {
  if (plain.listening) set.Add(plainSocket.GetHandle(), 1);
  if (ssl.listening && sslSocket) set.Add(sslSocket->GetHandle(), 1);
}

bool CMultiplexedServer::IsPoolFull() const {
  for (int32_t index = 0; index < connections.count; ++index) {
    if (!connections.items[index]->IsActive()) return false;
  }
  return true;
}

bool CMultiplexedServer::IsPeerWaiting() {
  CSocketSet listening;
  AddListeningHandles(listening);
  return listening.Select(0) > 0;
}

std::unique_ptr<CServerSocket> CMultiplexedServer::AcceptOn(CServerSocket& listening,
                                                            CSocketSet* set, CStr& peer,
                                                            bool* refused) {
  std::unique_ptr<CServerSocket> accepted;
  peer.Empty();
  if (listening.Accept(&accepted, &peer, set) == kNetRefused) {
    if (refused != nullptr) *refused = true;
    OnConnectionRefused(peer.GetTextOrEmpty());
  }
  return accepted;
}

std::unique_ptr<CServerSocket> CMultiplexedServer::AcceptNext(CSocketSet* set, CStr& peer,
                                                              bool* refused) {
  std::unique_ptr<CServerSocket> accepted;
  if (plain.listening) accepted = AcceptOn(plainSocket, set, peer, refused);
  if (!accepted && ssl.listening && sslSocket) accepted = AcceptOn(*sslSocket, set, peer, refused);
  return accepted;
}

bool CMultiplexedServer::LogsTrafficOf(const CStr& peer) const {
  return trafficLogList != nullptr && peer.IsNotEmpty() &&
         trafficLogList->Find(peer.GetTextOrEmpty(), CompareTextExact) >= 0;
}

int32_t CMultiplexedServer::ActivateConnection(CMultiplexerConnection* connection,
                                               CSocketSet* set) {
  CStr peer;
  std::unique_ptr<CServerSocket> accepted = AcceptNext(set, peer, nullptr);
  if (!accepted) return 0;

  const int handle = accepted->GetHandle();
  connection->Attach(std::move(accepted));
  if (LogsTrafficOf(peer)) connection->OpenTrafficLog(peer.GetTextOrEmpty());
  connection->SetState(0);
  if (set != nullptr) {
    set->Add(handle, 0);
    connection->StepMachine();
  }
  return 1;
}

void CMultiplexedServer::AppendListenerStatusXml(int32_t paused, int32_t stopped, CStr& out) {
  AppendPortStatusXml(out, "standard", plain.port, plain.host.GetTextOrEmpty(), plain.listening,
                      paused, stopped);
  AppendPortStatusXml(out, "ssl", ssl.port, ssl.host.GetTextOrEmpty(), ssl.listening, paused,
                      stopped);
}
