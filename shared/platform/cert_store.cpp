// CertificateFolder: the PEM folder store and its PKCS#12 import.
#include "shared/platform/cert_store.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

#include "shared/platform/cert_text.h"
#include "shared/platform/file_replacement.h"

namespace {

constexpr char kTempPrefix[] = ".cert-";
constexpr char kTempSuffix[] = ".tmp";

struct BioCloser {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using ScopedBio = std::unique_ptr<BIO, BioCloser>;

// Wipes a buffer that may have held a private key before it is released.
struct WipedString {
  std::string bytes;
  ~WipedString() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

bool HasSuffix(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() &&
         strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
}

// A name that stays inside the folder.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// The attribute line that carries the friendly name: UTF-8, with line breaks and other
// control bytes made blanks so the name cannot end the line early.
std::string FriendlyNameLine(const std::string& friendlyName) {
  std::string value = CertTextToUtf8(friendlyName);
  for (char& c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return "Bag Attributes\n    friendlyName: " + value + "\n";
}

// The file's text in a secure-heap buffer: attributes, certificate, chain, key.
ScopedBio WritePemText(const StoredCertificate& certificate) {
  ScopedBio bio(BIO_new(BIO_s_secmem()));
  if (!bio) return nullptr;
  if (!certificate.FriendlyName().empty()) {
    const std::string line = FriendlyNameLine(certificate.FriendlyName());
    if (BIO_write(bio.get(), line.data(), static_cast<int>(line.size())) !=
        static_cast<int>(line.size())) {
      return nullptr;
    }
  }
  if (PEM_write_bio_X509(bio.get(), certificate.Certificate()) != 1) return nullptr;
  STACK_OF(X509)* chain = certificate.Chain();
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    if (PEM_write_bio_X509(bio.get(), sk_X509_value(chain, i)) != 1) return nullptr;
  }
  if (certificate.HasPrivateKey() &&
      PEM_write_bio_PrivateKey(bio.get(), certificate.PrivateKey(), nullptr, nullptr, 0,
                               nullptr, nullptr) != 1) {
    return nullptr;
  }
  return bio;
}

// Old PKCS#12 files (Windows exports among them) are protected with RC2 or 3DES, which
// OpenSSL 3 keeps in its legacy provider; it is loaded beside the default one once, when
// an import first needs it.
// The provider stays loaded for the life of the process.
OSSL_PROVIDER* legacyProvider = nullptr;

void LoadLegacyProviderOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    legacyProvider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    ERR_clear_error();
  });
}

// The password that passes the file's integrity check: the empty one, none, or the
// caller's (UTF-8). False when none does.
bool FindPkcs12Password(PKCS12* bundle, const std::string& password, const char** chosen) {
  if (!PKCS12_mac_present(bundle)) {
    *chosen = password.c_str();
    return true;
  }
  if (PKCS12_verify_mac(bundle, "", 0) == 1) {
    *chosen = "";
    return true;
  }
  if (PKCS12_verify_mac(bundle, nullptr, 0) == 1) {
    *chosen = nullptr;
    return true;
  }
  if (PKCS12_verify_mac(bundle, password.c_str(), -1) == 1) {
    *chosen = password.c_str();
    return true;
  }
  return false;
}

}  // namespace

bool ReadCertFile(const char* path, size_t maxBytes, std::string* content) {
  content->clear();
  FileStatus status;
  if (FsStat(path, &status) != FsError::kNone || !IsRegularMode(status.mode) ||
      status.size < 0 || static_cast<uint64_t>(status.size) > maxBytes) {
    return false;
  }
  const int descriptor = FsOpenDescriptor(path, kFsOpenRead, 0, nullptr);
  if (descriptor < 0) return false;
  // One byte more than allowed tells a file that grew since the look at its size.
  content->resize(maxBytes + 1);
  size_t filled = 0;
  bool ok = true;
  while (filled < content->size()) {
    const int64_t count = FsReadDescriptor(descriptor, content->data() + filled,
                                           content->size() - filled);
    if (count < 0) ok = false;
    if (count <= 0) break;
    filled += static_cast<size_t>(count);
  }
  FsCloseDescriptor(descriptor);
  if (!ok || filled > maxBytes) {
    OPENSSL_cleanse(content->data(), content->size());
    content->clear();
    return false;
  }
  content->resize(filled);
  return true;
}

CertificateFolder::CertificateFolder(const std::string& folderPath) : folder(folderPath) {
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder.push_back('/');
}

CertificateFolder::~CertificateFolder() { OPENSSL_cleanse(keyPassword.data(), keyPassword.size()); }

void CertificateFolder::SetKeyPassword(const char* password) {
  OPENSSL_cleanse(keyPassword.data(), keyPassword.size());
  hasKeyPassword = password != nullptr;
  keyPassword = password != nullptr ? password : "";
}

bool CertificateFolder::HasListedSuffix(const std::string& name) const {
  for (const std::string& suffix : fileSuffixes) {
    if (HasSuffix(name, suffix)) return true;
  }
  return false;
}

