// The system certificate stores as folders of PEM files: opening the accounts' stores,
// adding, enumerating, searching and importing certificates.
#include "mailserver/security/certs/cert_store_set.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "shared/base/files/directories.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/certs/certificate_store.h"

namespace {

// Account and store names are joined with "/" into the display name, such as "User Account/MY".
// The folder path uses the separate short account name from the table in Open, so changing an
// account text here moves no files.
constexpr char kComputerAccount[] = "Computer Account";
constexpr char kUserAccount[] = "User Account";
constexpr char kServiceAccount[] = "Service Account";
constexpr char kPersonalStore[] = "MY";
constexpr char kAddressBookStore[] = "AddressBook";

std::string SystemStoreFolder(const char* account, const char* store) {
  return std::string(kSystemStoresFolder) + account + "/" + store + "/";
}

}  // namespace

// --- CCertificate ------------------------------------------------------------------

void CCertificate::Attach(CCertStore* owner, std::shared_ptr<StoredCertificate> context) {
  store = owner;
  certificate = std::move(context);
  // No position means "not reached by enumeration". EnumNext must therefore set its position after
  // calling Attach, and a slot filled by FindBySubject makes EnumNext start from the beginning.
  position = -1;
  displayName.Empty();
  usagesLoaded = false;
  validUsages.clear();
  enhancedUsages.clear();
}

const char* CCertificate::GetDisplayName() {
  // The name is worked out on first use and kept until Attach empties it. The returned pointer
  // refers to that cached text, so it must not be held across an Attach.
  if (displayName.GetLength() == 0 && certificate) {
    std::string name = certificate->EmailName();
    if (name.empty()) name = certificate->DisplayName();
    displayName.AssignCString(name.c_str());
  }
  return displayName.GetTextOrEmpty();
}

std::string CCertificate::GetSerialText() const {
  if (!certificate) return "";
  const std::vector<unsigned char> bytes = certificate->SerialBytes();
  // These are raw bytes, not hex digits, and a zero byte may be among them, so callers must go by
  // the string's size.
  return std::string(bytes.begin(), bytes.end());
}

bool CCertificate::HasPrivateKey() const { return certificate && certificate->HasPrivateKey(); }

TimeValue CCertificate::GetExpiry() const { return certificate ? certificate->NotAfter() : 0; }

bool CCertificate::LoadUsages() {
  if (!usagesLoaded && certificate) {
    // Set only when there is a certificate, so a call on an empty object does not block loading
    // after a later Attach.
    usagesLoaded = true;
    if (certificate->HasExtendedKeyUsage()) {
      enhancedUsages = certificate->ExtendedKeyUsages();
      validUsages = enhancedUsages;
    } else {
      // A certificate that names no usage is valid for all of them.
      validUsages = {kOidServerAuth, kOidCodeSigning, kOidEmailProtection};
    }
  }
  // False means there is no certificate, or its usage extension gave an empty list; HasUsage then
  // denies every usage.
  return !validUsages.empty() || !enhancedUsages.empty();
}

bool CCertificate::HasUsage(const char* identifier) {
  if (!LoadUsages()) return false;
  auto holds = [identifier](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), identifier) != list.end();
  };
  return holds(validUsages) || holds(enhancedUsages);
}

const char* CCertificate::GetStoreName() const {
  // A signer's certificate from VerifyDetached is attached without a store and gives null here.
  // Otherwise the store is a plain pointer, so it has to outlive the certificate.
  return store != nullptr ? store->GetDisplayName().GetTextOrEmpty() : nullptr;
}

// --- CCertStore --------------------------------------------------------------------

CCertStore::CCertStore(const char* name, const std::string& folderPath) : folder(folderPath) {
  displayName.AssignCString(name);
  // A failure does not throw: the object stays usable as a closed store, and errorText keeps the
  // reason for the caller.
  open = CreateDirectoryPath(folder.Path().c_str(), kPrivateFolderMode);
  if (!open) errorText.Format("Could not open the store folder %s", folder.Path().c_str());
}

