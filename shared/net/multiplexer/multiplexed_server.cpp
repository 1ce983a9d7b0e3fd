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
  // A room takes every peer that comes (within its address's share) up to its limit.
  if (!IsPoolFull() || (holdsWaitingPeers && GetWaitingPeerCount() < RoomLimit())) AddListeningHandles(set);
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
    // Every peer that came is in the room (or closed), any left held off.
    if (GetWaitingPeerCount() < RoomLimit()) return false;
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
  for (int32_t admitted = 0, refusals = 0; admitted < kMaxAdmitsPerPass && GetWaitingPeerCount() < RoomLimit();
       ++admitted) {
    SWaitingPeer waiting;
    bool refused = false;
    waiting.socket = AcceptFromListeners(nullptr, waiting.peer, &refused);
    if (waiting.socket == nullptr && refused && ++refusals <= kListenBacklog) continue;
    if (waiting.socket == nullptr) return;
    waiting.since = now;
    waiting.reconnect = TakeReconnect(waiting.peer, &waiting.heldUntil);
    TakeIntoRoom(std::move(waiting));
  }
}

int32_t CMultiplexedServer::GetWaitingPeerCountOf(const char* peerAddress) const {
  return static_cast<int32_t>(std::count_if(waitingPeers.begin(), waitingPeers.end(), [&](const SWaitingPeer& waiting) {
    return std::strcmp(waiting.peer.GetTextOrEmpty(), peerAddress) == 0;
  }));
}

void CMultiplexedServer::TakeIntoRoom(SWaitingPeer waiting) {
  std::map<std::string, int32_t> inRoom;
  for (const SWaitingPeer& peer : waitingPeers) ++inRoom[peer.peer.GetTextOrEmpty()];
  const std::string address = waiting.peer.GetTextOrEmpty();
  const int32_t addresses = static_cast<int32_t>(inRoom.size()) + (inRoom.count(address) == 0 ? 1 : 0);
  const int32_t share = std::max<int32_t>(1, connectionCount / addresses);
  // At its share: closed at once (the socket goes with `waiting`).
  if (inRoom[address] >= share) return;
  if (GetWaitingPeerCount() >= connectionCount) {
    // The newest peer of the address that holds the most of the room makes its place,
    // when that is more than the newcomer's would then hold; else the room grows, up to
    // RoomLimit.
    std::string most;
    int32_t mostCount = 0;
    for (const auto& [other, count] : inRoom) {
      if (count > mostCount) {
        most = other;
        mostCount = count;
      }
    }
    for (auto peer = waitingPeers.rbegin(); mostCount > inRoom[address] + 1 && peer != waitingPeers.rend(); ++peer) {
      if (most == peer->peer.GetTextOrEmpty()) {
        waitingPeers.erase(std::next(peer).base());
        break;
      }
    }
  }
  waitingPeers.push_back(std::move(waiting));
}

bool CMultiplexedServer::TakeReconnect(const CStr& peer, TimeValue* heldUntil) {
  if (cuts.empty()) return false;
  auto found = cuts.find(peer.GetTextOrEmpty());
  if (found == cuts.end()) return false;
  const TimeValue now = ReadSystemClock();
  SCuts& cut = found->second;
  if (now - cut.at > kReconnectSeconds || cut.pending <= 0) {
    cuts.erase(found);
    return false;
  }
  --cut.pending;
  *heldUntil = cut.at + kHoldOffSeconds;
  return true;
}

std::map<std::string, int32_t> CMultiplexedServer::HeldPerAddress() const {
  std::map<std::string, int32_t> held;
  for (int32_t index = 0; index < connections.count; ++index) {
    const auto* session = dynamic_cast<const CServerConnection*>(connections.items[index]);
    if (session != nullptr && session->IsActive()) ++held[session->PeerAddress()];
  }
  return held;
}

int32_t CMultiplexedServer::NextWaitingPeer() {
  if (waitingPeers.empty()) return -1;
  // The peers of the address holding the fewest connections first, each address's in the
  // order they came; cut sessions' reconnects after every other, and not before their
  // hold-off ends.
  const std::map<std::string, int32_t> held = HeldPerAddress();
  const TimeValue now = ReadSystemClock();
  int32_t next = -1;
  std::pair<bool, int32_t> nextRank{true, 0};
  for (size_t index = 0; index < waitingPeers.size(); ++index) {
    const SWaitingPeer& waiting = waitingPeers[index];
    if (waiting.reconnect && now < waiting.heldUntil) continue;
    const auto found = held.find(waiting.peer.GetTextOrEmpty());
    const std::pair<bool, int32_t> rank{waiting.reconnect, found != held.end() ? found->second : 0};
    if (next < 0 || rank < nextRank) {
      next = static_cast<int32_t>(index);
      nextRank = rank;
    }
  }
  return next;
}

