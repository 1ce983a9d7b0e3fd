// CTLSProvider: the process's TLS provider, created by the network start-up (in place of
// the loaded Schannel library and its function table). It holds the settings every
// outbound connection shares: TLS 1.2 and 1.3 and the trust anchors against which
// servers' certificates are verified.
//
// Interface:
//   Load()              0, or -3 when the TLS library cannot be used;
//   IsLoaded()          whether Load succeeded;
//   SetTrustAnchors(caFile, caFolder)  outbound verification trusts the certificates of
//                       this PEM file and/or hashed folder instead of /etc/ssl/certs
//                       (both null or empty: the default again); 0 or -3. Sessions
//                       started before keep the anchors they began with;
//   GetTrustAnchors(&caFile, &caFolder)  the file and folder last set (empty: the
//                       default), for transports that verify outside this layer;
//   NewClientEngine(hostName, verifyPeer)  the engine of one outbound connection, or
//                       null when the provider is not loaded;
//   GetTLSProvider()    the process's provider, or null outside the network start-up
//                       and shutdown (tls_layer.h creates and deletes it).
//
// Concurrency: any thread may start client engines; the settings are swapped under a
// lock, and every engine holds its own reference to the settings it started with.
#ifndef SHARED_NET_TLS_TLS_PROVIDER_H
#define SHARED_NET_TLS_TLS_PROVIDER_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/threads/critical_section.h"
#include "shared/platform/tls_engine.h"

inline constexpr int32_t kTLSProviderUnavailable = -3;

class CTLSProvider {
 public:
  CTLSProvider() = default;
  virtual ~CTLSProvider() = default;
  CTLSProvider(const CTLSProvider&) = delete;
  CTLSProvider& operator=(const CTLSProvider&) = delete;

  int32_t Load();
  int32_t IsLoaded() const;
  int32_t SetTrustAnchors(const char* caFile, const char* caFolder);
  std::unique_ptr<TlsEngine> NewClientEngine(const char* hostName, bool verifyPeer);
  void GetTrustAnchors(std::string* caFile, std::string* caFolder) const;

 private:
  mutable CCriticalSection lock;
  std::unique_ptr<TlsContext> clientContext;  // under lock
  std::string anchorFile;                     // under lock
  std::string anchorFolder;                   // under lock
};

CTLSProvider* GetTLSProvider();
// The start-up's side (tls_layer.cpp): installs or removes the process's provider.
void SetTLSProvider(std::unique_ptr<CTLSProvider> provider);

#endif  // SHARED_NET_TLS_TLS_PROVIDER_H
