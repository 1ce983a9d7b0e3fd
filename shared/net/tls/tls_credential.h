// CTLSCredential: the certificate and private key an SSL listener presents to its
// clients (in place of an Schannel inbound credential handle): a certificate of the local
// machine's certificate store, found by name, or a certificate in a PEM file with its key
// in the same file or in a key file of its own.
//
// Interface:
//   Load(certificateName, &status, keyFile)  0; -2 for an empty name; -6 when neither the
//       store holds a certificate of that name nor a PEM file of that path holds one; -13
//       when it cannot serve as a credential, with status = kTLSStatusNoCredentials (no
//       private key for it: the store holds none, or the key file is missing or belongs
//       to another certificate) or kTLSStatusInternalError. keyFile (may be null or
//       empty) is read only with a certificate file: the store keeps its own keys. A
//       loaded credential is replaced only by a successful Load;
//   IsLoaded(), GetCertificateName(), GetContext() (the server settings sessions use);
//   GetSubject(), GetIssuer() (OpenSSL's one-line names), GetFingerprint() (SHA-1), for
//   the log and to tell whether a new load brought another certificate.
//
// Security: only certificates with a private key that matches them are ever loaded; the
// key stays inside the TLS context, and the bytes of a key file are wiped once read.
// Certificate and key files are the administrator's settings; files larger than the
// store's limit (kCertFileMaxBytes) are not read.
#ifndef SHARED_NET_TLS_TLS_CREDENTIAL_H
#define SHARED_NET_TLS_TLS_CREDENTIAL_H

#include <cstdint>
#include <memory>
#include <string>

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
  const std::string& GetSubject() const { return subject; }
  const std::string& GetIssuer() const { return issuer; }
  const std::string& GetFingerprint() const { return fingerprint; }

 private:
  CXStr certificateName;
  std::unique_ptr<TlsContext> context;
  std::string subject;
  std::string issuer;
  std::string fingerprint;
};

#endif  // SHARED_NET_TLS_TLS_CREDENTIAL_H
