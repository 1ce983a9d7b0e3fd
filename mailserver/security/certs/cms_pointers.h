// Owning pointers for the OpenSSL objects of the S/MIME code: memory and file BIOs and
// CMS messages, freed with the library's own functions.
//
// Interface: BioPointer, CmsPointer; TakeBioBytes(bio) the bytes written to a memory BIO.
#ifndef MAILSERVER_SECURITY_CERTS_CMS_POINTERS_H
#define MAILSERVER_SECURITY_CERTS_CMS_POINTERS_H

#include <openssl/bio.h>
#include <openssl/cms.h>

#include <memory>
#include <string>

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsDeleter {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
using BioPointer = std::unique_ptr<BIO, BioDeleter>;
using CmsPointer = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;

inline std::string TakeBioBytes(BIO* bio) {
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(bio, &bytes);
  return length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

#endif  // MAILSERVER_SECURITY_CERTS_CMS_POINTERS_H
