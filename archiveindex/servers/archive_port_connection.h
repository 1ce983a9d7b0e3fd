// CArchivePortConnection: one pooled connection of an archive index service port. It is
// the HTTP server's connection, except that a connection of the mail server (one that
// carried the archive client key's request) never gives way for its address's share of
// the pool: the mail server sends every search of its users from one address, and a
// search it sent waits its turn or is answered, never cut. It still gives way as any
// other when idle or behind the pace. Nor does one whose client is still to name
// itself (the port's IsNaming) give way as idle: it has sent nothing yet and may be the
// mail server's, which names itself only in its request.
//
// Interface: CArchivePortConnection(server); GiveWay(reason);
// IsMailServers(): a request of this session (the socket accepted last) carried the key,
// the one under way or an earlier one on the connection kept open: the mail server's
// connection, for as long as it stays open;
// IsSilent(&since): accepted or kept open, and no byte of a request has come since
// *since;
// LastMoved(): when the client last sent a byte or read one of its response, or the
// connection was accepted, whichever came last (whole seconds of the machine's clock);
// HasBytesWaiting(): its client sent bytes (or closed) that the connection has not read
// yet (a look at the socket, without waiting);
// IsServiceAtWork(): the port still makes the answer of its request (a search);
// NoteSeen(pass, nowMs): a pass of the port saw the session (the first call for a
// session keeps the pass and the time); IsUnspoken(pass, nowMs, graceMs): no byte of the
// session read yet, and it was first seen in this pass, or less than graceMs ago.
#ifndef ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_CONNECTION_H
#define ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_CONNECTION_H

#include <cstdint>

#include "shared/web/http/http_server_connection.h"

class CArchivePortServer;

class CArchivePortConnection : public CHTTPServerConnection {
 public:
  explicit CArchivePortConnection(CArchivePortServer* server);

  void GiveWay(GiveWayReason reason) override;
  bool IsMailServers();
  bool IsSilent(TimeValue* since) const { return IsIdleBetweenRequests(since); }
  TimeValue LastMoved();
  bool HasBytesWaiting();
  bool IsServiceAtWork() const;
  void NoteSeen(int64_t pass, uint64_t nowMs);
  bool IsUnspoken(int64_t pass, uint64_t nowMs, uint64_t graceMs) const;
  bool IsIdleForClient(TimeValue* since) const override;

 private:
  CArchivePortServer* port;  // not owned; owns this connection
  // The arrival (GetArrival) of the session found keyed, 0 for none: a new socket's
  // session has another arrival, so the mark never outlives the connection.
  int64_t keyedArrival = 0;
  // The arrival of the session a pass of the port saw, and which pass first saw it when.
  int64_t seenArrival = 0;
  int64_t seenPass = 0;
  uint64_t seenMs = 0;
};

#endif  // ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_CONNECTION_H
