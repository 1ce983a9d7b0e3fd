// The secure component's certificate store: its own certificates (files of
// "./data/certs/in/" and the e-mail certificates of the system stores), the trusted
// issuers ("./data/certs/trusted/"), the certificate verbs of the admin endpoint, the
// certificate request sent to the certificate authority and the import of the
// certificate the authority mails back.
//
// Interface:
//   CSecureCertStore::Load(inFolder, trustedFolder, hashed, error) -> -1: opens the system
//     stores (flags 0x47) on the first call, sets the list's folder, loads the trusted
//     issuers, chooses the content cipher ("DES-EDE3-CBC");
//   FindCertificate(private, address, &entry, error) -> 0, -17 (no file name), -21/-5
//     "Certificate unsupported format '<path>'", -9 "Could not load certificate
//     '<path>'", -2 "Could not find certificate '<path>'";
//   MakeCertFileName(address, extension or null, path, prefix) the list's folder + prefix
//     + the sanitised address (+ "." + extension); false when nothing is left;
//   SaveSignerCertificates(address, certificates) -> 0 / -1: a signer's certificates as
//     "pub_<address>.pem", only those issued to that address, never over a key file;
//   HandleCertCommand(verb, request, reply): CERTLIST, CERTADD, CERTDEL, CERTDISABLE,
//     CERTENABLE, CERTREQUEST (verb without its "SECURE");
//   ListXml(which, typeFilter, stateFilter, reply): "<store>" with the own certificates
//     (which bit 2) and the trusted ones (bit 1), then "</store>" CR LF;
//   RequestCertificate(subject, reply) -> 0 (HTTP 200), -17 (other status, no authority
//     configured, or the request could not be made);
//   ImportIssuedCertificate(address, keyBase64, encryptBase64, error) -> 0, or -2 (no
//     request pending for the address), -5 (no system store), -1 with a text;
//   ImportIssuedCertificate(message, error): the same with the values of the authority's
//     answer mail: the "key" and "encrypt" elements of its first attachment (an ".xml"
//     file) for its first To: address; -1 "No certificate attachment" when it has none;
//   SetCertificateAuthority(host, sender), GetCertificateAuthoritySender().
//
// Security: the store's password is a per-installation secret made at the first Load
// ("./data/certs/store.password", 0600). Key files of requests are written 0600 under a
// sanitised name; an issued certificate is imported only while a request for exactly its
// address is pending, and only when it holds that request's public key and that address.
// Admin verbs come only through the administrator's endpoint; CERTDEL removes only files
// of entries the store itself listed.
#ifndef MAILSERVER_SECURITY_CERTS_SECURE_CERT_STORE_H
#define MAILSERVER_SECURITY_CERTS_SECURE_CERT_STORE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailserver/security/certs/cert_store_set.h"
#include "mailserver/security/certs/openssl_cert_key.h"
#include "mailserver/security/certs/trusted_cert_store.h"
#include "shared/base/strings/str.h"
#include "shared/platform/cert_builder.h"

class CEmail;
class CHTTPRequest;
class CSecureMessage;
struct evp_cipher_st;
struct stack_st_X509;

inline constexpr char kSecureCertsInFolder[] = "./data/certs/in";
inline constexpr char kSecureCertsTrustedFolder[] = "./data/certs/trusted";
inline constexpr char kSecureCertsKeyFolder[] = "./data/certs/pkey";
inline constexpr char kSecureStorePasswordFile[] = "./data/certs/store.password";
inline constexpr char kSecureTempPfxFile[] = "./temp/temp.pfx";
inline constexpr char kCertAuthorityPath[] = "/ca/csr.php";
inline constexpr char kPrivateCertPrefix[] = "priv_";
inline constexpr char kPublicCertPrefix[] = "pub_";

inline constexpr int32_t kCertEntryDisabled = 1;
inline constexpr int32_t kCertNoFileName = -17;
inline constexpr int32_t kCertRequestFailed = -17;

// The subject of a certificate request, in order.
class CCsrSubject {
 public:
  void Add(const char* field, const char* value);
  const std::vector<CertNameField>& GetEntries() const { return entries; }
  // The value of a field, or "".
  std::string GetValue(const char* field) const;

 private:
  std::vector<CertNameField> entries;
};

class CSecureCertEntry {
 public:
  CSecureCertEntry() = default;
  virtual ~CSecureCertEntry() = default;
  CSecureCertEntry(const CSecureCertEntry&) = delete;
  CSecureCertEntry& operator=(const CSecureCertEntry&) = delete;

