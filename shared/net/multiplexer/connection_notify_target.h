// CConnectionNotifyTarget: what a client multiplexer offers its connections to hear
// about a session's end (CClientConnection::NotifyOwner). A client multiplexer derives
// from it besides CMultiplexer; owners that do not are simply not told.
//
// Interface: OnConnectionNotify(connection, code).
#ifndef SHARED_NET_MULTIPLEXER_CONNECTION_NOTIFY_TARGET_H
#define SHARED_NET_MULTIPLEXER_CONNECTION_NOTIFY_TARGET_H

#include <cstdint>

class CClientConnection;

class CConnectionNotifyTarget {
 public:
  virtual ~CConnectionNotifyTarget() = default;
  virtual void OnConnectionNotify(CClientConnection* connection, int32_t code) = 0;
};

#endif  // SHARED_NET_MULTIPLEXER_CONNECTION_NOTIFY_TARGET_H
