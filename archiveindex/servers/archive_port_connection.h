// CArchivePortConnection: one pooled connection of an archive index service port. It is
// the HTTP server's connection, except that a connection carrying the archive client
// key's request (the mail server's search) never gives way for its address's share of
// the pool: the mail server sends every search of its users from one address, and a
// search it sent waits its turn or is answered, never cut. It still gives way as any
// other when idle or behind the pace.
//
// Interface: CArchivePortConnection(server); GiveWay(reason); IsKeyed();
// IsSilent(&since): accepted or kept open, and no byte of a request has come since
// *since.
#ifndef ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_CONNECTION_H
#define ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_CONNECTION_H

#include "shared/web/http/http_server_connection.h"

class CArchivePortServer;

class CArchivePortConnection : public CHTTPServerConnection {
 public:
  explicit CArchivePortConnection(CArchivePortServer* server);

  void GiveWay(GiveWayReason reason) override;
  // The request under way carries the archive client key.
  bool IsKeyed();
  bool IsSilent(TimeValue* since) const { return IsIdleBetweenRequests(since); }

 private:
  CArchivePortServer* port;  // not owned; owns this connection
};

#endif  // ARCHIVEINDEX_SERVERS_ARCHIVE_PORT_CONNECTION_H