void CMultiplexedServer::NoteCutForPace(const char* peer) {
  if (!holdsWaitingPeers || peer == nullptr || *peer == 0) return;
  const TimeValue now = ReadSystemClock();
  // Addresses whose cuts are over are forgotten before a new one is remembered.
  if (static_cast<int32_t>(cuts.size()) >= 4 * connectionCount) {
    std::erase_if(cuts, [&](const auto& entry) { return now - entry.second.at > kReconnectSeconds; });
  }
  SCuts& cut = cuts[peer];
  if (now - cut.at > kReconnectSeconds) cut.pending = 0;
  cut.pending = std::min(cut.pending + 1, connectionCount);
  cut.at = now;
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
  pace.behind = std::max(session.RecentTransferLag(kPaceGiveWaySeconds), session.ClientReadLag(kPaceGiveWaySeconds));
  // A transfer that stopped moving is stalled, whatever it moved before: judged since its
  // last byte, after a pause longer than a rate-limited client's between two writes.
  const TimeValue stalled = session.TransferStalledSeconds() - kStallSeconds;
  if (session.IsClientTransferRunning() && stalled >= 0) pace.behind = std::max<int64_t>(pace.behind, stalled + 1);
  if (!JudgesTransferPace() || !session.IsClientTransferRunning()) return pace;
  pace.slow = session.ClientTransferNormalLag(kPaceGiveWaySeconds) > 0;
  pace.steady = pace.behind <= 0 && session.HasReceivedWithin(kPaceGiveWaySeconds);
  pace.moved = session.RecentTransferBytes();
  return pace;
}

bool CMultiplexedServer::KeepsNormalPace(CServerConnection& session) const {
  if (!JudgesTransferPace()) return false;
  // Shown by lasting the grace without falling behind, or at once by sending what the
  // normal pace asks over the grace (16 KB): an upload is judged from its first write.
  const bool shown = session.GetTimeInSlot() > kPaceGiveWaySeconds ||
                     session.BytesReceived() >=
                         CClientPace::kPaceBytes * kPaceGiveWaySeconds / CClientPace::kNormalPaceSeconds;
  return shown && session.RecentTransferLag(kPaceGiveWaySeconds) <= 0 &&
         session.TransferStalledSeconds() < kStallSeconds &&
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
      pace.loggedIn = HasLoginPriority(*session, sessions, share);
      pace.reconnects = session->IsReconnect();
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

bool CMultiplexedServer::HasLoginPriority(const CServerConnection& session,
                                          const std::vector<CServerConnection*>& sessions, int32_t share) {
  if (!session.IsClientLoggedIn()) return false;
  const std::string account = session.ClientAccount();
  if (account.empty()) return true;
  // One account's priority covers its share of the pool: its sessions accepted first.
  int32_t before = 0;
  for (const CServerConnection* other : sessions) {
    if (other->GetArrival() < session.GetArrival() && other->IsClientLoggedIn() && account == other->ClientAccount()) {
      ++before;
    }
  }
  return before < share;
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
  // of those a cut session's reconnect, then a session that shows no steady progress
  // (idle, stalled), then, the steady transfer that came first last of all, the one that
  // moved least of its transfer over the recent window (never what a burst moved before
  // it), the one idle longest, then the newest. Not by speed: a quicker client that came
  // later does not overtake one that stayed.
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
                                                              bool* refused, bool* reconnect) {
  bool taken = false;
  bool* isReconnect = reconnect != nullptr ? reconnect : &taken;
  *isReconnect = false;
  if (!holdsWaitingPeers) return AcceptFromListeners(set, peer, refused);
  if (const int32_t next = NextWaitingPeer(); next >= 0) {
    SWaitingPeer& waiting = waitingPeers[static_cast<size_t>(next)];
    std::unique_ptr<CServerSocket> socket = std::move(waiting.socket);
    peer = waiting.peer;
    *isReconnect = waiting.reconnect;
    waitingPeers.erase(waitingPeers.begin() + next);
    return socket;
  }
  while (true) {
    std::unique_ptr<CServerSocket> accepted = AcceptFromListeners(set, peer, refused);
    if (accepted == nullptr) return accepted;
    TimeValue heldUntil = 0;
    *isReconnect = TakeReconnect(peer, &heldUntil);
    if (!*isReconnect || ReadSystemClock() >= heldUntil || GetWaitingPeerCount() >= connectionCount) {
      return accepted;
    }
    waitingPeers.push_back({std::move(accepted), peer, ReadSystemClock(), true, heldUntil});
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
  bool reconnect = false;
  std::unique_ptr<CServerSocket> accepted = AcceptNext(set, peer, nullptr, &reconnect);
  if (!accepted) return 0;

  const int handle = accepted->GetHandle();
  connection->Attach(std::move(accepted));
  if (auto* session = dynamic_cast<CServerConnection*>(connection)) {
    session->SetArrival(++acceptedSessions);
    session->SetReconnect(reconnect);
  }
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
