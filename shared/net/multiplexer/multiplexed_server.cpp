// CMultiplexedServer: accepting on the listening sockets, the server's part of the main
// loop's wait and making room for a waiting peer.
#include "shared/net/multiplexer/multiplexed_server.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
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

int32_t CMultiplexedServer::CanActivate(CSocketSet* set) {
  return IsListenerReadable(set) || IsWaitingPeerReady() ? 1 : 0;
}

void CMultiplexedServer::Disable() {
  StopListening();
  waitingPeers.clear();
}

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
  // A room with space takes the peers that come while the pool is full; the ones here
  // already go in now, so that a listener still readable never ends the wait at once.
  if (holdsWaitingPeers && IsPoolFull()) AdmitWaitingPeers();
  if (!IsPoolFull() || (holdsWaitingPeers && GetWaitingPeerCount() < connectionCount)) AddListeningHandles(set);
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
  if (holdsWaitingPeers) {
    AdmitWaitingPeers();
    if (NextWaitingPeer() >= 0) return true;
    // Every peer that came is in the room, held off.
    if (GetWaitingPeerCount() < connectionCount) return false;
  }
  CSocketSet listening;
  AddListeningHandles(listening);
  return listening.Select(0) > 0;
}

// --- The waiting room -------------------------------------------------------------------

void CMultiplexedServer::AdmitWaitingPeers() {
  const TimeValue now = ReadSystemClock();
  while (!waitingPeers.empty() && now - waitingPeers.front().since > connectionTimeout) waitingPeers.pop_front();
  if (!IsPoolFull()) return;
  // A refused peer was closed: the peers behind it in the backlog are taken on in the same
  // pass (up to a backlog's worth of refusals), so a reconnecting stranger's peers never
  // hold the backlog against the others.
  for (int32_t refusals = 0; GetWaitingPeerCount() < connectionCount;) {
    SWaitingPeer waiting;
    bool refused = false;
    waiting.socket = AcceptFromListeners(nullptr, waiting.peer, &refused);
    if (waiting.socket == nullptr && refused && ++refusals <= kListenBacklog) continue;
    if (waiting.socket == nullptr) return;
    waiting.since = now;
    waitingPeers.push_back(std::move(waiting));
  }
}

int32_t CMultiplexedServer::GetWaitingPeerCountOf(const char* peerAddress) const {
  return static_cast<int32_t>(std::count_if(waitingPeers.begin(), waitingPeers.end(), [&](const SWaitingPeer& waiting) {
    return std::strcmp(waiting.peer.GetTextOrEmpty(), peerAddress) == 0;
  }));
}

int32_t CMultiplexedServer::NextWaitingPeer() {
  // The peers of addresses that reconnect after their cuts come after every other, in
  // the order they came, and not before their hold-off ends.
  int32_t reconnect = -1;
  for (size_t index = 0; index < waitingPeers.size(); ++index) {
    const char* peer = waitingPeers[index].peer.GetTextOrEmpty();
    if (reconnecting.IsListed(peer) == 0) return static_cast<int32_t>(index);
    if (reconnect < 0 && !IsHeldOff(peer)) reconnect = static_cast<int32_t>(index);
  }
  return reconnect;
}

void CMultiplexedServer::NoteCutForPace(const char* peer) {
  if (!holdsWaitingPeers || peer == nullptr || *peer == 0) return;
  heldOff.Touch(peer);
  reconnecting.Touch(peer);
}

// --- Making room ----------------------------------------------------------------------

CMultiplexedServer::RoomForPeer CMultiplexedServer::MakeRoomForWaitingPeer() {
  if (connections.count == 0 || !IsPoolFull()) return RoomForPeer::kNotNeeded;
  for (int32_t index = 0; index < connections.count; ++index) {
    // A connection closing makes room in a moment: the peer waits for it.
    if (connections.items[index]->IsClosing()) return RoomForPeer::kMade;
  }
  if (!IsPeerWaiting()) return RoomForPeer::kNotNeeded;
  CServerConnection::GiveWayReason reason = CServerConnection::GiveWayReason::kIdle;
  CServerConnection* room = ConnectionToMakeRoom(&reason);
  if (room == nullptr) return RoomForPeer::kNone;
  // Its address's next connection waits behind the peer the room is made for.
  if (reason == CServerConnection::GiveWayReason::kBehindPace) NoteCutForPace(room->PeerAddress());
  room->GiveWay(reason);
  return RoomForPeer::kMade;
}

