// CMultiplexer: a pool of connection objects of one protocol, driven on the main loop's
// thread: it keeps the pool at its configured size, shares the bandwidth limits among
// the busy connections, puts their sockets into the loop's socket set and, after the
// wait, drives each ready connection: exceptions, sends, receives, then a step of the
// connection's state machine. Servers and clients of the system derive from it.
//
// Steps: a connection is stepped before the wait when it waits for no socket, and after
// its I/O. A step that moves to another state without leaving anything to send or receive
// is followed by the next state's step at once (at most kStepsPerTurn in a row), and the
// sockets a step before the wait asked for are watched in that same wait; so a session
// never waits out the loop's idle time-out between two states, and a connection that
// waits (stays in its state) is stepped once per pass, as before.
//
// Interface: virtual (in this order) the destructor, CanActivate, Disable, Enable,
// OnConnectionError, AddSockets, KickConnections, CreateConnection, ActivateConnection;
// non-virtual Poll, ProcessSockets, AdjustConnectionPool, SetRateLimits,
// SetConnectionCount, ApplyRateLimits, GetBufferBytes, GetStatusXml; and for servers
// the hook AppendListenerStatusXml with the helper AppendPortStatusXml.
//
// One main-loop pass: the loop clears its set, calls AddSockets of every enabled
// multiplexer, waits once (CSocketSet::Select) and calls Poll of each. Poll returns 1
// when some connection moved bytes, a ready socket moved its session to another state
// (a connect that completed), or a connection was taken on, which tells the loop not to
// wait (nor back off) on its next pass.
//
// Rates: the totals are in units of 1024 bit/s. Every AddSockets gives each busy
// connection (total / number busy in the previous cycle) << 10 bit/s, so one busy
// connection gets the whole total and ten share it. A share never falls below one unit:
// a total smaller than the number of busy connections would otherwise give every one of
// them nothing, and as throttling refreshes their activity they would hang for ever.
//
// Failures after the wait go to OnConnectionError with a code and the Winsock text of
// the error: a socket error seen as an exception (a failed connect, a reset) comes with
// code 0, a failed send or receive with its result; WSAECONNABORTED becomes -8 and
// WSAECONNREFUSED -3. A TLS session closed by the peer (-6) is closed first. A close
// that still waits for the TLS closing exchange is retried on every event, and is no
// failure.
//
// Invariants: connections holds owned objects (never null slots); a connection is busy
// while its machine runs; the pool shrinks only by idle objects.
//
// Destruction: a connection calls back into its owner's members and bases (a SASL
// authenticator, a log, lists), which a derived destructor has destroyed by the time
// this base's destructor runs. So every owner whose connections reach more than this
// base calls DeleteConnections first in its own destructor; this base's destructor only
// deletes what is left. While a cycle runs
// (Poll, AddSockets, ProcessSockets) no connection object is deleted: a pool adjustment
// asked for from inside the cycle (a handler that reconfigures its owner) removes
// objects only when the cycle has ended, so the cycle never touches a freed connection.
#ifndef SHARED_NET_MULTIPLEXER_MULTIPLEXER_H
#define SHARED_NET_MULTIPLEXER_MULTIPLEXER_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/multiplexer_connection.h"

class CSocketSet;
class CSZList;

class CMultiplexer {
 public:
  static constexpr int32_t kDefaultSendLimit = 128;        // x 1024 bit/s
  static constexpr int32_t kDefaultReceiveLimit = 102400;  // x 1024 bit/s
  static constexpr int32_t kDefaultConnectionTimeout = 60;  // seconds
  // The most state steps one connection takes in one turn (see StepConnection).
  static constexpr int32_t kStepsPerTurn = 8;

  CMultiplexer(const char* name, int32_t connectionCount);
  virtual ~CMultiplexer();
  CMultiplexer(const CMultiplexer&) = delete;
  CMultiplexer& operator=(const CMultiplexer&) = delete;

  // May an idle connection be given work now.
  virtual int32_t CanActivate(CSocketSet* set);
  virtual void Disable() { enabled = 0; }
  virtual void Enable() { enabled = 1; }
  // A connection failed; nonzero when it is to be closed.
  virtual int32_t OnConnectionError(CMultiplexerConnection* connection, int32_t code,
                                    const char* text) = 0;
  // Shares the bandwidth among the busy connections and adds their sockets to set.
  virtual void AddSockets(CSocketSet& set);
  // Disconnects every busy connection whose id is in ids (ASCII case-insensitive);
  // answers how many.
  virtual int32_t KickConnections(const CSZList& ids);
  virtual std::unique_ptr<CMultiplexerConnection> CreateConnection() = 0;
  // Gives an idle connection work (an accepted socket, the next job); nonzero when it did.
  virtual int32_t ActivateConnection(CMultiplexerConnection* connection, CSocketSet* set) = 0;

