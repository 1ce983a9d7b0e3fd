// The local machine's personal certificate store ("MY"): finding a certificate by name
// for a TLS listener, listing the store's certificates for the administration interface,
// and where the store lives. On this platform the store is a folder of PEM files
// (shared/platform/cert_store.h), by default "./data/certs/my/" under the program
// folder.
//
// Interface:
//   SetCertificateStoreFolder(folder), GetCertificateStoreFolder()  the store's folder
//                 (null or "" restores the default; the one in force ends with '/');
//   OpenLocalMachineMyStore()    the store, its folder created (0700) when missing; null
//                 when it cannot be created;
//   FindCertificateByName(name, &certificate)  0 with the first certificate whose display
//                 name (friendly name, else subject name, at most 1,023 characters)
//                 equals name without regard to case; -6 when the store cannot be opened
//                 or nothing matches. certificate may be null;
//   CertificateUsageBits(certificate)  1 server authentication, 2 code signing, 4 secure
//                 e-mail: all three for a certificate without extended key usage, else
//                 those its identifiers name;
//   CCertificateEntry    name (at most 127 characters), location, usage bits;
//   CCertificateStore::ListLocalMachine()  fills the list from the store ("Local
//                 Computer"); answers the number of entries;
//   ListCertificatesXml(usageFilter, out)  appends "<certificates>" with one
//                 "certificate" element per certificate whose usage shares a bit with the
//                 filter (0: all); 0 when one was listed, else -6.
//
// Security: certificate names come from outside (imported files, subjects) and are
// XML-escaped in the listing, so a name cannot add elements or attributes to the
// administration reply. Nothing here reads or lists private keys.
//
// Concurrency: main thread only (configuration, admin verbs, command line).
#ifndef SHARED_NET_CERTS_CERTIFICATE_STORE_H
#define SHARED_NET_CERTS_CERTIFICATE_STORE_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/cert_store.h"
#include "shared/platform/stored_certificate.h"

inline constexpr char kDefaultCertificateStoreFolder[] = "./data/certs/my/";
inline constexpr char kLocalComputerLocation[] = "Local Computer";

inline constexpr int32_t kCertificateNotFound = -6;

// Usage bits of a listed certificate and the identifiers they stand for.
inline constexpr int32_t kListedUsageServerAuth = 1;   // 1.3.6.1.5.5.7.3.1
inline constexpr int32_t kListedUsageCodeSigning = 2;  // 1.3.6.1.5.5.7.3.3
inline constexpr int32_t kListedUsageSecureEmail = 4;  // 1.3.6.1.5.5.7.3.4
inline constexpr int32_t kListedUsageAll = 7;

inline constexpr int32_t kCertificateEntryNameMax = 127;
inline constexpr int32_t kCertificateSearchNameMax = 1023;

void SetCertificateStoreFolder(const char* folder);
std::string GetCertificateStoreFolder();

std::unique_ptr<CertificateFolder> OpenLocalMachineMyStore();

int32_t FindCertificateByName(const char* name, std::unique_ptr<StoredCertificate>* certificate);

int32_t CertificateUsageBits(const StoredCertificate& certificate);

class CCertificateEntry {
 public:
  virtual ~CCertificateEntry() = default;

  CXStr name;
  CXStr location;
  int32_t usage = 0;
};

class CCertificateStore {
 public:
  CCertificateStore() = default;
  virtual ~CCertificateStore();
  CCertificateStore(const CCertificateStore&) = delete;
  CCertificateStore& operator=(const CCertificateStore&) = delete;

  // Appends an entry for every certificate of the store; the number of entries then.
  int32_t ListLocalMachine();
  int32_t GetCount() const { return entries.count; }
  const CCertificateEntry* GetEntry(int32_t index) const;

 private:
  CExtendibleList<CCertificateEntry> entries;  // owned
};

int32_t ListCertificatesXml(int32_t usageFilter, CStr& out);

#endif  // SHARED_NET_CERTS_CERTIFICATE_STORE_H
