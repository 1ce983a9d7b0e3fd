// Starting and stopping the TLS layer with the network.
#include "shared/net/tls/tls_layer.h"

#include <atomic>

#include "shared/net/tls/tls_provider.h"

namespace {

std::atomic<TLSSessionVariant> sessionVariant{TLSSessionVariant::kMailServer};

}  // namespace

int32_t StartTLSLayer() {
  if (GetTLSProvider() == nullptr) {
    auto provider = std::make_unique<CTLSProvider>();
    // A provider that does not load leaves TLS unavailable; the start-up goes on.
    if (provider->Load() != 0) return kTLSProviderUnavailable;
    SetTLSProvider(std::move(provider));
  }
  SetTLSSessionFactory(&NewTLSSession);
  return 0;
}

void StopTLSLayer() {
  SetTLSSessionFactory(nullptr);
  SetTLSProvider(nullptr);
}

void SetTLSSessionVariant(TLSSessionVariant variant) { sessionVariant.store(variant); }

std::unique_ptr<CSocketTLSSession> NewTLSSession(int isClient) {
  return std::make_unique<CTLSSession>(isClient, sessionVariant.load());
}
