// Making certificates with OpenSSL, in place of CryptoAPI's key containers,
// CryptSignAndEncodeCertificate and certificate requests: a self-signed X.509 v3
// certificate with a new RSA key, and a signed PKCS#10 request.
//
// Interface:
//   BuildSelfSignedCertificate(spec, &failure)  a new StoredCertificate holding the key,
//                    or null with the step that failed and OpenSSL's error code;
//   BuildCertificateRequest(subject, keyBits, &pem, &failure)  a new key pair and a
//                    request signed with it, in PEM; the key is discarded;
//   BuildCertificateRequest(spec, &result, &failure)  the same with requested extensions
//                    (key usage, extended key usage), the new key handed back in PEM
//                    (unencrypted PKCS#8) for the caller to keep, and with
//                    spec.skipUnusableNameFields the name fields OpenSSL cannot encode
//                    left out and listed instead of failing the request;
//   IsKnownCertNameAttribute(attribute)  whether a name field's attribute is known.
//   CertNameField    one relative distinguished name: an attribute's short or long name
//                    or dotted identifier ("CN", "O", "2.5.4.3") and its ANSI value;
//                    fields with an empty value are left out of the name.
//
// Certificates: version 3, a positive random 64-bit serial number, issuer = subject, the
// extensions subject key identifier, key usage, extended key usage (when any),
// basic constraints and authority key identifier in this order, signed with SHA-256.
//
// Security: keys are RSA of at least kMinimumCertKeyBits bits from OpenSSL's generator,
// which the operating system seeds; serial numbers come from os_random.h. SHA-1 is never
// used for a signature.
#ifndef SHARED_PLATFORM_CERT_BUILDER_H
#define SHARED_PLATFORM_CERT_BUILDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/platform/stored_certificate.h"

inline constexpr int kMinimumCertKeyBits = 2048;

struct CertNameField {
  std::string attribute;
  std::string value;
};

// Where a build stopped.
enum class CertBuildStep {
  kNone,
  kName,      // an attribute unknown or a value that cannot be encoded
  kRandom,    // the serial number's random bytes
  kKey,       // key generation
  kEncode,    // fields, extensions, signing, encoding
};

struct CertBuildFailure {
  CertBuildStep step = CertBuildStep::kNone;
  unsigned long code = 0;  // OpenSSL's packed error code, or an errno value for kRandom
};

struct SelfSignedCertificateSpec {
  std::vector<CertNameField> subject;
  int keyBits = kMinimumCertKeyBits;             // raised to the minimum when below it
  // The key usage byte in CryptoAPI's order: 0x80 digital signature, 0x40 non-repudiation,
  // 0x20 key encipherment, 0x10 data encipherment, 0x08 key agreement, 0x04 certificate
  // signing, 0x02 CRL signing.
  unsigned keyUsageByte = 0;
  std::vector<std::string> extendedKeyUsages;  // dotted identifiers, in order
  bool certificateAuthority = false;
  int pathLengthConstraint = -1;               // -1: none
  int64_t notBefore = 0;                       // seconds since 1970, UTC
  int64_t notAfter = 0;
};

std::unique_ptr<StoredCertificate> BuildSelfSignedCertificate(const SelfSignedCertificateSpec& spec,
                                                              CertBuildFailure* failure);

bool BuildCertificateRequest(const std::vector<CertNameField>& subject, int keyBits,
                             std::string* pem, CertBuildFailure* failure);

struct CertificateRequestSpec {
  std::vector<CertNameField> subject;
  int keyBits = kMinimumCertKeyBits;            // raised to the minimum when below it
  unsigned keyUsageByte = 0;                    // as in SelfSignedCertificateSpec; 0: none
  std::vector<std::string> extendedKeyUsages;   // dotted identifiers, in order
  bool skipUnusableNameFields = false;
};

// The key text is wiped when the result goes.
struct CertificateRequestResult {
  ~CertificateRequestResult();
  std::string requestPem;
  std::string keyPem;
  std::vector<std::string> skippedFields;  // attributes left out of the name
};

bool BuildCertificateRequest(const CertificateRequestSpec& spec, CertificateRequestResult* result,
                             CertBuildFailure* failure);

bool IsKnownCertNameAttribute(const char* attribute);

#endif  // SHARED_PLATFORM_CERT_BUILDER_H