CMultiplexedServer::SRoomPace CMultiplexedServer::JudgePace(CServerConnection& session, bool idle,
                                                            TimeValue idleSince, bool overShare) const {
  SRoomPace pace;
  if (idle) {
    // Between commands there is no transfer to judge: the slot's pace over its time stands
    // for the client's, once the pause is longer than one between two steps of a person
    // or a phone (for an address over its share, once it is not the one that just spoke).
    pace.idleSince = idleSince;
    const TimeValue pause = session.GetTime() - idleSince;
    pace.slow = judgesSlotPace && session.SlotPaceLag(kPaceGiveWaySeconds) > 0 &&
                pause >= (overShare ? kPaceGiveWaySeconds : kShortPauseSeconds);
    return pace;
  }
  pace.behind = std::max(session.ClientTransferLag(kPaceGiveWaySeconds), session.ClientReadLag(kPaceGiveWaySeconds));
  if (!JudgesTransferPace() || !session.IsClientTransferRunning()) return pace;
  pace.slow = session.ClientTransferNormalLag(kPaceGiveWaySeconds) > 0;
  pace.steady = pace.behind <= 0 && session.HasReceivedWithin(kPaceGiveWaySeconds);
  pace.moved = session.ClientTransferBytes();
  return pace;
}

bool CMultiplexedServer::KeepsNormalPace(CServerConnection& session) const {
  if (!JudgesTransferPace()) return false;
  // Shown by lasting the grace without falling behind, or at once by sending what the
  // normal pace asks over the grace (16 KB): an upload is judged from its first write.
  const bool shown = session.GetTimeInSlot() > kPaceGiveWaySeconds ||
                     session.BytesReceived() >=
                         CClientPace::kPaceBytes * kPaceGiveWaySeconds / CClientPace::kNormalPaceSeconds;
  return shown && session.ClientTransferLag(kPaceGiveWaySeconds) <= 0 &&
         session.ClientTransferNormalLag(kPaceGiveWaySeconds) <= 0;
}

CServerConnection* CMultiplexedServer::ConnectionToMakeRoom(CServerConnection::GiveWayReason* reason) {
  std::vector<CServerConnection*> sessions;
  std::map<std::string, int32_t> held;  // connections per address
  for (int32_t index = 0; index < connections.count; ++index) {
    auto* session = dynamic_cast<CServerConnection*>(connections.items[index]);
    if (session == nullptr || !session->IsActive()) continue;
    ++held[session->PeerAddress()];
    sessions.push_back(session);
  }
  // The address holding the most, when that is more than its share with the waiting peer
  // counted as an address of its own.
  std::string greedy;
  int32_t most = 0;
  for (const auto& [address, count] : held) {
    if (count > most) {
      greedy = address;
      most = count;
    }
  }
  const int32_t addresses = static_cast<int32_t>(held.size()) + 1;
  const int32_t share = std::max<int32_t>(1, connections.count / addresses);
  if (!greedy.empty() && most <= share) greedy.clear();

  CServerConnection* idlest = nullptr;
  TimeValue idleSince = 0;
  CServerConnection* furthest = nullptr;
  int64_t mostBehind = 0;
  std::vector<std::pair<CServerConnection*, SRoomPace>> slow;
  for (CServerConnection* session : sessions) {
    TimeValue since = 0;
    const bool idle = session->IsIdleForClient(&since);
    if (idle && session->GetTime() - since >= session->GetIdleGiveWaySeconds() &&
        (idlest == nullptr || since < idleSince)) {
      idlest = session;
      idleSince = since;
    }
    SRoomPace pace = JudgePace(*session, idle, since, !greedy.empty() && greedy == session->PeerAddress());
    if (pace.behind > 0 && (furthest == nullptr || pace.behind > mostBehind)) {
      furthest = session;
      mostBehind = pace.behind;
    }
    if (!pace.slow) continue;
    if (holdsWaitingPeers) {
      pace.loggedIn = session->IsClientLoggedIn();
      pace.reconnects = reconnecting.IsListed(session->PeerAddress()) != 0;
    }
    slow.emplace_back(session, pace);
  }
  if (idlest != nullptr) {
    *reason = CServerConnection::GiveWayReason::kIdle;
    return idlest;
  }
  *reason = CServerConnection::GiveWayReason::kBehindPace;
  if (furthest != nullptr) return furthest;
  if (CServerConnection* below = BelowNormalPaceToGiveWay(slow, greedy)) return below;
  if (greedy.empty()) return nullptr;
  *reason = CServerConnection::GiveWayReason::kOverShare;
  return LongestOfAddress(greedy);
}