  int32_t LoadFromFile(const char* path, const char* password);
  void RebuildName();
  int64_t GetValidTo() const;
  bool IsDisabled() const { return (flags & kCertEntryDisabled) != 0; }
  // The certificate as stored (file or system store), or null.
  const StoredCertificate* GetStoredCertificate() const;

  CStr name;
  CStr address;
  CStr location;
  uint8_t isPrivate = 0;
  int32_t flags = 0;
  std::unique_ptr<COpenSSLCertKey> openssl;
  std::unique_ptr<CCertificate> windows;
  CStr errorText;
};

class CSecureCertList {
 public:
  CSecureCertList() = default;
  virtual ~CSecureCertList() = default;
  CSecureCertList(const CSecureCertList&) = delete;
  CSecureCertList& operator=(const CSecureCertList&) = delete;

  void SetFolder(const char* path) { folder.AssignCString(path); }
  const CStr& GetFolder() const { return folder; }
  void SetStoreSet(CCertStoreSet* set) { stores = set; }
  void LoadCertificates(const char* password);
  CSecureCertEntry* FindInList(const char* address, uint8_t isPrivate, CStr& error,
                               const char* password);
  void Append(std::unique_ptr<CSecureCertEntry> entry) { entries.push_back(std::move(entry)); }
  int32_t ListXml(const char* typeFilter, const char* stateFilter, CStr& reply) const;
  // The entries named name: flags set or cleared; removed (files deleted). The count.
  int32_t SetDisabled(const char* entryName, bool disabled);
  int32_t Remove(const char* entryName);
  int32_t GetCount() const { return static_cast<int32_t>(entries.size()); }

 private:
  std::vector<std::unique_ptr<CSecureCertEntry>> entries;
  CStr folder;
  bool loaded = false;
  CCertStoreSet* stores = nullptr;
};

class CSecureCertStore {
 public:
  CSecureCertStore();
  virtual ~CSecureCertStore();
  CSecureCertStore(const CSecureCertStore&) = delete;
  CSecureCertStore& operator=(const CSecureCertStore&) = delete;

  int32_t Load(const char* inFolder, const char* trustedFolder, bool hashed, CStr& error);
  int32_t FindCertificate(bool isPrivate, const char* address, CSecureCertEntry** entry, CStr& error);
  bool MakeCertFileName(const char* address, const char* extension, CStr& path,
                        const char* prefix = kPrivateCertPrefix) const;
  int32_t SaveSignerCertificates(const char* address, stack_st_X509* certificates);
  int32_t AddSystemCertificate(const char* address, const CCertificate& certificate);
  void HandleCertCommand(const char* verb, CHTTPRequest* request, CStr& reply);
  int32_t ListXml(int32_t which, const char* typeFilter, const char* stateFilter, CStr& reply) const;
  int32_t RequestCertificate(const CCsrSubject& subject, CStr& reply);
  int32_t ImportIssuedCertificate(const char* address, const char* keyBase64,
                                  const char* encryptBase64, CStr& error);
  int32_t ImportIssuedCertificate(CEmail& message, CStr& error);

  // The S/MIME operations on one e-mail (smime/smime_operations.cpp): 0 or the negative
  // codes of CSecureMime, the reason in error.
  int32_t SignMessage(CSecureMessage& message, CStr& error);
  // output receives the recipient's copy: the e-mail's own headers and the
  // enveloped-data entity that holds the whole e-mail.
  int32_t EncryptMessage(CSecureMessage& message, const char* address, CStr& output, CStr& error);
  int32_t DecryptMessage(CSecureMessage& message, CStr& error);
  int32_t VerifyMessage(CSecureMessage& message, CStr& error);

  void SetCertificateAuthority(const char* host, const char* sender);
  const CStr& GetCertificateAuthoritySender() const { return caSender; }
  CTrustedCertStore& GetTrusted() { return trusted; }
  CSecureCertList& GetList() { return list; }
  CCertStoreSet* GetStoreSet() const { return stores.get(); }
  const evp_cipher_st* GetContentCipher() const { return cipher; }
  const char* GetPassword() const { return password.c_str(); }

 private:
  bool LoadOrCreatePassword();
  bool KeyFileName(const char* address, CStr& path) const;

  CTrustedCertStore trusted;
  CSecureCertList list;
  CStr cipherName;
  std::unique_ptr<CCertStoreSet> stores;
  const evp_cipher_st* cipher = nullptr;
  std::string password;
  bool storesTried = false;
  CStr caHost;
  CStr caSender;
};

#endif  // MAILSERVER_SECURITY_CERTS_SECURE_CERT_STORE_H
