// Self-signed certificates for this host: the default certificate that TLS listeners
// fall back to when their configured one cannot be found, and the creation of a
// self-signed certificate in the local machine's store.
//
// Interface:
//   SetCertificateIdentitySource(source)  where the default certificate's product and
//                 company names come from: the application installs a source at
//                 start-up (the application sits above this layer). The common name is
//                 this host's external identity (CHostInfo: the external IP address,
//                 else the external host name) unless the source names one, else the
//                 product name;
//   CreateSelfSignedCertificateDefault(&name)  0 when the default certificate exists or
//                 was made, with its name (the common name; name may be null); -1 when it
//                 could not be made or there is no name at all to give it;
//   CreateSelfSignedCertificateFor(identity, &name)  the same for given names;
//   CreateCertificate(subject, keySpec, validityMonths, usageMask, certificateFile)
//                 makes a self-signed certificate with a new key, writes it (DER) to
//                 certificateFile and adds it with its key to the store: 0, or -1 after
//                 printing the reason to standard output;
//   CleanOrganisationName(text)   each ',', '&' and '=' made a blank;
//   AddCalendarMonths(time, months)  the same moment months later (day and time kept; a
//                 day the target month lacks becomes its last day).
//
// The certificate: RSA 2048 with SHA-256, version 3, a random 64-bit serial number,
// valid from now for validityMonths, the extensions subject key identifier, key usage
// (0xB8 for an exchange key, 0xC6 for a signature key), the extended key usages of the
// mask, basic constraints (certificate authority, path length 1) and authority key
// identifier.
//
// Security: the private key goes only into the store (mode 0600, see cert_store.h) and is
// never printed or logged; "SelfSigned.cer" holds the certificate alone.
#ifndef SHARED_NET_CERTS_SELF_SIGNED_CERTIFICATE_H
#define SHARED_NET_CERTS_SELF_SIGNED_CERTIFICATE_H

#include <cstdint>

#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_value.h"

inline constexpr char kSelfSignedCertificateFile[] = "SelfSigned.cer";

// Key kinds (CryptoAPI's AT_KEYEXCHANGE and AT_SIGNATURE).
inline constexpr int32_t kKeyExchangeKeySpec = 1;
inline constexpr int32_t kSignatureKeySpec = 2;

// Bits of a creation's usage mask, each standing for one extended key usage.
inline constexpr int32_t kCreateUsageServerAuth = 1;    // 1.3.6.1.5.5.7.3.1
inline constexpr int32_t kCreateUsageClientAuth = 2;    // 1.3.6.1.5.5.7.3.2
inline constexpr int32_t kCreateUsageCodeSigning = 4;   // 1.3.6.1.5.5.7.3.3
inline constexpr int32_t kCreateUsageSecureEmail = 8;   // 1.3.6.1.5.5.7.3.4
inline constexpr int32_t kCreateUsageTimeStamping = 16; // 1.3.6.1.5.5.7.3.8

inline constexpr int32_t kDefaultCertificateValidityMonths = 60;
inline constexpr int32_t kDefaultCertificateUsageMask =
    kCreateUsageServerAuth | kCreateUsageCodeSigning | kCreateUsageSecureEmail;

struct CCertificateIdentity {
  CXStr externalIdentity;
  CXStr productName;
  CXStr companyName;
};

using CertificateIdentitySource = void (*)(CCertificateIdentity* identity);

void SetCertificateIdentitySource(CertificateIdentitySource source);

int32_t CreateSelfSignedCertificateDefault(CXStr* certificateName);
int32_t CreateSelfSignedCertificateFor(const CCertificateIdentity& identity, CXStr* certificateName);

int32_t CreateCertificate(const char* subject, int32_t keySpec, int32_t validityMonths,
                          int32_t usageMask, const char* certificateFile);

void CleanOrganisationName(CXStr& organisation);
TimeValue AddCalendarMonths(TimeValue time, int32_t months);

#endif  // SHARED_NET_CERTS_SELF_SIGNED_CERTIFICATE_H