CServerConnection* CMultiplexedServer::BelowNormalPaceToGiveWay(
    const std::vector<std::pair<CServerConnection*, SRoomPace>>& slow, const std::string& greedy) const {
  // A steady transfer gives way only while most of the pool is below the normal pace:
  // one slow sender beside quick ones is a client on a poor link, whose connection the
  // quick ones do not need for long.
  const bool mostlySlow = static_cast<int32_t>(slow.size()) * 2 > connections.count;
  std::vector<const std::pair<CServerConnection*, SRoomPace>*> judged;
  const CServerConnection* first = nullptr;  // the steady transfer accepted first
  for (const auto& entry : slow) {
    if (entry.second.steady && !mostlySlow) continue;
    judged.push_back(&entry);
    if (entry.second.steady && (first == nullptr || entry.first->GetArrival() < first->GetArrival())) {
      first = entry.first;
    }
  }
  // Lower goes first: the address over its share, then one not of a logged-in client and
  // of those one of an address that reconnects after its cuts, then a session that shows
  // no steady progress (idle, stalled), then, the steady transfer that came first last of
  // all, the one that has moved least of its own transfer, the one idle longest, then
  // the newest. Not by speed: a quicker client that came later does not overtake one
  // that stayed.
  auto rank = [&](const std::pair<CServerConnection*, SRoomPace>& entry) {
    const auto& [session, pace] = entry;
    return std::make_tuple(greedy.empty() || greedy != session->PeerAddress(), pace.loggedIn, !pace.reconnects,
                           pace.steady, session == first, pace.moved, pace.idleSince, -session->GetArrival());
  };
  const std::pair<CServerConnection*, SRoomPace>* best = nullptr;
  for (const auto* entry : judged) {
    if (best == nullptr || rank(*entry) < rank(*best)) best = entry;
  }
  return best != nullptr ? best->first : nullptr;
}

CServerConnection* CMultiplexedServer::LongestOfAddress(const std::string& address) {
  CServerConnection* longest = nullptr;  // the transfer begun first
  TimeValue waitingSince = 0;
  for (int32_t index = 0; index < connections.count; ++index) {
    auto* session = dynamic_cast<CServerConnection*>(connections.items[index]);
    if (session == nullptr || !session->IsActive() || address != session->PeerAddress()) continue;
    // An idle session has its own give-way time (above); one that has shown a normal
    // pace keeps its connection. A send gives way while it waits for its client to
    // read (one waiting for the server's own work never does).
    TimeValue since = 0;
    if (session->IsClientTransferRunning() && !KeepsNormalPace(*session)) {
      since = session->GetClientTransferStart();
    } else if (session->IsWaitingForClientToRead()) {
      since = session->IsClientReadRunning() ? session->GetClientReadStart() : session->GetTime();
    } else {
      continue;
    }
    if (longest == nullptr || since < waitingSince) {
      longest = session;
      waitingSince = since;
    }
  }
  return longest;
}

std::unique_ptr<CServerSocket> CMultiplexedServer::AcceptOn(CServerSocket& listening,
                                                            CSocketSet* set, CStr& peer,
                                                            bool* refused) {
  std::unique_ptr<CServerSocket> accepted;
  peer.Empty();
  if (listening.Accept(&accepted, &peer, set) == kNetRefused) {
    if (refused != nullptr) *refused = true;
    OnConnectionRefused(peer.GetTextOrEmpty());
  } else if (accepted != nullptr && !AdmitsPeer(peer.GetTextOrEmpty())) {
    accepted.reset();
    if (refused != nullptr) *refused = true;
  }
  return accepted;
}

std::unique_ptr<CServerSocket> CMultiplexedServer::AcceptFromListeners(CSocketSet* set, CStr& peer,
                                                                       bool* refused) {
  std::unique_ptr<CServerSocket> accepted;
  if (plain.listening) accepted = AcceptOn(plainSocket, set, peer, refused);
  if (!accepted && ssl.listening && sslSocket) accepted = AcceptOn(*sslSocket, set, peer, refused);
  return accepted;
}

std::unique_ptr<CServerSocket> CMultiplexedServer::AcceptNext(CSocketSet* set, CStr& peer,
                                                              bool* refused) {
  if (!holdsWaitingPeers) return AcceptFromListeners(set, peer, refused);
  if (const int32_t next = NextWaitingPeer(); next >= 0) {
    SWaitingPeer& waiting = waitingPeers[static_cast<size_t>(next)];
    std::unique_ptr<CServerSocket> taken = std::move(waiting.socket);
    peer = waiting.peer;
    waitingPeers.erase(waitingPeers.begin() + next);
    return taken;
  }
  while (true) {
    std::unique_ptr<CServerSocket> accepted = AcceptFromListeners(set, peer, refused);
    if (accepted == nullptr || !IsHeldOff(peer.GetTextOrEmpty()) || GetWaitingPeerCount() >= connectionCount) {
      return accepted;
    }
    waitingPeers.push_back({std::move(accepted), peer, ReadSystemClock()});
    // The set's readiness was that of the peer just taken.
    set = nullptr;
  }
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
  if (auto* session = dynamic_cast<CServerConnection*>(connection)) session->SetArrival(++acceptedSessions);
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
