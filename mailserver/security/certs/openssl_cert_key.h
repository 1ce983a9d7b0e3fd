// COpenSSLCertKey: one certificate file of the secure component's store read with
// OpenSSL: the certificate, the certificates that came with it and, when the file holds
// one, its private key.
//
// Interface:
//   LoadFile(path, password) -> 0, or -5 (a ".cer" file), -9 (unreadable, wrong
//     password, no certificate), -21 (another extension, or no file for a path without
//     one) with the error text. The format follows the file name's extension: "pfx"
//     (PKCS #12, opened with the empty password, none, then the given one), "pem" (key
//     and certificate), "p7b" (PKCS #7 certificate bundle, PEM or DER). A path without an
//     extension is completed with the first file of its folder named path + "." + any;
//   GetEmailAddress(out) -> 0 with the subject's emailAddress, -1 when there is none;
//   GetCertificate() the loaded certificate (null before a load); GetValidTo() its
//   notAfter in seconds since 1970; GetErrorText().
//
// Security: files above kCertFileMaxBytes are not read; an encrypted key opens only with
// the store's password, never through a prompt.
#ifndef MAILSERVER_SECURITY_CERTS_OPENSSL_CERT_KEY_H
#define MAILSERVER_SECURITY_CERTS_OPENSSL_CERT_KEY_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/platform/stored_certificate.h"

inline constexpr int32_t kCertKeyUnsupported = -5;
inline constexpr int32_t kCertKeyUnreadable = -9;
inline constexpr int32_t kCertKeyUnknownFormat = -21;

class COpenSSLCertKey {
 public:
  COpenSSLCertKey() = default;
  virtual ~COpenSSLCertKey() = default;
  COpenSSLCertKey(const COpenSSLCertKey&) = delete;
  COpenSSLCertKey& operator=(const COpenSSLCertKey&) = delete;

  int32_t LoadFile(const char* path, const char* password);
  int32_t GetEmailAddress(CStr& out) const;

  const StoredCertificate* GetCertificate() const { return certificate.get(); }
  int64_t GetValidTo() const { return validTo; }
  const CStr& GetErrorText() const { return errorText; }

 private:
  int32_t LoadPkcs12(const char* path, const char* password);
  int32_t LoadPem(const char* path, const char* password);
  int32_t LoadPkcs7(const char* path);
  int32_t Fail(int32_t code, const char* text);

  CStr errorText;
  int64_t validTo = 0;
  // The certificate, its chain (PKCS #12 extra certificates, the rest of a bundle) and
  // its key when the file held one.
  std::unique_ptr<StoredCertificate> certificate;
};

// The text of OpenSSL's last error, or fallback when the queue is empty; the queue is
// cleared.
std::string TakeOpenSslErrorText(const char* fallback);

#endif  // MAILSERVER_SECURITY_CERTS_OPENSSL_CERT_KEY_H
