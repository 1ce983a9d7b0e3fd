// CMultiplexedClient: the defaults of a client multiplexer.
#include "shared/net/multiplexer/multiplexed_client.h"

// Hands name and pool size to CMultiplexer and supplies inert defaults: CreateConnection yields
// null and OnConnectionNotify ignores its arguments, until a subclass overrides them.
CMultiplexedClient::CMultiplexedClient(const char* name, int32_t connectionCount)
    : CMultiplexer(name, connectionCount) {}

CMultiplexedClient::~CMultiplexedClient() = default;

std::unique_ptr<CMultiplexerConnection> CMultiplexedClient::CreateConnection() { return nullptr; }

void CMultiplexedClient::OnConnectionNotify(CClientConnection* connection, int32_t code) {
  (void)connection;
  (void)code;
}
