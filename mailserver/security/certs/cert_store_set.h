// The system certificate stores the secure component takes S/MIME certificates from:
// CCertStoreSet (the opened stores of the computer, user and service accounts), CCertStore
// (one store) and CCertificate (one certificate of a store, or a signer's certificate).
//
// On this platform a system store is a folder of PEM files (shared/platform/cert_store.h):
// the computer account's "MY" is the local machine store that TLS uses
// (GetCertificateStoreFolder(), "./data/certs/my/"); the other five are
// "./data/certs/system/<computer|user|service>/<MY|AddressBook>/", made (0700) on open.
//
// Interface:
//   CCertStoreSet::Open(flags) -> true: bit 1 the computer account's "MY" and "AddressBook",
//     2 the user account's, 4 the service account's; 0x10, 0x20, 0x40 make that account's
//     "AddressBook" the default store. A store whose folder cannot be made is kept as a
//     closed entry. GetStoreCount, GetStore(i), GetDefaultStore() (null without one);
//   CCertStore: AddCertificate(certificate) -> 0 or -8 (closed, write failed, or an equal
//     subject from the same issuer whose notAfter is not earlier is there already);
//     EnumNext(&slot) -> 0 with the next certificate in the slot, -22 at the end (slot
//     cleared), -8 closed, -4 no slot; FindBySubject(name, &slot or null) -> 0 / -2, by
//     display name without regard to case; ImportPFX(path, password) -> 0 / -1;
//     ImportBase64Certificate(text) -> 0 / -1 (PEM or bare base64 DER); GetErrorText(),
//     GetDisplayName() ("Computer Account/MY" ...);
//   CCertificate: GetDisplayName() (the e-mail name, else the friendly display name),
//     GetSerialText() (serial bytes, most significant first), HasPrivateKey(), GetExpiry(),
//     LoadUsages(), IsEmailProtection(), IsServerAuth(), IsCodeSigning(), GetStoreName().
//   The message operations (cert_store_messages.cpp, over OpenSSL's CMS):
//     SignWithCertificate(certificate, data, error) -> 0 with data replaced by the base64
//     of a detached signature (lines of 68 characters), or -1 "Could not sign" / "Could
//     not get signed size"; CCertStoreSet::DecryptAndVerify(recipient, data, error) -> 0
//     with the DER enveloped data replaced by its content (an opaque-signed message
//     inside replaced by what it signed), or -1; CCertStoreSet::VerifyDetached(signature,
//     content, &signer, error) -> 0 when the DER signature matches the content (without
//     the CR LF that ends it) and the signer's certificate (no store) in signer, or -1.
//
// Security: certificate and key files are written 0600 under a temporary name and renamed;
// store folders are 0700. Signatures use SHA-256. The two checks prove that the signer's
// certificate in the message signed the bytes; whether that signer is trusted is for the
// caller to decide.
#ifndef MAILSERVER_SECURITY_CERTS_CERT_STORE_SET_H
#define MAILSERVER_SECURITY_CERTS_CERT_STORE_SET_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/platform/cert_store.h"
#include "shared/platform/stored_certificate.h"

// Open flags.
inline constexpr int32_t kCertStoresComputer = 0x01;
inline constexpr int32_t kCertStoresUser = 0x02;
inline constexpr int32_t kCertStoresService = 0x04;
inline constexpr int32_t kCertStoresDefaultComputer = 0x10;
inline constexpr int32_t kCertStoresDefaultUser = 0x20;
inline constexpr int32_t kCertStoresDefaultService = 0x40;

inline constexpr char kSystemStoresFolder[] = "./data/certs/system/";

// Usage identifiers.
inline constexpr char kOidServerAuth[] = "1.3.6.1.5.5.7.3.1";
inline constexpr char kOidCodeSigning[] = "1.3.6.1.5.5.7.3.3";
inline constexpr char kOidEmailProtection[] = "1.3.6.1.5.5.7.3.4";

inline constexpr int32_t kCertStoreNotFound = -2;
inline constexpr int32_t kCertStoreNoSlot = -4;
inline constexpr int32_t kCertStoreClosed = -8;
inline constexpr int32_t kCertStoreEnd = -22;