void CCertStore::Reload() {
  // This drops only the store's own share; certificates already handed out keep theirs through the
  // shared pointer.
  snapshot.clear();
  std::vector<std::unique_ptr<StoredCertificate>> certificates;
  folder.Load(&certificates, nullptr);
  for (std::unique_ptr<StoredCertificate>& certificate : certificates) {
    snapshot.push_back(std::move(certificate));
  }
}

int32_t CCertStore::AddCertificate(const CCertificate& certificate) {
  if (certificate.GetContext() == nullptr) {
    errorText.AssignCString("No certificate");
    return kCertStoreClosed;
  }
  return AddStoredCertificate(*certificate.GetContext());
}

int32_t CCertStore::AddStoredCertificate(const StoredCertificate& certificate) {
  if (!open) return kCertStoreClosed;
  // Add-newer: a certificate of the same subject and issuer stays unless the new one
  // runs longer.
  std::vector<std::unique_ptr<StoredCertificate>> present;
  std::vector<std::string> fileNames;
  // The folder is read afresh instead of using the snapshot, because the file names are needed
  // too: fileNames[i] belongs to present[i].
  folder.Load(&present, &fileNames);
  const std::string subject = certificate.SubjectOneLine();
  const std::string issuer = certificate.IssuerOneLine();
  std::vector<std::string> replaced;
  for (size_t index = 0; index < present.size(); index++) {
    if (present[index]->SubjectOneLine() != subject || present[index]->IssuerOneLine() != issuer) {
      continue;
    }
    // With a stored certificate that ends in June, a different one ending in May or at the same
    // moment is refused, while one ending in July replaces it. An equal fingerprint is the same
    // certificate and passes, so adding it again succeeds. Nothing has been deleted yet when this
    // returns.
    if (present[index]->NotAfter() >= certificate.NotAfter() &&
        present[index]->FingerprintHex() != certificate.FingerprintHex()) {
      errorText.AssignCString("A newer certificate is already in the store");
      return kCertStoreClosed;
    }
    replaced.push_back(fileNames[index]);
  }
  std::string written;
  if (folder.Add(certificate, &written) != FsError::kNone) {
    errorText.Format("Could not write the certificate to %s", folder.Path().c_str());
    return kCertStoreClosed;
  }
  // Old files go only after the new one is written, so a failed write leaves the store as it was.
  for (const std::string& name : replaced) {
    // The new certificate may have been written under the name of one it replaces; removing that
    // name would delete the new file.
    if (folder.Path() + name != written) folder.Remove(name);
  }
  return 0;
}

int32_t CCertStore::EnumNext(std::unique_ptr<CCertificate>* slot) {
  if (slot == nullptr) return kCertStoreNoSlot;
  if (!open) return kCertStoreClosed;
  int32_t next = 0;
  // An empty slot, one from another store or one without a position begins a new pass with a fresh
  // read. Later steps go on in the current snapshot, which FindBySubject also replaces, so a
  // search should not be mixed into a running pass.
  if (*slot == nullptr || (*slot)->store != this || (*slot)->position < 0) {
    Reload();
  } else {
    next = (*slot)->position + 1;
  }
  if (next >= static_cast<int32_t>(snapshot.size())) {
    // With two certificates the slot goes through positions 0 and 1, then 2 ends the pass. The
    // cleared slot makes a further call start over.
    slot->reset();
    return kCertStoreEnd;
  }
  // An existing object is reused, so each step overwrites the certificate the caller saw before.
  if (*slot == nullptr) *slot = std::make_unique<CCertificate>();
  (*slot)->Attach(this, snapshot[static_cast<size_t>(next)]);
  (*slot)->position = next;
  return 0;
}

int32_t CCertStore::FindBySubject(const char* name, std::unique_ptr<CCertificate>* slot) {
  if (name == nullptr || !open) return kCertStoreNotFound;
  Reload();
  for (const std::shared_ptr<StoredCertificate>& certificate : snapshot) {
    const CXStr displayName(certificate->DisplayName().c_str());
    // The first match in load order wins. A null slot turns the search into a test for existence,
    // and without a match the slot is left untouched.
    if (displayName.CompareNoCase(name) != 0) continue;
    if (slot != nullptr) {
      if (*slot == nullptr) *slot = std::make_unique<CCertificate>();
      (*slot)->Attach(this, certificate);
    }
    return 0;
  }
  return kCertStoreNotFound;
}

