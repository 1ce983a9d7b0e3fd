// CTLSProvider: the outbound TLS settings shared by the process's client sessions.
#include "shared/net/tls/tls_provider.h"

#include <atomic>

#include "shared/base/threads/single_lock.h"

namespace {

// Installed and removed on the main thread while no worker runs; read by any thread.
std::unique_ptr<CTLSProvider> processProvider;
// A non-owning copy of the pointer that processProvider owns, so GetTLSProvider needs no lock.
std::atomic<CTLSProvider*> currentProvider{nullptr};

}  // namespace

// Loading builds the first client context with the default anchors; a repeated call would drop
// anchors set since.
int32_t CTLSProvider::Load() { return SetTrustAnchors(nullptr, nullptr); }

int32_t CTLSProvider::IsLoaded() const {
  CSingleLock scope(&lock, 1);
  return clientContext ? 1 : 0;
}

int32_t CTLSProvider::SetTrustAnchors(const char* caFile, const char* caFolder) {
  // Built before the lock is taken, so engine creation does not wait for it; on failure the
  // previous context and anchor names stay in force.
  std::unique_ptr<TlsContext> context = TlsContext::CreateClient(caFile, caFolder);
  if (!context) return kTLSProviderUnavailable;
  CSingleLock scope(&lock, 1);
  clientContext = std::move(context);
  anchorFile = caFile != nullptr ? caFile : "";
  anchorFolder = caFolder != nullptr ? caFolder : "";
  return 0;
}

void CTLSProvider::GetTrustAnchors(std::string* caFile, std::string* caFolder) const {
  CSingleLock scope(&lock, 1);
  if (caFile != nullptr) *caFile = anchorFile;
  if (caFolder != nullptr) *caFolder = anchorFolder;
}

std::unique_ptr<TlsEngine> CTLSProvider::NewClientEngine(const char* hostName, bool verifyPeer) {
  CSingleLock scope(&lock, 1);
  if (!clientContext) return nullptr;
  // Still under the lock, since SetTrustAnchors could otherwise destroy this context during the
  // call.
  return TlsEngine::CreateClient(*clientContext, hostName, verifyPeer);
}

CTLSProvider* GetTLSProvider() { return currentProvider.load(); }

void SetTLSProvider(std::unique_ptr<CTLSProvider> provider) {
  // Must precede the move, which empties provider and deletes the previous one; null clears both.
  currentProvider.store(provider.get());
  processProvider = std::move(provider);
}
