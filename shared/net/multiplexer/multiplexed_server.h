// CMultiplexedServer: a listener plus a multiplexer whose idle connections take the
// sockets accepted on its plain and TLS ports (SMTP server, HTTP server, admin endpoint).
//
// Interface:
//   CMultiplexedServer(name, protocolName, connectionCount, port)  the multiplexer named
//       name and marked as a server, both names kept by the listener;
//   CMultiplexedServer(name, connectionCount, port)  the archive index service's form:
//       only the multiplexer is named, the listener keeps no names;
//   OnConnectionRefused(peerAddress)  a peer the access list refused (empty by default);
//   AdmitsPeer(peerAddress)  whether a peer the access list let in is taken (else it is
//       turned away and closed at once); GetWaitingPeerCountOf(peerAddress);
//   IsListenerReadable(set), IsAnyConnectionActive(), WaitForActivity(ms);
//   GetMaxCommandLineLength()   what its connections read at most as one command line.
//   for servers with their own accept step (protected): AcceptNext(set, &peer, &refused)
//       the next peer of the plain, else the TLS port; LogsTrafficOf(peer);
//       AddListeningHandles(set), IsPoolFull(), IsPeerWaiting() for servers that make
//       room or turn peers away when every connection is busy;
//   MakeRoomForWaitingPeer() -> RoomForPeer, ConnectionToMakeRoom() (below);
//   GetWaitingPeerCount() the peers of the waiting room (below);
//   IsTrustedPeer(address) the program's own peers (none by default), NetworkOf(address),
//   TurnAwayPeer(socket, peer) a server's answer to a peer the waiting room closes.
// Multiplexer side: CanActivate (a listening socket is readable), Disable (stops
// listening; the enabled flag stays), OnConnectionError (default: the machine reset and
// 1, close), AddSockets (also the listening sockets while a connection object is free),
// ActivateConnection (accept), and the "port" elements of the status XML.
//
// A server whose connection objects are all busy leaves its listening sockets out of the
// wait, so new peers wait in the listen backlog until one is free. A server that keeps a
// waiting room (holdsWaitingPeers) accepts them instead, up to twice its connections,
// and leaves them unread until a connection is free; it keeps accepting when the room is
// full, so that a newcomer never waits in the backlog behind a crowd.
//
// Shares. Every peer has two sources: its address and its network (PeerNetworkOf: its
// /24, the loopback range, or the listed range it is in); a session whose client logged
// in counts for its account instead, at both levels, wherever its connections come
// from. The program's own peers (IsTrustedPeer: an address the server trusts, which a
// peer cannot forge) are no source: they are never counted, never held to a share and
// always find a place. The share of a source is the pool divided among the sources
// holding connections and the one waiting; it binds whatever a session's pace:
//   - at admission, on a server that caps strangers (capsStrangers), an address never
//     holds more than kStrangerShareDivisor-th of the pool even when nobody waits: its
//     next peer waits in the room until one of its own connections ends (never refused
//     for a connection about to end); while it waits, the address's session idle
//     longest past its give-way time makes room for it;
//   - a freed connection serves the room's peer whose network, then address, holds the
//     fewest connections, the one that waited longest of those; as many next peers of an
//     address as its sessions were cut for their pace within kReconnectSeconds come after
//     every other, and not before kHoldOffSeconds after that cut;
//   - a full room takes a newcomer in place of the peer that waited longest of the
//     network, else address, holding the most of the room, when that holds more than the
//     newcomer's would; else the newcomer is turned away (TurnAwayPeer), as is the peer
//     it replaces (an office behind one address keeps its place beside a crowd of silent
//     peers);
//   - while a peer waits, a network, else an address or account, holding more than its
//     share gives way for it (rule 3 below).
// A peer that waited longer than the connections' time-out is turned away.
//
// Making room (servers whose connections are CServerConnection sessions call it from
// their AddSockets): with every connection busy and a peer waiting, the session that
// gives way is, in this order,
//   1. the one idle longest for its client (IsIdleForClient), once idle for its
//      GetIdleGiveWaySeconds: a client that says nothing keeps nobody out;
//   2. else the one furthest behind the time-out's pace (64 KB per time-out) after
//      kPaceGiveWaySeconds, in what it sends (a request, a command line, a message) or
//      in reading what it is sent (a response, once it filled the socket), or stalled:
//      a transfer that moved nothing for kStallSeconds since its last byte. Every pace
//      is judged over the last CRecentBytes::kSeconds, so a burst buys no stall;
//   3. else, for a waiting peer whose network (address) holds less than its share, the
//      newest session of the network (address, or account) holding the most, when that
//      is more than its share, whatever its pace;
//   4. else, on a server that judges the normal pace (judgesTransferPace), one below it
//      (client_pace.h); where the slot is judged (judgesSlotPace), an idle one by its
//      time in the slot once its pause is longer than kShortPauseSeconds: first one not
//      of a logged-in client (an account holding more than its share gave way by rule 3
//      already) and of those a cut session's reconnect, then one that
//      shows no steady progress, then the one that moved least over the recent window,
//      the one idle longest, then the newest, the steady transfer accepted first last of
//      all. A steady transfer gives way here only while most of the pool is below the
//      normal pace: tricklers from many networks make room, a slow link's upload beside
//      quick sessions does not.
// A session busy with the server's own work (a response the server is still making, a
// message being stored) never gives way, nor does an idle one before its give-way
// time (rule 1) unless its source is over its share (rule 3). One session gives way per
// pass; while one is still closing, none more.
//
// Security: a peer the listening socket's access list refuses is closed before any
// connection object is touched; peers named in the "logips" list get a traffic log.
#ifndef SHARED_NET_MULTIPLEXER_MULTIPLEXED_SERVER_H
#define SHARED_NET_MULTIPLEXER_MULTIPLEXED_SERVER_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/net/multiplexer/multiplexer.h"
#include "shared/net/multiplexer/multiplexer_listener.h"
#include "shared/net/multiplexer/recent_bytes.h"
#include "shared/net/multiplexer/server_connection.h"