  // One cycle after the wait. Without a set (a multiplexer polled on its own) a private
  // set is filled and checked without waiting. Answers 1 when some connection did I/O
  // or was activated.
  int32_t Poll(CSocketSet* set);
  // Drives the busy connections after the wait; 1 when any of them did I/O.
  int32_t ProcessSockets(CSocketSet& set);
  void AdjustConnectionPool();
  void SetRateLimits(int32_t receive, int32_t send);
  void SetConnectionCount(int32_t count) { connectionCount = count; }
  // Gives the connection its limits in bit/s.
  void ApplyRateLimits(CMultiplexerConnection* connection, int32_t receive, int32_t send);
  int64_t GetBufferBytes();
  // Appends the status XML of this multiplexer (see the .cpp for the elements).
  void GetStatusXml(int32_t paused, int32_t stopped, CStr& out, int32_t withWrapper);

  // The XML element of one listening port, as servers write it: port 0 is "disabled".
  static void AppendPortStatusXml(CStr& out, const char* type, int32_t port,
                                  const char* host, int32_t listening, int32_t paused,
                                  int32_t stopped);

  const CStr& GetName() const { return name; }
  int32_t GetConnectionCount() const { return connectionCount; }
  int32_t GetObjectCount() const { return connections.count; }
  CMultiplexerConnection* GetConnection(int32_t index) const {
    return index >= 0 && index < connections.count ? connections.items[index] : nullptr;
  }
  int32_t GetActiveCount() const { return activeCount; }
  int32_t IsServer() const { return isServer; }
  int32_t IsEnabled() const { return enabled; }
  int32_t GetTotalSendLimit() const { return totalSendLimit; }
  int32_t GetTotalReceiveLimit() const { return totalReceiveLimit; }
  void SetConnectionTimeout(int32_t seconds) { connectionTimeout = seconds; }
  int32_t GetConnectionTimeout() const { return connectionTimeout; }
  // The archive index service writes its "connect" elements without "ssl".
  void SetStatusShowsSsl(int32_t on) { statusShowsSsl = on; }

 protected:
  // Deletes every connection object, busy or idle (an open session is dropped as it
  // stands); the pool is empty afterwards. Never from inside a cycle.
  void DeleteConnections();

  // Servers write their two "port" elements here (AppendPortStatusXml); others nothing.
  virtual void AppendListenerStatusXml(int32_t paused, int32_t stopped, CStr& out);

  // A rate share in bit/s: (total / divisor) << 10, at least one unit, at most INT32_MAX.
  static int32_t RateShare(int32_t total, int32_t divisor);

  CStr name;
  int32_t connectionCount = 0;
  int32_t isServer = 0;
  int32_t enabled = 1;
  CExtendibleList<CMultiplexerConnection> connections;
  int32_t totalSendLimit = kDefaultSendLimit;
  int32_t totalReceiveLimit = kDefaultReceiveLimit;
  int32_t connectionTimeout = kDefaultConnectionTimeout;
  int32_t activeCount = 0;
  int32_t statusShowsSsl = 1;

 private:
  // Marks a cycle as running; the outermost one runs a deferred pool adjustment at its end.
  class CycleScope {
   public:
    explicit CycleScope(CMultiplexer& owner);
    ~CycleScope();
    CycleScope(const CycleScope&) = delete;
    CycleScope& operator=(const CycleScope&) = delete;

   private:
    CMultiplexer& multiplexer;
  };

  // Adds the connection's socket for what it waits for (a send, a receive); true when it
  // waits for something (or its pending close ended the session), so it is not stepped.
  bool WatchConnection(CMultiplexerConnection* connection, CSocketSet& set);
  // Steps the machine, and the next state at once while a step moves on without leaving
  // anything to send or receive, at most kStepsPerTurn steps; true when it moved.
  bool StepConnection(CMultiplexerConnection* connection);
  void AddConnectionSockets(CMultiplexerConnection* connection, CSocketSet& set,
                            int32_t divisor);
  void ProcessConnection(CMultiplexerConnection* connection, CSocketSet& set, int32_t* didIo);
  void AppendConnectionStatusXml(CMultiplexerConnection* connection, CStr& out);

  int32_t cycleDepth = 0;
  bool adjustmentPending = false;
};

#endif  // SHARED_NET_MULTIPLEXER_MULTIPLEXER_H
