// CTLSCredential: a listener's certificate from the store or from PEM files, made into
// server settings.
#include "shared/net/tls/tls_credential.h"

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/net/certs/certificate_store.h"

namespace {

// The PEM text of a file of at most the store's size limit; false when it cannot be had.
bool ReadPemFile(const char* path, std::string& text) {
  if (path == nullptr || *path == 0 || !IsRegularFile(path) ||
      GetFileSize(path) > static_cast<int64_t>(kCertFileMaxBytes)) {
    return false;
  }
  std::unique_ptr<CStr> content = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (content == nullptr) return false;
  text.append(content->GetTextOrEmpty(), static_cast<size_t>(content->GetLength()));
  WipeBytes(content->GetData(), static_cast<size_t>(content->GetLength()));
  return true;
}

// The certificate of a PEM file, with the key of the key file (when one is given) or of
// the same file. kTLSCredentialNotFound when the file holds no certificate; a
// certificate without a key that belongs to it comes back keyless (the caller then finds
// it unusable).
int32_t LoadPemFiles(const char* certificatePath, const char* keyFile,
                     std::unique_ptr<StoredCertificate>* certificate) {
  std::string text;
  if (!ReadPemFile(certificatePath, text)) return kTLSCredentialNotFound;
  const size_t certificateLength = text.size();
  const bool keyRead = keyFile != nullptr && *keyFile != 0 && ReadPemFile(keyFile, text);
  *certificate = StoredCertificate::FromPem(text.data(), text.size());
  if (*certificate == nullptr && keyRead) {
    // A key of another certificate: the certificate alone, without a key.
    *certificate = StoredCertificate::FromPem(text.data(), certificateLength);
  }
  WipeBytes(text.data(), text.size());
  return *certificate != nullptr ? 0 : kTLSCredentialNotFound;
}

}  // namespace

int32_t CTLSCredential::Load(const char* name, uint32_t* status, const char* keyFile) {
  if (status != nullptr) *status = 0;
  if (name == nullptr || *name == 0) return kTLSCredentialNoName;
  std::unique_ptr<StoredCertificate> certificate;
  if (FindCertificateByName(name, &certificate) != 0 &&
      LoadPemFiles(name, keyFile, &certificate) != 0) {
    return kTLSCredentialNotFound;
  }
  TlsCredentialProblem problem = TlsCredentialProblem::kNone;
  std::unique_ptr<TlsContext> serverContext =
      certificate->HasPrivateKey() ? TlsContext::CreateServer(*certificate, &problem) : nullptr;
  if (!serverContext) {
    if (status != nullptr) {
      *status = !certificate->HasPrivateKey() || problem == TlsCredentialProblem::kNoPrivateKey
                    ? kTLSStatusNoCredentials
                    : kTLSStatusInternalError;
    }
    return kTLSCredentialUnusable;
  }
  context = std::move(serverContext);
  certificateName.SetText(name);
  subject = certificate->SubjectOneLine();
  issuer = certificate->IssuerOneLine();
  fingerprint = certificate->FingerprintHex();
  return 0;
}
