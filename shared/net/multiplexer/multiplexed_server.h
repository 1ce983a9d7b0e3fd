// CMultiplexedServer: a listener plus a multiplexer whose idle connections take the
// sockets accepted on its plain and TLS ports (SMTP server, HTTP server, admin endpoint).
//
// Interface:
//   CMultiplexedServer(name, protocolName, connectionCount, port)  the multiplexer named
//       name and marked as a server, both names kept by the listener;
//   CMultiplexedServer(name, connectionCount, port)  the archive index service's form:
//       only the multiplexer is named, the listener keeps no names;
//   OnConnectionRefused(peerAddress)  a peer the access list refused (empty by default);
//   IsListenerReadable(set), IsAnyConnectionActive(), WaitForActivity(ms);
//   GetMaxCommandLineLength()   what its connections read at most as one command line.
//   for servers with their own accept step (protected): AcceptNext(set, &peer, &refused)
//       the next peer of the plain, else the TLS port; LogsTrafficOf(peer);
//       AddListeningHandles(set), IsPoolFull(), IsPeerWaiting() for servers that make
//       room or turn peers away when every connection is busy;
//   MakeRoomForWaitingPeer() -> RoomForPeer, ConnectionToMakeRoom() (below).
// Multiplexer side: CanActivate (a listening socket is readable), Disable (stops
// listening; the enabled flag stays), OnConnectionError (default: the machine reset and
// 1, close), AddSockets (also the listening sockets while a connection object is free),
// ActivateConnection (accept), and the "port" elements of the status XML.
//
// A server whose connection objects are all busy leaves its listening sockets out of the
// wait, so new peers wait in the listen backlog until one is free.
//
// Making room (servers whose connections are CServerConnection sessions call it from
// their AddSockets): with every connection busy and a peer waiting, the session that
// gives way is, in this order,
//   1. the one idle longest for its client (IsIdleForClient), once idle for its
//      GetIdleGiveWaySeconds: a client that says nothing keeps nobody out;
//   2. else the one furthest behind the time-out's pace (64 KB per time-out) after
//      kPaceGiveWaySeconds, in what it sends (a request, a command line, a message) or
//      in reading what it is sent (a response, once it filled the socket): a client
//      that trickles or does not read keeps nobody out, from however many addresses;
//   3. else, on a server that judges the normal pace (judgesTransferPace), one below it
//      (client_pace.h), each judged by its own transfer's pace (an idle one by its time
//      in the slot): first one of an address holding more than its share, then one
//      that shows no steady progress (idle, or nothing received lately), then the one
//      that has moved least of its own transfer, then the newest, the steady transfer
//      accepted first last of all: a client that reconnects after each cut never
//      overtakes a transfer that stayed, however much faster it sends, and slower
//      sessions make room for a steadier one that came after them. A steady transfer
//      that keeps the time-out's pace gives way only while most of the pool is below
//      the normal pace: beside quick sessions that free their connections soon, a slow
//      link's upload is never cut, however long it lasts, while tricklers from many
//      addresses still make room;
//   4. else, when the address holding the most connections holds more than its share
//      (the pool divided among the addresses holding connections and the one waiting),
//      that address's transfer or send begun first, leaving out, where the normal pace
//      is judged, every transfer that keeps it (KeepsNormalPace): one address never
//      holds the whole pool with requests, messages or responses under way while others
//      wait, nor loses a session that sends as a client on any link would.
// A session busy with the server's own work (a response the server is still making, a
// message being stored) never gives way, nor does an idle one before its give-way
// time. One session gives way per pass; while one is still closing, none more.
//
// Security: a peer the listening socket's access list refuses is closed before any
// connection object is touched; peers named in the "logips" list get a traffic log.
#ifndef SHARED_NET_MULTIPLEXER_MULTIPLEXED_SERVER_H
#define SHARED_NET_MULTIPLEXER_MULTIPLEXED_SERVER_H

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/net/multiplexer/multiplexer.h"
#include "shared/net/multiplexer/multiplexer_listener.h"
#include "shared/net/multiplexer/server_connection.h"

class CSocketSet;

class CMultiplexedServer : public CMultiplexerListener, public CMultiplexer {
 public:
  static constexpr int32_t kMaxCommandLineLength = 1048576;
  // A transfer is held to the pace for room after this many seconds of it.
  static constexpr TimeValue kPaceGiveWaySeconds = 2;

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
  // 1 when the plain or the TLS listening handle is ready in the set.
  virtual int32_t IsListenerReadable(CSocketSet* set);
  // 1 at once when a connection is busy; else the result of a wait of up to ms over the
  // server's own sockets (used while the service is paused).
  virtual int32_t WaitForActivity(int32_t ms);

  int32_t IsAnyConnectionActive() const;
  int32_t GetMaxCommandLineLength() const { return maxCommandLineLength; }

  // --- Multiplexer side ---------------------------------------------------------------
  int32_t CanActivate(CSocketSet* set) override;
  void Disable() override;
  int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                            const char* text) override;
  void AddSockets(CSocketSet& set) override;
  int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) override;

 protected:
  void AppendListenerStatusXml(int32_t paused, int32_t stopped, CStr& out) override;
  // Accepts the next peer waiting on the plain port, else on the TLS port (a TLS socket
  // then); a refused peer is reported and closed, and sets *refused when refused is not
  // null. Null when no peer was accepted.
  std::unique_ptr<CServerSocket> AcceptNext(CSocketSet* set, CStr& peer, bool* refused);
  // With every connection busy and a peer waiting, one session gives way (see Making
  // room above).
  RoomForPeer MakeRoomForWaitingPeer();
  // The session that would give way (with its reason), else null; the pool is full.
  CServerConnection* ConnectionToMakeRoom(CServerConnection::GiveWayReason* reason);
  // How a session stands against the paces of making room: seconds behind the
  // time-out's pace (above 0: behind), and where the normal pace is judged, whether it is
  // below it, shows steady progress and the bytes its transfer has moved.
  struct SRoomPace {
    int64_t behind = std::numeric_limits<int64_t>::min();
    bool slow = false;
    bool steady = false;
    int64_t moved = 0;
  };
  // idle: it waits for its client's next request or command.
  SRoomPace JudgePace(CServerConnection& session, bool idle) const;
  // The session of rule 3 (Making room) among those below the normal pace, else null;
  // greedy: the address over its share, or empty.
  CServerConnection* BelowNormalPaceToGiveWay(const std::vector<std::pair<CServerConnection*, SRoomPace>>& slow,
                                              const std::string& greedy) const;
  // The session of rule 4 of the address, else null.
  CServerConnection* LongestOfAddress(const std::string& address);
  // On a server that judges the normal pace: a transfer behind neither pace, past its
  // first kPaceGiveWaySeconds in the slot or with what the normal pace asks over them
  // received.
  bool KeepsNormalPace(CServerConnection& session) const;
  // Whether the peer's traffic is to be logged (exact text in the "logips" list).
  bool LogsTrafficOf(const CStr& peer) const;
  // The listening handles (plain, TLS) that listen, for reading.
  void AddListeningHandles(CSocketSet& set);
  // Every connection object is busy.
  bool IsPoolFull() const;
  // A peer waits on a listening port now (a look without waiting); for a full pool, whose
  // listening sockets the loop's wait leaves out.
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

 private:
  // Accepts on one listening socket; a refused peer is reported. Null when none came.
  std::unique_ptr<CServerSocket> AcceptOn(CServerSocket& listening, CSocketSet* set, CStr& peer,
                                          bool* refused);
};

#endif  // SHARED_NET_MULTIPLEXER_MULTIPLEXED_SERVER_H