class CCertStore;

class CCertificate {
 public:
  CCertificate() = default;
  virtual ~CCertificate() = default;
  CCertificate(const CCertificate&) = delete;
  CCertificate& operator=(const CCertificate&) = delete;

  // Takes over the certificate and clears every cached value.
  void Attach(CCertStore* owner, std::shared_ptr<StoredCertificate> context);

  const char* GetDisplayName();
  std::string GetSerialText() const;
  bool HasPrivateKey() const;
  TimeValue GetExpiry() const;
  bool LoadUsages();
  bool IsEmailProtection() { return HasUsage(kOidEmailProtection); }
  bool IsServerAuth() { return HasUsage(kOidServerAuth); }
  bool IsCodeSigning() { return HasUsage(kOidCodeSigning); }
  const char* GetStoreName() const;

  CCertStore* GetStore() const { return store; }
  const StoredCertificate* GetContext() const { return certificate.get(); }
  const std::shared_ptr<StoredCertificate>& GetSharedContext() const { return certificate; }

 private:
  friend class CCertStore;
  bool HasUsage(const char* identifier);

  CCertStore* store = nullptr;
  std::shared_ptr<StoredCertificate> certificate;
  int32_t position = -1;  // in the store's enumeration
  CStr displayName;
  bool usagesLoaded = false;
  std::vector<std::string> validUsages;
  std::vector<std::string> enhancedUsages;
};

class CCertStore {
 public:
  CCertStore(const char* displayName, const std::string& folder);
  virtual ~CCertStore() = default;
  CCertStore(const CCertStore&) = delete;
  CCertStore& operator=(const CCertStore&) = delete;

  bool IsOpen() const { return open; }
  int32_t AddCertificate(const CCertificate& certificate);
  int32_t AddStoredCertificate(const StoredCertificate& certificate);
  int32_t EnumNext(std::unique_ptr<CCertificate>* slot);
  int32_t FindBySubject(const char* name, std::unique_ptr<CCertificate>* slot);
  int32_t ImportPFX(const char* path, const char* password);
  int32_t ImportBase64Certificate(const char* text);

  const CStr& GetDisplayName() const { return displayName; }
  const CStr& GetErrorText() const { return errorText; }
  const std::string& GetFolderPath() const { return folder.Path(); }

 private:
  void Reload();

  CStr displayName;
  CStr errorText;
  CertificateFolder folder;
  bool open = false;
  // The store's certificates as last read, for enumeration and search.
  std::vector<std::shared_ptr<StoredCertificate>> snapshot;
};

class CCertStoreSet {
 public:
  CCertStoreSet() = default;
  virtual ~CCertStoreSet() = default;
  CCertStoreSet(const CCertStoreSet&) = delete;
  CCertStoreSet& operator=(const CCertStoreSet&) = delete;

  bool Open(int32_t flags);

  int32_t GetStoreCount() const { return static_cast<int32_t>(stores.size()); }
  CCertStore* GetStore(int32_t index) const;
  CCertStore* GetDefaultStore() const { return GetStore(defaultIndex); }
  int32_t GetDefaultIndex() const { return defaultIndex; }

  int32_t DecryptAndVerify(CCertificate& recipient, CStr& data, CStr& error);
  int32_t VerifyDetached(const CStr& signature, CStr& content,
                         std::unique_ptr<CCertificate>* signer, CStr& error);

 private:
  void OpenAccount(const char* account, const char* folderName, bool computer);

  std::vector<std::unique_ptr<CCertStore>> stores;
  int32_t defaultIndex = -1;
  CStr errorText;
};

int32_t SignWithCertificate(CCertificate& certificate, CStr& data, CStr& error);

// Whether a MIME entity's header block names an opaque-signed S/MIME message
// ("application/pkcs7-mime" or its older "x-" form).
bool IsOpaqueSignedEntity(const std::string& entity);
// The content of such an entity once its signature matches it (the signer is not
// checked against any authority); false with the reason in error.
bool UnwrapOpaqueSigned(const std::string& entity, std::string& content, CStr& error);

#endif  // MAILSERVER_SECURITY_CERTS_CERT_STORE_SET_H