class CSocketSet;

class CMultiplexedServer : public CMultiplexerListener, public CMultiplexer {
 public:
  static constexpr int32_t kMaxCommandLineLength = 1048576;
  // A transfer is held to the pace for room after this many seconds of it.
  static constexpr TimeValue kPaceGiveWaySeconds = 2;
  // A pause shorter than this between two steps of a session is a person's or a phone's,
  // never a reason to make room (rule 3 of Making room).
  static constexpr TimeValue kShortPauseSeconds = 5;
  // A transfer that moved nothing for this long is stalled (rule 2 of Making room): as
  // long as the recent window its pace is judged over, longer than the pauses of a client
  // that limits its rate by writing a buffer at a time (64 KB at 6 KB a second).
  static constexpr TimeValue kStallSeconds = CRecentBytes::kSeconds;
  // Of the pool, an address outside the program's own holds at most this part on a
  // server that caps strangers.
  static constexpr int32_t kStrangerShareDivisor = 4;
  // Servers with a waiting room: how long a peer of an address cut for its pace waits
  // behind the others, and how long such an address's sessions make room first.
  static constexpr TimeValue kHoldOffSeconds = 10;
  static constexpr TimeValue kReconnectSeconds = 120;

  enum class RoomForPeer : int32_t {
    kNotNeeded,  // a connection is free, or nobody waits
    kMade,       // a session gave way, or one is closing already
    kNone        // every session keeps its connection
  };

  CMultiplexedServer(const char* name, const char* protocolName, int32_t connectionCount,
                     int32_t port);
  CMultiplexedServer(const char* name, int32_t connectionCount, int32_t port);
  ~CMultiplexedServer() override;

  // --- Listener side ------------------------------------------------------------------
  virtual void OnConnectionRefused(const char* peerAddress) { (void)peerAddress; }
  // Whether a peer the access list let in is taken (true by default); a peer not taken
  // is turned away (TurnAwayPeer) and closed at once.
  virtual bool AdmitsPeer(const char* peerAddress) {
    (void)peerAddress;
    return true;
  }
  // The program's own peers: never held to a share, always given a place (none by
  // default). Judged on the address alone, which a peer cannot choose.
  virtual bool IsTrustedPeer(const char* peerAddress) const {
    (void)peerAddress;
    return false;
  }
  // The network that shares the pool with the address (see Shares above).
  virtual std::string NetworkOf(const char* peerAddress) const;
  // A peer the waiting room turns away (see Shares above), told so by a server that
  // answers one before it is closed (none by default).
  virtual void TurnAwayPeer(CServerSocket& socket, const CStr& peer) {
    (void)socket;
    (void)peer;
  }
  // 1 when the plain or the TLS listening handle is ready in the set.
  virtual int32_t IsListenerReadable(CSocketSet* set);
  // 1 at once when a connection is busy; else the result of a wait of up to ms over the
  // server's own sockets (used while the service is paused).
  virtual int32_t WaitForActivity(int32_t ms);

