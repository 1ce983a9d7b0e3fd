// CTLSCredential: the certificate and private key an SSL listener presents to its
// clients, found by name in the local machine's certificate store (in place of an
// Schannel inbound credential handle).
//
// Interface:
//   Load(certificateName, &status, keyFile)  0; -2 for an empty name; -6 when the store
//       has no certificate of that name; -13 when it cannot serve as a credential, with
//       status = kTLSStatusNoCredentials (the store holds no private key for it) or
//       kTLSStatusInternalError. keyFile is not used: the key is the store's. A loaded
//       credential is replaced only by a successful Load;
//   IsLoaded(), GetCertificateName(), GetContext() (the server settings sessions use).
//
// Security: only certificates whose private key the store holds and that matches them
// are ever loaded; the key stays inside the TLS context.
#ifndef SHARED_NET_TLS_TLS_CREDENTIAL_H
#define SHARED_NET_TLS_TLS_CREDENTIAL_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/xstr.h"
#include "shared/platform/tls_engine.h"

inline constexpr int32_t kTLSCredentialNoName = -2;
inline constexpr int32_t kTLSCredentialNotFound = -6;
inline constexpr int32_t kTLSCredentialUnusable = -13;

// Status values of an unusable credential: the security provider's codes for the two
// cases, so that logs read as the administrator knows them.
inline constexpr uint32_t kTLSStatusNoCredentials = 0x8009030E;   // SEC_E_NO_CREDENTIALS
inline constexpr uint32_t kTLSStatusInternalError = 0x80090304;   // SEC_E_INTERNAL_ERROR

class CTLSCredential {
 public:
  CTLSCredential() = default;
  virtual ~CTLSCredential() = default;
  CTLSCredential(const CTLSCredential&) = delete;
  CTLSCredential& operator=(const CTLSCredential&) = delete;

  int32_t Load(const char* certificateName, uint32_t* status, const char* keyFile);
  int32_t IsLoaded() const { return context ? 1 : 0; }
  const char* GetCertificateName() const { return certificateName.GetTextOrEmpty(); }
  // Null until a Load succeeded.
  const TlsContext* GetContext() const { return context.get(); }

 private:
  CXStr certificateName;
  std::unique_ptr<TlsContext> context;
};

#endif  // SHARED_NET_TLS_TLS_CREDENTIAL_H
