// One certificate of the system's certificate stores, in place of a CryptoAPI
// certificate context: the X.509 certificate, the certificates of its chain and, when the
// store holds it, its private key, with the friendly name the store gave it.
//
// Interface:
//   FromPem(text, length, keyPassword)  parses the PEM form the store keeps: the first
//                           certificate block is the certificate, later ones its chain, the
//                           first private key block its key (in any order); the friendly
//                           name comes from a "friendlyName:" attribute line before the
//                           first block (the form `openssl pkcs12 -nodes` writes). An
//                           encrypted key is read only with a keyPassword (ANSI), else it
//                           and a key the password does not open are passed over (the
//                           certificate loads without a key). Null when there is no
//                           certificate or the key does not belong to it;
//   Adopt(...)              takes over OpenSSL objects made by the builder or an import;
//   FriendlyName(), DisplayName()  the friendly name, and the name the store is searched
//                           by: the friendly name, else the subject's common name,
//                           organisational unit, organisation or e-mail address, else
//                           the first e-mail or DNS name of the alternative names (ANSI);
//   HasExtendedKeyUsage(), ExtendedKeyUsages()  whether the certificate restricts its
//                           usages, and the dotted identifiers it allows;
//   EmailName()             the first e-mail address of the alternative names, else the
//                           subject's emailAddress (ANSI; "" when neither is there);
//   SubjectOneLine(), IssuerOneLine()  the names in OpenSSL's one-line form
//                           ("/CN=.../O=...");
//   SerialBytes()           the serial number, most significant byte first;
//   HasPrivateKey(), FingerprintHex() (SHA-1, lower case), ToDer(), NotAfter();
//   Certificate(), PrivateKey(), Chain()  the OpenSSL objects, still owned here, for the
//                           TLS contexts and the store's writer in this folder.
//
// Security: a private key is accepted only when it matches the certificate, and an
// encrypted key is read only with the caller's password, never through a prompt (nothing
// can ever block the service); decrypted key bytes are wiped when freed. Nothing
// here writes key material anywhere; the store's writer does, with mode 0600.
#ifndef SHARED_PLATFORM_STORED_CERTIFICATE_H
#define SHARED_PLATFORM_STORED_CERTIFICATE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct x509_st;
struct evp_pkey_st;
struct stack_st_X509;

class StoredCertificate {
 public:
  ~StoredCertificate();
  StoredCertificate(const StoredCertificate&) = delete;
  StoredCertificate& operator=(const StoredCertificate&) = delete;

  static std::unique_ptr<StoredCertificate> FromPem(const char* text, size_t length,
                                                     const char* keyPassword = nullptr);
  // Takes ownership of every non-null argument (also when it answers null, which it
  // does for a null certificate or a key that does not match it). friendlyName is ANSI.
  static std::unique_ptr<StoredCertificate> Adopt(x509_st* certificate, evp_pkey_st* key,
                                                  stack_st_X509* chain,
                                                  const std::string& friendlyName);

  const std::string& FriendlyName() const { return friendlyName; }
  std::string DisplayName() const;
  bool HasExtendedKeyUsage() const;
  std::vector<std::string> ExtendedKeyUsages() const;
  std::string EmailName() const;
  std::string SubjectOneLine() const;
  std::string IssuerOneLine() const;
  std::vector<unsigned char> SerialBytes() const;
  bool HasPrivateKey() const { return key != nullptr; }
  std::string FingerprintHex() const;
  std::vector<unsigned char> ToDer() const;
  // The end of the validity in seconds since 1970; 0 when it cannot be read.
  int64_t NotAfter() const;

  x509_st* Certificate() const { return certificate; }
  evp_pkey_st* PrivateKey() const { return key; }
  // May be null (no chain).
  stack_st_X509* Chain() const { return chain; }

 private:
  StoredCertificate() = default;

  x509_st* certificate = nullptr;
  evp_pkey_st* key = nullptr;
  stack_st_X509* chain = nullptr;
  std::string friendlyName;
};

#endif  // SHARED_PLATFORM_STORED_CERTIFICATE_H