  int32_t IsAnyConnectionActive() const;
  int32_t GetMaxCommandLineLength() const { return maxCommandLineLength; }
  int32_t GetWaitingPeerCount() const { return static_cast<int32_t>(waitingPeers.size()); }
  // The peers of the waiting room from this address.
  int32_t GetWaitingPeerCountOf(const char* peerAddress) const;

  // --- Multiplexer side ---------------------------------------------------------------
  // A listening socket is readable, or a peer of the waiting room may be served.
  int32_t CanActivate(CSocketSet* set) override;
  // Stops listening and closes the waiting room's peers.
  void Disable() override;
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                            const char* text) override;
  void AddSockets(CSocketSet& set) override;
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) override;

 protected:
  void AppendListenerStatusXml(int32_t paused, int32_t stopped, CStr& out) override;
  // Accepts the next peer waiting on the plain port, else on the TLS port (a TLS socket
  // then); a refused peer is reported and closed, and sets *refused when refused is not
  // null. Null when no peer was accepted. With a waiting room, the peer of the room that
  // waited longest comes first, and a peer held off goes into the room instead.
  // *reconnect (may be null): the peer is the reconnect of a session cut for its pace.
  std::unique_ptr<CServerSocket> AcceptNext(CSocketSet* set, CStr& peer, bool* refused,
                                            bool* reconnect = nullptr);
  // With every connection busy and a peer waiting, one session gives way (see Making
  // room above).
  RoomForPeer MakeRoomForWaitingPeer();
  // With connections free, for a waiting peer whose address holds its cap: the idle
  // session of that address that waited longest past its give-way time gives way.
  RoomForPeer MakeRoomWithinCap();
  // The session that would give way (with its reason), else null; the pool is full.
  CServerConnection* ConnectionToMakeRoom(CServerConnection::GiveWayReason* reason);
  // How a session stands against the paces of making room: seconds behind the
  // time-out's pace or stalled (above 0: behind), and where the normal pace is judged,
  // whether it is below it, shows steady progress and the bytes its transfer moved
  // lately.
  struct SRoomPace {
    int64_t behind = std::numeric_limits<int64_t>::min();
    bool slow = false;
    bool steady = false;
    int64_t moved = 0;  // of its transfer, over the recent window
    // Since when it has been idle (the largest value for a transfer: none idle).
    TimeValue idleSince = std::numeric_limits<TimeValue>::max();
    bool loggedIn = false;    // a logged-in client's, on a server with a waiting room
    bool reconnects = false;  // a cut session's reconnect (same)
  };
  // idle: it waits for its client's next request or command, since idleSince.
  SRoomPace JudgePace(CServerConnection& session, bool idle, TimeValue idleSince) const;
  // The session of rule 4 (Making room) among those below the normal pace, else null.
  CServerConnection* BelowNormalPaceToGiveWay(const std::vector<std::pair<CServerConnection*, SRoomPace>>& slow) const;
  // Whether the peer's traffic is to be logged (exact text in the "logips" list).
  bool LogsTrafficOf(const CStr& peer) const;
  // The listening handles (plain, TLS) that listen, for reading.
  void AddListeningHandles(CSocketSet& set);
  // Every connection object is busy.
  bool IsPoolFull() const;
  // A peer of the waiting room may be served now (one not held off waits).
  bool IsWaitingPeerReady() { return NextWaitingPeer() >= 0; }
  // A peer waits on a listening port now (a look without waiting); for a full pool, whose
  // listening sockets the loop's wait leaves out. With a waiting room: a peer of the room
  // that is not held off nor at its cap, once the room took those of the listening ports.
  bool IsPeerWaiting();

  int32_t maxCommandLineLength = kMaxCommandLineLength;
  int64_t acceptedSessions = 0;  // sessions accepted so far: each one's arrival
  // Whether making room also holds the transfers of sessions (a request, a message) to
  // the normal pace (see Making room), and whether it also holds an idle session to the
  // normal pace over its time in the slot. A server that judges the slot judges the
  // transfers too. The slot stays unjudged on servers whose clients rest between requests
  // on a kept connection (HTTP keep-alive), where a slot's average says nothing of a
  // client; a request body sent far below the pace of any link still makes room there.
  bool judgesTransferPace = false;
  bool judgesSlotPace = false;
  bool JudgesTransferPace() const { return judgesTransferPace || judgesSlotPace; }
  // Whether the server keeps a waiting room (see above); for servers whose clients wait
  // for a connection rather than being turned away.
  bool holdsWaitingPeers = false;
  // Whether an address outside the program's own holds at most kStrangerShareDivisor-th
  // of the pool (see Shares above).
  bool capsStrangers = false;

 private:
  struct SWaitingPeer {
    std::unique_ptr<CServerSocket> socket;
    CStr peer;
    TimeValue since = 0;
    bool reconnect = false;  // a cut session's reconnect
    TimeValue heldUntil = 0;  // not served before (a reconnect)
  };
  // Connections held per source by sessions that are no own peer's (see Shares above).
  struct SHoldings {
    std::map<std::string, int32_t> addresses;
    std::map<std::string, int32_t> networks;
  };
  // A source level of Shares: by network or by address.
  enum class Level : int32_t { kNetwork, kAddress };
  // Sessions of an address cut for their pace whose reconnects are still to come.
  struct SCuts {
    int32_t pending = 0;
    TimeValue at = 0;  // the last cut
  };
  // The most peers the room takes off the listen backlog in one pass.
  static constexpr int32_t kMaxAdmitsPerPass = 256;
  // The most peers the room holds: twice the pool, so that peers of as many addresses as
  // connections fill it no more than one address's crowd does; past it, a newcomer takes
  // another's place or is closed (TakeIntoRoom).
  int32_t RoomLimit() const { return 2 * connectionCount; }
  // With a full pool, moves the peers of the listening sockets into the waiting room
  // (up to kMaxAdmitsPerPass); drops those that waited longer than the time-out.
  void AdmitWaitingPeers();
  // Puts a peer into the room, in place of another when it is full (see Shares above), or
  // closes it.
  void TakeIntoRoom(SWaitingPeer waiting);
  // The index of the room's peer of the source holding the most of the room, that waited
  // longest, when that source holds more than the newcomer's would; else -1.
  int32_t RoomPeerToMakePlaceFor(const CStr& newcomer) const;
  // The most an address of a stranger holds on a server that caps strangers.
  int32_t StrangerCap() const { return std::max<int32_t>(1, connectionCount / kStrangerShareDivisor); }
  // Whether the peer's address holds its cap already (never for an own peer), by the
  // holdings given or counted now.
  bool IsAtStrangerCap(const CStr& peer, const SHoldings& held) const;
  bool IsAtStrangerCap(const CStr& peer) const;
  // The key of the peer at the level.
  std::string SourceOf(const char* peer, Level level) const;
  // A peer just accepted: whether it is a cut session's reconnect (one pending cut of its
  // address taken), and until when it is then held off.
  bool TakeReconnect(const CStr& peer, TimeValue* heldUntil);
  // The index of the room's peer to serve next (see the head comment), or -1.
  int32_t NextWaitingPeer();
  // The sessions that hold a connection.
  std::vector<CServerConnection*> ActiveSessions() const;
  // Of the sessions, the one idle longest for its client once past its give-way time
  // (rule 1 of Making room), else null.
  static CServerConnection* IdlestPastGiveWay(const std::vector<CServerConnection*>& sessions);
  // Connections held per source, own peers' sessions left out.
  SHoldings Holdings() const;
  // The source a session counts for at the level: a logged-in client's account, wherever
  // its sessions come from, else its address or network.
  std::string SourceOf(const CServerConnection& session, Level level) const;
  // Rule 3 of Making room: the newest session of a source over its share that a waiting
  // peer of a source under it calls for, else null.
  CServerConnection* OverShareToGiveWay(const std::vector<CServerConnection*>& sessions);
  // Remembers the cut of a session for its pace (on a server with a room).
  void NoteCutForPace(const char* peer);

  // Accepts on one listening socket; a refused peer is reported. Null when none came.
  std::unique_ptr<CServerSocket> AcceptOn(CServerSocket& listening, CSocketSet* set, CStr& peer,
                                          bool* refused);
  // The next peer of a listening socket, plain first.
  std::unique_ptr<CServerSocket> AcceptFromListeners(CSocketSet* set, CStr& peer, bool* refused);

  std::deque<SWaitingPeer> waitingPeers;  // in the order they came
  std::map<std::string, SCuts> cuts;      // by address, within kReconnectSeconds
};

#endif  // SHARED_NET_MULTIPLEXER_MULTIPLEXED_SERVER_H
