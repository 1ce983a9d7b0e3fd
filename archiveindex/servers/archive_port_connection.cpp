// A connection of an archive index service port (see archive_port_connection.h).
#include "archiveindex/servers/archive_port_connection.h"

#include <algorithm>

#include "archiveindex/servers/archive_port_server.h"
#include "shared/base/time/time_base.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/socket.h"

CArchivePortConnection::CArchivePortConnection(CArchivePortServer* server) : CHTTPServerConnection(server), port(server) {}

bool CArchivePortConnection::IsMailServers() {
  if (!IsActive() || GetArrival() == 0) return false;
  if (keyedArrival == GetArrival()) return true;
  if (!port->IsKeyedRequest(GetRequest())) return false;
  keyedArrival = GetArrival();
  return true;
}

TimeValue CArchivePortConnection::LastMoved() {
  TimeValue since = 0;
  if (IsSilent(&since)) return since;
  TimeValue moved = std::max(connectTime, lastReceiveTime);
  // A response its client reads moves with each read; one that fills the socket is
  // judged from when it did.
  if (IsWaitingForClientToRead()) moved = IsClientReadRunning() ? std::max(moved, GetClientReadStart()) : GetTime();
  return moved;
}

bool CArchivePortConnection::HasBytesWaiting() {
  if (GetSocket() == nullptr) return false;
  CSocketSet probe;
  probe.Add(GetSocket()->GetHandle(), 1);
  return probe.Select(0) > 0;
}

bool CArchivePortConnection::IsServiceAtWork() const { return IsSending() != 0 && !IsWaitingForClientToRead(); }

void CArchivePortConnection::NoteSeen(int64_t pass, uint64_t nowMs) {
  if (seenArrival == GetArrival()) return;
  seenArrival = GetArrival();
  seenPass = pass;
  seenMs = nowMs;
}

bool CArchivePortConnection::IsUnspoken(int64_t pass, uint64_t nowMs, uint64_t graceMs) const {
  if (!IsActive() || BytesReceived() > 0) return false;
  // A session no pass has seen yet was accepted after the last one.
  return seenArrival != GetArrival() || seenPass == pass || nowMs - seenMs < graceMs;
}

bool CArchivePortConnection::IsIdleForClient(TimeValue* since) const {
  return !port->IsNaming(*this, GetTimeMs()) && CHTTPServerConnection::IsIdleForClient(since);
}

void CArchivePortConnection::GiveWay(GiveWayReason reason) {
  if (reason == GiveWayReason::kOverShare && IsMailServers()) return;
  CHTTPServerConnection::GiveWay(reason);
}
