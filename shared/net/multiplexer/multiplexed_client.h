// CMultiplexedClient: a multiplexer whose connections dial out (SMTP client, POP3/IMAP
// clients, HTTP client), with the default endpoint its subclass fills and hands to the
// connections it activates.
//
// Interface: CMultiplexedClient(name, connectionCount); CreateConnection (none by
// default: a subclass makes its protocol's connections); OnConnectionNotify(connection,
// code), told by CClientConnection::NotifyOwner when a session ends (empty by default);
// GetDefaultEndpoint(). OnConnectionError and ActivateConnection are the subclass's.
#ifndef SHARED_NET_MULTIPLEXER_MULTIPLEXED_CLIENT_H
#define SHARED_NET_MULTIPLEXER_MULTIPLEXED_CLIENT_H

#include <cstdint>
#include <memory>

#include "shared/net/multiplexer/connection_notify_target.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/net/multiplexer/multiplexer.h"

class CClientConnection;

class CMultiplexedClient : public CMultiplexer, public CConnectionNotifyTarget {
 public:
  CMultiplexedClient(const char* name, int32_t connectionCount);
  ~CMultiplexedClient() override;

  std::unique_ptr<CMultiplexerConnection> CreateConnection() override;
  void OnConnectionNotify(CClientConnection* connection, int32_t code) override;

  CHostPort& GetDefaultEndpoint() { return defaultEndpoint; }

 protected:
  CHostPort defaultEndpoint;
};

#endif  // SHARED_NET_MULTIPLEXER_MULTIPLEXED_CLIENT_H
