// CSecureMime: the secure component's S/MIME facade. It owns the certificate store and
// makes its folders: "./data/certs/in" (own certificates), "./data/certs/trusted"
// (trusted issuers) and "./data/certs/pkey" (keys of pending certificate requests), each
// 0700, then loads the store from the first two.
//
// Interface: CSecureMime(); GetCertStore();
//   Sign(message, error) -> 0, 1 "Already signed" (signed or encrypted already), or the
//     store's failure code;
//   HasCertificate(address) -> true when the store has a certificate to encrypt for it;
//   Encrypt(message, address, output, error) -> 0 with the recipient's copy in output,
//     1 "Already encrypted", or the store's failure code;
//   Decrypt(message, error) -> 0, -3 "Not encrypted", or the store's failure code;
//   Verify(message, error) -> 0, -4 no context or an unknown signature type, -3 not
//     signed, -5 a PGP signature, -21 a signature that does not verify, -9;
//   ImportIssuedCertificate(message, error): the certificate authority's answer mail.
#ifndef MAILSERVER_SECURITY_SECURE_MIME_H
#define MAILSERVER_SECURITY_SECURE_MIME_H

#include <memory>

#include "mailserver/security/certs/secure_cert_store.h"
#include "shared/base/strings/str.h"

class CSecureMessage;

class CSecureMime {
 public:
  CSecureMime();
  virtual ~CSecureMime();
  CSecureMime(const CSecureMime&) = delete;
  CSecureMime& operator=(const CSecureMime&) = delete;

  CSecureCertStore& GetCertStore() { return *certStore; }
  const CStr& GetLoadErrors() const { return loadErrors; }

  int32_t Sign(CSecureMessage& message, CStr& error);
  bool HasCertificate(const char* address);
  int32_t Encrypt(CSecureMessage& message, const char* address, CStr& output, CStr& error);
  int32_t Decrypt(CSecureMessage& message, CStr& error);
  int32_t Verify(CSecureMessage* message, CStr& error);
  int32_t ImportIssuedCertificate(CSecureMessage& message, CStr& error);

 private:
  CStr inFolder;
  CStr trustedFolder;
  std::unique_ptr<CSecureCertStore> certStore;
  CStr loadErrors;
};

#endif  // MAILSERVER_SECURITY_SECURE_MIME_H
