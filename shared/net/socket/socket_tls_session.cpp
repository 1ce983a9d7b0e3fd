// The process-wide maker of TLS sessions for sockets.
#include "shared/net/socket/socket_tls_session.h"

#include <atomic>

namespace {

// Installed on the main thread at start-up, read by whichever thread starts a session.
std::atomic<TLSSessionFactory> installedFactory{nullptr};

}  // namespace

void SetTLSSessionFactory(TLSSessionFactory factory) { installedFactory.store(factory); }

std::unique_ptr<CSocketTLSSession> MakeTLSSession(int isClient) {
  TLSSessionFactory factory = installedFactory.load();
  if (factory == nullptr) return nullptr;
  return factory(isClient);
}
