// A connection of an archive index service port (see archive_port_connection.h).
#include "archiveindex/servers/archive_port_connection.h"

#include "archiveindex/servers/archive_port_server.h"

CArchivePortConnection::CArchivePortConnection(CArchivePortServer* server) : CHTTPServerConnection(server), port(server) {}

bool CArchivePortConnection::IsKeyed() { return IsActive() && port->IsKeyedRequest(GetRequest()); }

void CArchivePortConnection::GiveWay(GiveWayReason reason) {
  if (reason == GiveWayReason::kOverShare && IsKeyed()) return;
  CHTTPServerConnection::GiveWay(reason);
}
