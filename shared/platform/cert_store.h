// A certificate store kept as a folder of PEM files, in place of a CryptoAPI system
// store: one file per certificate, named by its SHA-1 fingerprint, holding the friendly
// name as an attribute line, the certificate, its chain and its private key when the
// store has one (the layout `openssl pkcs12 -nodes` writes, so an administrator can
// drop such a file in), plus the import of PKCS#12 files.
//
// Interface (CertificateFolder, over one folder that the caller creates):
//   SetFileSuffixes(list)   which files count (default ".pem"; compared without regard to
//                           case), e.g. ".pem", ".cer", ".crt" for a folder of trusted
//                           issuers that an administrator fills;
//   SetKeyPassword(text)    the password that opens encrypted private keys of the
//                           folder's files (ANSI; null: encrypted keys are passed over);
//   Load(&certificates, &fileNames)  every certificate of the folder's files in listing
//                           order (NTFS order, see file_system.h), with the name of the
//                           file each came from (fileNames may be null); files that
//                           cannot be read or hold no certificate are passed over. kNone,
//                           or the error of reading the folder (kNotFound when missing);
//   Add(certificate, &path) writes "<fingerprint>.pem", replacing the file of an equal
//                           certificate; kNone or the file error;
//   AddNamed(certificate, fileName, &path)  the same under a name the caller chose (a
//                           plain file name: no separator, not "." or ".."; else kInvalid);
//   Remove(fileName)        deletes one file of the folder (same name rule);
//   ImportPkcs12(path, password, &added)  adds the certificate, key and further
//                           certificates of a PKCS#12 file as one entry; the password
//                           is ANSI; an empty password and no password are tried too.
//
// Security: every file is written to an exclusively created temporary name with mode
// 0600 and renamed into place, so a private key is never readable by others nor left
// half written; key bytes pass only through OpenSSL's secure-heap buffers, which are
// wiped when freed. Files larger than kCertFileMaxBytes are not read.
#ifndef SHARED_PLATFORM_CERT_STORE_H
#define SHARED_PLATFORM_CERT_STORE_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "shared/platform/file_system.h"
#include "shared/platform/stored_certificate.h"

inline constexpr size_t kCertFileMaxBytes = 1024 * 1024;
inline constexpr uint32_t kCertFileMode = 0600;
inline constexpr char kCertFileSuffix[] = ".pem";

enum class Pkcs12ImportResult {
  kImported,
  kFileNotFound,
  kUnreadable,     // not a PKCS#12 file, or too large
  kWrongPassword,  // no password fits its integrity check
  kNoCertificate,  // it parsed but holds no certificate, or a key of another one
  kWriteFailed,
};

class CertificateFolder {
 public:
  // The folder, with or without a trailing separator.
  explicit CertificateFolder(const std::string& folderPath);
  ~CertificateFolder();
  CertificateFolder(const CertificateFolder&) = delete;
  CertificateFolder& operator=(const CertificateFolder&) = delete;

  void SetFileSuffixes(std::vector<std::string> suffixes) { fileSuffixes = std::move(suffixes); }
  void SetKeyPassword(const char* password);

  FsError Load(std::vector<std::unique_ptr<StoredCertificate>>* certificates,
               std::vector<std::string>* fileNames = nullptr) const;
  // path (may be null) receives the file written.
  FsError Add(const StoredCertificate& certificate, std::string* path) const;
  FsError AddNamed(const StoredCertificate& certificate, const std::string& fileName,
                   std::string* path) const;
  FsError Remove(const std::string& fileName) const;
  // added (may be null) receives the imported certificate.
  Pkcs12ImportResult ImportPkcs12(const char* path, const char* password,
                                  std::unique_ptr<StoredCertificate>* added) const;

  const std::string& Path() const { return folder; }

 private:
  bool HasListedSuffix(const std::string& name) const;

  std::string folder;  // with a trailing '/'
  std::vector<std::string> fileSuffixes{kCertFileSuffix};
  bool hasKeyPassword = false;
  std::string keyPassword;  // ANSI; meaningful when hasKeyPassword
};

// The certificate, key and further certificates of a PKCS#12 file, opened with the
// empty password, none or the given one (ANSI); null with the reason in result.
std::unique_ptr<StoredCertificate> ReadPkcs12File(const char* path, const char* password,
                                                  Pkcs12ImportResult* result);

// The whole content of a file of at most maxBytes bytes; false when it cannot be read,
// is larger, or is no regular file.
bool ReadCertFile(const char* path, size_t maxBytes, std::string* content);

#endif  // SHARED_PLATFORM_CERT_STORE_H
