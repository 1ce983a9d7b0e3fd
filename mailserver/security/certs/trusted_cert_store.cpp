// The trusted issuers of S/MIME verification, read from their folder.
#include "mailserver/security/certs/trusted_cert_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/base/strings/ascii_case.h"
#include "shared/platform/file_system.h"
#include "shared/platform/stored_certificate.h"

namespace {

// Fills an OpenSSL certificate store from a folder and lists its certificates as XML. Load
// replaces the store, then either registers the folder for lookup by hash or reads its PEM files
// by suffix, using HasSuffixNoCase, which refuses a name that is nothing but the suffix. ListXml
// walks the objects the store holds at that moment. Both work on the one store the class owns and
// frees.
bool HasSuffixNoCase(const std::string& name, const char* suffix) {
  const size_t length = strlen(suffix);
  return name.size() > length &&
         AsciiMemEqualNoCase(name.c_str() + name.size() - length, suffix, static_cast<int32_t>(length));
}

std::string OneLine(X509_NAME* name) {
  char buffer[1024];
  X509_NAME_oneline(name, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

CTrustedCertStore::~CTrustedCertStore() { X509_STORE_free(store); }

int32_t CTrustedCertStore::Load(const char* folder, bool hashed, CStr& error) {
  // The old store is released first, so a pointer taken from GetStore earlier must not be used
  // after a reload unless its holder took its own reference.
  X509_STORE_free(store);
  store = X509_STORE_new();
  folderPath.AssignCString(folder);
  if (store == nullptr || folder == nullptr) return -1;
  std::string path = folder;
  if (hashed) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    // OpenSSL reads a hashed folder on demand, so ListXml shows just the certificates that
    // verifications have fetched so far.
    if (lookup != nullptr) X509_LOOKUP_add_dir(lookup, path.c_str(), X509_FILETYPE_PEM);
    ERR_clear_error();
    return 0;
  }
  if (!path.empty() && path.back() != '/') path += '/';
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  std::vector<FsDirectoryEntry> entries;
  if (lookup == nullptr || FsReadDirectory(path.c_str(), &entries) != FsError::kNone) return -1;
  // The suffix loop is the outer one: all ".pem" files load before the first ".cer" file, whatever
  // order the folder lists them in.
  for (const char* suffix : {".pem", ".cer", ".crt"}) {
    for (const FsDirectoryEntry& entry : entries) {
      if (entry.isDirectory || !HasSuffixNoCase(entry.name, suffix)) continue;
      const std::string file = path + entry.name;
      if (X509_load_cert_file(lookup, file.c_str(), X509_FILETYPE_PEM) <= 0) {
        error.AppendFormat("Could not load trusted certificate %s\r\n", file.c_str());
      }
      // Clears the thread's OpenSSL error queue, so a bad file is not blamed on a later call.
      ERR_clear_error();
    }
  }
  return -1;
}

void CTrustedCertStore::ListXml(CStr& reply) const {
  if (store == nullptr) return;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int index = 0; index < sk_X509_OBJECT_num(objects); index++) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, index));
    // A store can also hold revocation lists, which give null here.
    if (certificate == nullptr) continue;
    reply.Append("<cert");
    reply.AppendXMLAttribute("name", OneLine(X509_get_subject_name(certificate)).c_str());
    reply.AppendXMLAttribute("issuer", OneLine(X509_get_issuer_name(certificate)).c_str());
    reply.Append("/>\r\n");
  }
}
