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
#include "shared/net/ip/peer_network.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/net_results.h"

namespace {

// The source holding the most of the counts, and how many it holds (none: "", 0).
std::pair<std::string, int32_t> Largest(const std::map<std::string, int32_t>& counts) {
  std::pair<std::string, int32_t> most{std::string(), 0};
  for (const auto& [source, count] : counts) {
    if (count > most.second) most = {source, count};
  }
  return most;
}

int32_t CountOf(const std::map<std::string, int32_t>& counts, const std::string& source) {
  const auto found = counts.find(source);
  return found != counts.end() ? found->second : 0;
}

}  // namespace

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
  if (holdsWaitingPeers) AdmitWaitingPeers();
  // A room takes every peer that comes, a full one in place of another (TakeIntoRoom), so
  // that no newcomer waits in the listen backlog behind a crowd.
  if (!IsPoolFull() || holdsWaitingPeers) AddListeningHandles(set);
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
    // Every peer that came is in the room (or closed), any left held off or at its cap.
    AdmitWaitingPeers();
    return NextWaitingPeer() >= 0;
  }
  CSocketSet listening;
  AddListeningHandles(listening);
  return listening.Select(0) > 0;
}

// --- The waiting room -------------------------------------------------------------------

void CMultiplexedServer::AdmitWaitingPeers() {
  const TimeValue now = ReadSystemClock();
  while (!waitingPeers.empty() && now - waitingPeers.front().since > connectionTimeout) {
    TurnAwayPeer(*waitingPeers.front().socket, waitingPeers.front().peer);
    waitingPeers.pop_front();
  }
  if (!IsPoolFull()) return;
  // A refused peer was closed: the peers behind it in the backlog are taken on in the same
  // pass (up to a backlog's worth of refusals), so a reconnecting stranger's peers never
  // hold the backlog against the others.
  for (int32_t admitted = 0, refusals = 0; admitted < kMaxAdmitsPerPass; ++admitted) {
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

std::string CMultiplexedServer::NetworkOf(const char* peerAddress) const { return PeerNetworkOf(peerAddress); }

std::string CMultiplexedServer::SourceOf(const char* peer, Level level) const {
  return level == Level::kNetwork ? NetworkOf(peer) : std::string(peer != nullptr ? peer : "");
}

std::string CMultiplexedServer::SourceOf(const CServerConnection& session, Level level) const {
  // An account is one source however many addresses its sessions use; the space keeps its
  // key apart from any address's or network's.
  const char* account = session.ClientAccount();
  if (session.IsClientLoggedIn() && account != nullptr && *account != 0) return std::string("account ") + account;
  return SourceOf(session.PeerAddress(), level);
}

bool CMultiplexedServer::IsAtStrangerCap(const CStr& peer) const {
  // The holdings are counted only for a stranger of a server that caps them: an own
  // peer's accept (a relay client's) costs no more than the trust lookup.
  return capsStrangers && !IsTrustedPeer(peer.GetTextOrEmpty()) && IsAtStrangerCap(peer, Holdings());
}

bool CMultiplexedServer::IsAtStrangerCap(const CStr& peer, const SHoldings& held) const {
  if (!capsStrangers || IsTrustedPeer(peer.GetTextOrEmpty())) return false;
  const auto found = held.addresses.find(peer.GetTextOrEmpty());
  return found != held.addresses.end() && found->second >= StrangerCap();
}

int32_t CMultiplexedServer::GetWaitingPeerCountOf(const char* peerAddress) const {
  return static_cast<int32_t>(std::count_if(waitingPeers.begin(), waitingPeers.end(), [&](const SWaitingPeer& waiting) {
    return std::strcmp(waiting.peer.GetTextOrEmpty(), peerAddress) == 0;
  }));
}

void CMultiplexedServer::TakeIntoRoom(SWaitingPeer waiting) {
  if (GetWaitingPeerCount() >= RoomLimit()) {
    const int32_t place = RoomPeerToMakePlaceFor(waiting.peer);
    if (place < 0) {
      // The newcomer's source holds the most of a full room: it is the one closed.
      TurnAwayPeer(*waiting.socket, waiting.peer);
      return;
    }
    TurnAwayPeer(*waitingPeers[static_cast<size_t>(place)].socket, waitingPeers[static_cast<size_t>(place)].peer);
    waitingPeers.erase(waitingPeers.begin() + place);
  }
  waitingPeers.push_back(std::move(waiting));
}

int32_t CMultiplexedServer::RoomPeerToMakePlaceFor(const CStr& newcomer) const {
  if (IsTrustedPeer(newcomer.GetTextOrEmpty())) {
    // An own peer always finds a place: the stranger that waited longest makes it.
    for (size_t index = 0; index < waitingPeers.size(); ++index) {
      if (!IsTrustedPeer(waitingPeers[index].peer.GetTextOrEmpty())) return static_cast<int32_t>(index);
    }
    return -1;
  }
  for (const Level level : {Level::kNetwork, Level::kAddress}) {
    std::map<std::string, int32_t> inRoom;
    for (const SWaitingPeer& peer : waitingPeers) {
      if (!IsTrustedPeer(peer.peer.GetTextOrEmpty())) ++inRoom[SourceOf(peer.peer.GetTextOrEmpty(), level)];
    }
    const std::string own = SourceOf(newcomer.GetTextOrEmpty(), level);
    const auto [most, mostCount] = Largest(inRoom);
    if (most == own || mostCount <= CountOf(inRoom, own) + 1) continue;
    // The room's order is the order the peers came: the first of that source waited, and
    // stayed silent, longest.
    for (size_t index = 0; index < waitingPeers.size(); ++index) {
      const char* peer = waitingPeers[index].peer.GetTextOrEmpty();
      if (!IsTrustedPeer(peer) && SourceOf(peer, level) == most) return static_cast<int32_t>(index);
    }
  }
  return -1;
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

std::vector<CServerConnection*> CMultiplexedServer::ActiveSessions() const {
  std::vector<CServerConnection*> sessions;
  for (int32_t index = 0; index < connections.count; ++index) {
    auto* session = dynamic_cast<CServerConnection*>(connections.items[index]);
    if (session != nullptr && session->IsActive()) sessions.push_back(session);
  }
  return sessions;
}

CServerConnection* CMultiplexedServer::IdlestPastGiveWay(const std::vector<CServerConnection*>& sessions) {
  CServerConnection* idlest = nullptr;
  TimeValue idleSince = 0;
  for (CServerConnection* session : sessions) {
    TimeValue since = 0;
    if (session->IsIdleForClient(&since) && session->GetTime() - since >= session->GetIdleGiveWaySeconds() &&
        (idlest == nullptr || since < idleSince)) {
      idlest = session;
      idleSince = since;
    }
  }
  return idlest;
}

CMultiplexedServer::SHoldings CMultiplexedServer::Holdings() const {
  SHoldings held;
  for (const CServerConnection* session : ActiveSessions()) {
    if (IsTrustedPeer(session->PeerAddress())) continue;
    ++held.addresses[SourceOf(*session, Level::kAddress)];
    ++held.networks[SourceOf(*session, Level::kNetwork)];
  }
  return held;
}

int32_t CMultiplexedServer::NextWaitingPeer() {
  if (waitingPeers.empty()) return -1;
  // Own peers first, then the peers of the network, then address, holding the fewest
  // connections, each source's in the order they came; an address at its cap waits; cut
  // sessions' reconnects after every other, and not before their hold-off ends.
  const SHoldings held = Holdings();
  const TimeValue now = ReadSystemClock();
  int32_t next = -1;
  std::tuple<bool, bool, int32_t, int32_t> nextRank;
  for (size_t index = 0; index < waitingPeers.size(); ++index) {
    const SWaitingPeer& waiting = waitingPeers[index];
    if (waiting.reconnect && now < waiting.heldUntil) continue;
    if (IsAtStrangerCap(waiting.peer, held)) continue;
    const char* peer = waiting.peer.GetTextOrEmpty();
    const std::tuple<bool, bool, int32_t, int32_t> rank{!IsTrustedPeer(peer), waiting.reconnect,
                                                        CountOf(held.networks, NetworkOf(peer)),
                                                        CountOf(held.addresses, peer)};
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
  if (connections.count == 0) return RoomForPeer::kNotNeeded;
  for (int32_t index = 0; index < connections.count; ++index) {
    // A connection closing makes room in a moment: the peer waits for it.
    if (connections.items[index]->IsClosing()) return RoomForPeer::kMade;
  }
  if (!IsPoolFull()) return MakeRoomWithinCap();
  if (!IsPeerWaiting()) return RoomForPeer::kNotNeeded;
  CServerConnection::GiveWayReason reason = CServerConnection::GiveWayReason::kIdle;
  CServerConnection* room = ConnectionToMakeRoom(&reason);
  if (room == nullptr) return RoomForPeer::kNone;
  // Its address's next connection waits behind the peer the room is made for.
  if (reason == CServerConnection::GiveWayReason::kBehindPace) NoteCutForPace(room->PeerAddress());
  room->GiveWay(reason);
  return RoomForPeer::kMade;
}

CMultiplexedServer::RoomForPeer CMultiplexedServer::MakeRoomWithinCap() {
  if (!capsStrangers || waitingPeers.empty()) return RoomForPeer::kNotNeeded;
  // A browser's next connection waits while its address holds its cap with connections
  // kept open between requests: the one of them idle longest past its give-way time
  // makes room for it, as it would in a full pool.
  const SHoldings held = Holdings();
  const TimeValue now = ReadSystemClock();
  for (const SWaitingPeer& waiting : waitingPeers) {
    if ((waiting.reconnect && now < waiting.heldUntil) || !IsAtStrangerCap(waiting.peer, held)) continue;
    std::vector<CServerConnection*> own = ActiveSessions();
    std::erase_if(own, [&](const CServerConnection* session) {
      return SourceOf(*session, Level::kAddress) != waiting.peer.GetTextOrEmpty();
    });
    CServerConnection* idlest = IdlestPastGiveWay(own);
    if (idlest == nullptr) continue;
    idlest->GiveWay(CServerConnection::GiveWayReason::kIdle);
    return RoomForPeer::kMade;
  }
  return RoomForPeer::kNotNeeded;
}

CMultiplexedServer::SRoomPace CMultiplexedServer::JudgePace(CServerConnection& session, bool idle,
                                                            TimeValue idleSince) const {
  SRoomPace pace;
  if (idle) {
    // Between commands there is no transfer to judge: the slot's pace over its time stands
    // for the client's, once the pause is longer than one between two steps of a person
    // or a phone.
    pace.idleSince = idleSince;
    const TimeValue pause = session.GetTime() - idleSince;
    pace.slow = judgesSlotPace && session.SlotPaceLag(kPaceGiveWaySeconds) > 0 && pause >= kShortPauseSeconds;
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

CServerConnection* CMultiplexedServer::ConnectionToMakeRoom(CServerConnection::GiveWayReason* reason) {
  const std::vector<CServerConnection*> sessions = ActiveSessions();
  if (CServerConnection* idlest = IdlestPastGiveWay(sessions)) {
    *reason = CServerConnection::GiveWayReason::kIdle;
    return idlest;
  }
  CServerConnection* furthest = nullptr;
  int64_t mostBehind = 0;
  std::vector<std::pair<CServerConnection*, SRoomPace>> slow;
  for (CServerConnection* session : sessions) {
    TimeValue since = 0;
    const bool idle = session->IsIdleForClient(&since);
    SRoomPace pace = JudgePace(*session, idle, since);
    if (pace.behind > 0 && (furthest == nullptr || pace.behind > mostBehind)) {
      furthest = session;
      mostBehind = pace.behind;
    }
    if (!pace.slow) continue;
    if (holdsWaitingPeers) {
      pace.loggedIn = session->IsClientLoggedIn();
      pace.reconnects = session->IsReconnect();
    }
    slow.emplace_back(session, pace);
  }
  *reason = CServerConnection::GiveWayReason::kBehindPace;
  if (furthest != nullptr) return furthest;
  if (CServerConnection* over = OverShareToGiveWay(sessions)) {
    *reason = CServerConnection::GiveWayReason::kOverShare;
    return over;
  }
  return BelowNormalPaceToGiveWay(slow);
}

CServerConnection* CMultiplexedServer::OverShareToGiveWay(const std::vector<CServerConnection*>& sessions) {
  const SHoldings held = Holdings();
  const TimeValue now = ReadSystemClock();
  for (const Level level : {Level::kNetwork, Level::kAddress}) {
    const std::map<std::string, int32_t>& counts = level == Level::kNetwork ? held.networks : held.addresses;
    if (counts.empty()) continue;
    const auto [most, mostCount] = Largest(counts);
    // A waiting peer of another source calls for a place: an own peer always, a
    // stranger while its source holds less than its share and the one holding the most
    // holds more.
    bool called = false;
    for (const SWaitingPeer& waiting : waitingPeers) {
      if (waiting.reconnect && now < waiting.heldUntil) continue;
      const char* peer = waiting.peer.GetTextOrEmpty();
      const std::string own = SourceOf(peer, level);
      if (own == most || IsAtStrangerCap(waiting.peer, held)) continue;
      if (IsTrustedPeer(peer)) {
        called = true;
        break;
      }
      const int32_t ownCount = CountOf(counts, own);
      const int32_t sources = static_cast<int32_t>(counts.size()) + (ownCount == 0 ? 1 : 0);
      const int32_t share = std::max<int32_t>(1, connections.count / sources);
      if (ownCount < share && mostCount > share) {
        called = true;
        break;
      }
    }
    if (!called) continue;
    // The newest session of that source that waits for its client (never one busy with
    // the server's own work, nor an own peer's).
    CServerConnection* newest = nullptr;
    for (CServerConnection* session : sessions) {
      if (IsTrustedPeer(session->PeerAddress()) || SourceOf(*session, level) != most) continue;
      TimeValue since = 0;
      if (!session->IsIdleForClient(&since) && !session->IsClientTransferRunning() &&
          !session->IsWaitingForClientToRead()) {
        continue;
      }
      if (newest == nullptr || session->GetArrival() > newest->GetArrival()) newest = session;
    }
    if (newest != nullptr) return newest;
  }
  return nullptr;
}

CServerConnection* CMultiplexedServer::BelowNormalPaceToGiveWay(
    const std::vector<std::pair<CServerConnection*, SRoomPace>>& slow) const {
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
  // Lower goes first: one not of a logged-in client and
  // of those a cut session's reconnect, then a session that shows no steady progress
  // (idle, stalled), then, the steady transfer that came first last of all, the one that
  // moved least of its transfer over the recent window (never what a burst moved before
  // it), the one idle longest, then the newest. Not by speed: a quicker client that came
  // later does not overtake one that stayed.
  auto rank = [&](const std::pair<CServerConnection*, SRoomPace>& entry) {
    const auto& [session, pace] = entry;
    return std::make_tuple(pace.loggedIn, !pace.reconnects,
                           pace.steady, session == first, pace.moved, pace.idleSince, -session->GetArrival());
  };
  const std::pair<CServerConnection*, SRoomPace>* best = nullptr;
  for (const auto* entry : judged) {
    if (best == nullptr || rank(*entry) < rank(*best)) best = entry;
  }
  return best != nullptr ? best->first : nullptr;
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
    TurnAwayPeer(*accepted, peer);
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
    // A peer at its address's cap waits for one of its own connections to end.
    const bool atCap = IsAtStrangerCap(peer);
    const bool heldOff = *isReconnect && ReadSystemClock() < heldUntil;
    if (!atCap && (!heldOff || GetWaitingPeerCount() >= connectionCount)) return accepted;
    TakeIntoRoom({std::move(accepted), peer, ReadSystemClock(), *isReconnect, heldUntil});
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