int32_t CCertStore::ImportPFX(const char* path, const char* password) {
  if (path == nullptr || *path == 0) {
    errorText.AssignCString("Missing parameter");
    return -1;
  }
  switch (folder.ImportPkcs12(path, password, nullptr)) {
    case Pkcs12ImportResult::kImported:
      return 0;
    case Pkcs12ImportResult::kFileNotFound:
      errorText.Format("File not found: %s", path);
      return -1;
    case Pkcs12ImportResult::kWrongPassword:
      errorText.AssignCString("The password does not open the PKCS12 file");
      return -1;
    case Pkcs12ImportResult::kWriteFailed:
      errorText.Format("Could not write the certificate to %s", folder.Path().c_str());
      return -1;
    default:
      errorText.AssignCString("No certificate in the PKCS12 file");
      return -1;
  }
}

int32_t CCertStore::ImportBase64Certificate(const char* text) {
  if (text == nullptr) {
    errorText.AssignCString("Missing parameter");
    return -1;
  }
  // PEM with its header lines, or the bare base64 of the DER form.
  std::unique_ptr<StoredCertificate> certificate = StoredCertificate::FromPem(text, strlen(text));
  if (!certificate) {
    CStr der;
    der.AssignCString(text);
    der.FromBase64();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.GetTextOrEmpty());
    // d2i_X509 moves the pointer it is given forward, so it gets the local copy.
    X509* parsed = d2i_X509(nullptr, &bytes, der.GetLength());
    // OpenSSL queues parse errors per thread; left there, they could show up as the reason for a
    // later, unrelated failure.
    ERR_clear_error();
    if (parsed != nullptr) certificate = StoredCertificate::Adopt(parsed, nullptr, nullptr, "");
  }
  if (!certificate) {
    errorText.AssignCString("The text holds no certificate");
    return -1;
  }
  // The add's own failure code, -8, becomes -1 here so that both imports fail with the same value.
  return AddStoredCertificate(*certificate) == 0 ? 0 : -1;
}

// --- CCertStoreSet -----------------------------------------------------------------

bool CCertStoreSet::Open(int32_t flags) {
  struct Account {
    int32_t openBit;
    int32_t defaultBit;
    const char* name;
    const char* folderName;
  };
  static constexpr Account kAccounts[] = {
      {kCertStoresComputer, kCertStoresDefaultComputer, kComputerAccount, "computer"},
      {kCertStoresUser, kCertStoresDefaultUser, kUserAccount, "user"},
      {kCertStoresService, kCertStoresDefaultService, kServiceAccount, "service"}};
  for (const Account& account : kAccounts) {
    // A default bit without its open bit has no effect. Flags 0x23 open the computer stores as 0
    // and 1 and the user stores as 2 and 3, and make 3 the default. If several default bits apply,
    // the last account in the table wins.
    if ((flags & account.openBit) == 0) continue;
    OpenAccount(account.name, account.folderName, account.openBit == kCertStoresComputer);
    // The default is the account's "AddressBook", the store right after its "MY".
    if ((flags & account.defaultBit) != 0) defaultIndex = GetStoreCount() - 1;
  }
  return true;
}

void CCertStoreSet::OpenAccount(const char* account, const char* folderName, bool computer) {
  // Open relies on this order: it takes the store added last as the account's default.
  for (const char* storeName : {kPersonalStore, kAddressBookStore}) {
    const std::string displayName = std::string(account) + "/" + storeName;
    // The computer's personal store is the one the TLS listeners take certificates from.
    const std::string folder = computer && strcmp(storeName, kPersonalStore) == 0
                                   ? GetCertificateStoreFolder()
                                   : SystemStoreFolder(folderName, storeName);
    stores.push_back(std::make_unique<CCertStore>(displayName.c_str(), folder));
  }
}

CCertStore* CCertStoreSet::GetStore(int32_t index) const {
  // The initial default index of -1 ends here too, which is how GetDefaultStore gives null.
  if (index < 0 || index >= GetStoreCount()) return nullptr;
  return stores[static_cast<size_t>(index)].get();
}
