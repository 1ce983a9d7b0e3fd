// CSecureMime: the secure component's S/MIME facade. It owns the certificate store and
// makes its folders: "./data/certs/in" (own certificates), "./data/certs/trusted"
// (trusted issuers) and "./data/certs/pkey" (keys of pending certificate requests), each
// 0700, then loads the store from the first two.
//
// Interface: CSecureMime(); GetCertStore().
#ifndef MAILSERVER_SECURITY_SECURE_MIME_H
#define MAILSERVER_SECURITY_SECURE_MIME_H

#include <memory>

#include "mailserver/security/certs/secure_cert_store.h"
#include "shared/base/strings/str.h"

class CSecureMime {
 public:
  CSecureMime();
  virtual ~CSecureMime();
  CSecureMime(const CSecureMime&) = delete;
  CSecureMime& operator=(const CSecureMime&) = delete;

  CSecureCertStore& GetCertStore() { return *certStore; }
  const CStr& GetLoadErrors() const { return loadErrors; }

 private:
  CStr inFolder;
  CStr trustedFolder;
  std::unique_ptr<CSecureCertStore> certStore;
  CStr loadErrors;
};

#endif  // MAILSERVER_SECURITY_SECURE_MIME_H
