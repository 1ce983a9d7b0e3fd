// CTrustedCertStore: the issuer certificates the secure component trusts when it verifies
// S/MIME signatures, read from a folder an administrator fills.
//
// Interface:
//   Load(folder, hashed, error) -> -1 (the result is not a status): with hashed the
//     folder is added as an OpenSSL hashed directory ("<hash>.0" files); else every
//     "*.pem", then "*.cer", then "*.crt" file of the folder is read as PEM certificates,
//     each file's load error appended to the error text;
//   GetStore() the OpenSSL store for verification (null before Load);
//   ListXml(reply) one "cert" element per certificate with "name" and "issuer" (one-line
//     forms), each followed by CR LF.
//
// Security: names in the listing are attribute-escaped.
#ifndef MAILSERVER_SECURITY_CERTS_TRUSTED_CERT_STORE_H
#define MAILSERVER_SECURITY_CERTS_TRUSTED_CERT_STORE_H

#include <cstdint>

#include "shared/base/strings/str.h"

struct x509_store_st;

class CTrustedCertStore {
 public:
  CTrustedCertStore() = default;
  virtual ~CTrustedCertStore();
  CTrustedCertStore(const CTrustedCertStore&) = delete;
  CTrustedCertStore& operator=(const CTrustedCertStore&) = delete;

  int32_t Load(const char* folder, bool hashed, CStr& error);
  x509_store_st* GetStore() const { return store; }
  void ListXml(CStr& reply) const;

 private:
  CStr folderPath;
  x509_store_st* store = nullptr;
};

#endif  // MAILSERVER_SECURITY_CERTS_TRUSTED_CERT_STORE_H