FsError CertificateFolder::Load(std::vector<std::unique_ptr<StoredCertificate>>* certificates,
                                std::vector<std::string>* fileNames) const {
  certificates->clear();
  if (fileNames != nullptr) fileNames->clear();
  std::vector<FsDirectoryEntry> entries;
  const FsError error = FsReadDirectory(folder.c_str(), &entries);
  if (error != FsError::kNone) return error;
  for (const FsDirectoryEntry& entry : entries) {
    if (entry.isDirectory || !HasListedSuffix(entry.name)) continue;
    WipedString content;
    if (!ReadCertFile((folder + entry.name).c_str(), kCertFileMaxBytes, &content.bytes)) continue;
    std::unique_ptr<StoredCertificate> certificate = StoredCertificate::FromPem(
        content.bytes.data(), content.bytes.size(), hasKeyPassword ? keyPassword.c_str() : nullptr);
    if (!certificate) continue;
    certificates->push_back(std::move(certificate));
    if (fileNames != nullptr) fileNames->push_back(entry.name);
  }
  return FsError::kNone;
}

FsError CertificateFolder::Remove(const std::string& fileName) const {
  if (!IsPlainFileName(fileName)) return FsError::kInvalid;
  return FsRemoveFile((folder + fileName).c_str());
}

FsError CertificateFolder::Add(const StoredCertificate& certificate, std::string* path) const {
  const std::string fingerprint = certificate.FingerprintHex();
  if (fingerprint.empty()) return FsError::kInvalid;
  return AddNamed(certificate, fingerprint + kCertFileSuffix, path);
}

FsError CertificateFolder::AddNamed(const StoredCertificate& certificate,
                                    const std::string& fileName, std::string* path) const {
  if (!IsPlainFileName(fileName)) return FsError::kInvalid;
  const std::string target = folder + fileName;
  ScopedBio text = WritePemText(certificate);
  ERR_clear_error();
  if (!text) return FsError::kOther;
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(text.get(), &bytes);
  if (length <= 0) return FsError::kOther;

  FsFileReplacement replacement;
  FsError error = replacement.Begin(target.c_str(), kCertFileMode, kTempPrefix, kTempSuffix);
  if (error != FsError::kNone) return error;
  if (!replacement.Write(bytes, static_cast<size_t>(length))) return FsError::kNoSpace;
  error = replacement.Commit(FsRenameMode::kReplace);
  if (error == FsError::kNone && path != nullptr) *path = target;
  return error;
}

std::unique_ptr<StoredCertificate> ReadPkcs12File(const char* path, const char* password,
                                                  Pkcs12ImportResult* result) {
  *result = Pkcs12ImportResult::kFileNotFound;
  FileStatus status;
  if (path == nullptr || *path == 0 || FsStat(path, &status) != FsError::kNone) return nullptr;
  *result = Pkcs12ImportResult::kUnreadable;
  WipedString content;
  if (!ReadCertFile(path, kCertFileMaxBytes, &content.bytes)) return nullptr;
  ScopedBio input(BIO_new_mem_buf(content.bytes.data(), static_cast<int>(content.bytes.size())));
  PKCS12* bundle = input ? d2i_PKCS12_bio(input.get(), nullptr) : nullptr;
  if (bundle == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  WipedString utf8Password;
  utf8Password.bytes = CertTextToUtf8(password != nullptr ? password : "");
  const char* chosen = nullptr;
  if (!FindPkcs12Password(bundle, utf8Password.bytes, &chosen)) {
    PKCS12_free(bundle);
    ERR_clear_error();
    *result = Pkcs12ImportResult::kWrongPassword;
    return nullptr;
  }
  LoadLegacyProviderOnce();
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  const int parsed = PKCS12_parse(bundle, chosen, &key, &certificate, &chain);
  PKCS12_free(bundle);
  ERR_clear_error();
  *result = Pkcs12ImportResult::kNoCertificate;
  if (parsed != 1 || certificate == nullptr) {
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    return nullptr;
  }
  int aliasLength = 0;
  const unsigned char* alias = X509_alias_get0(certificate, &aliasLength);
  std::string friendlyName;
  if (alias != nullptr && aliasLength > 0) {
    friendlyName = CertTextFromUtf8(reinterpret_cast<const char*>(alias), static_cast<size_t>(aliasLength));
  }
  if (chain != nullptr && sk_X509_num(chain) == 0) {
    sk_X509_free(chain);
    chain = nullptr;
  }
  std::unique_ptr<StoredCertificate> stored =
      StoredCertificate::Adopt(certificate, key, chain, friendlyName);
  if (stored) *result = Pkcs12ImportResult::kImported;
  return stored;
}

Pkcs12ImportResult CertificateFolder::ImportPkcs12(
    const char* path, const char* password, std::unique_ptr<StoredCertificate>* added) const {
  if (added != nullptr) added->reset();
  Pkcs12ImportResult result;
  std::unique_ptr<StoredCertificate> stored = ReadPkcs12File(path, password, &result);
  if (!stored) return result;
  if (Add(*stored, nullptr) != FsError::kNone) return Pkcs12ImportResult::kWriteFailed;
  if (added != nullptr) *added = std::move(stored);
  return Pkcs12ImportResult::kImported;
}
