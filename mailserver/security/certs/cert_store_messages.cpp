// The message operations over certificates of the system stores, on OpenSSL's CMS
// (RFC 5652, the successor of PKCS #7 whose encoding it keeps): a detached signature,
// the decryption of enveloped data (with an inner opaque-signed message unwrapped) and
// the check of a detached signature. Inputs and outputs are DER bytes except the
// signature that SignWithCertificate gives, which is base64 in lines of 68 characters.
//
// Security: signing uses SHA-256. The two checks prove that the signed bytes are those
// the signer's certificate (carried in the message) signed; they do not say whether that
// signer is trusted, which the caller decides.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "mailserver/security/certs/cert_store_set.h"
#include "mailserver/security/certs/cms_pointers.h"
#include "mailserver/security/certs/openssl_cert_key.h"

namespace {


BioPointer ReadBio(const char* bytes, int32_t length) {
  return BioPointer(BIO_new_mem_buf(bytes, length));
}

int32_t FailWith(CStr& error, const char* fallback) {
  error.AssignCString(TakeOpenSslErrorText(fallback).c_str());
  return -1;
}

// The header block of a MIME entity (up to its blank line), or "" without one.
std::string HeaderBlock(const std::string& entity) {
  size_t end = entity.find("\r\n\r\n");
  if (end == std::string::npos) end = entity.find("\n\n");
  return end == std::string::npos ? std::string() : entity.substr(0, end);
}

}  // namespace

bool IsOpaqueSignedEntity(const std::string& entity) {
  std::string headers = HeaderBlock(entity);
  for (char& c : headers) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // Older writers use the "x-" form of the type, RFC 8551 the plain one.
  return headers.find("application/x-pkcs7-mime") != std::string::npos ||
         headers.find("application/pkcs7-mime") != std::string::npos;
}

bool UnwrapOpaqueSigned(const std::string& entity, std::string& content, CStr& error) {
  BioPointer input = ReadBio(entity.data(), static_cast<int32_t>(entity.size()));
  CmsPointer cms(input != nullptr ? SMIME_read_CMS(input.get(), nullptr) : nullptr);
  BioPointer output(BIO_new(BIO_s_mem()));
  if (cms == nullptr || output == nullptr ||
      CMS_verify(cms.get(), nullptr, nullptr, nullptr, output.get(),
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    FailWith(error, "Could not verify the signed content");
    return false;
  }
  content = TakeBioBytes(output.get());
  return true;
}

int32_t SignWithCertificate(CCertificate& certificate, CStr& data, CStr& error) {
  const StoredCertificate* stored = certificate.GetContext();
  if (stored == nullptr || !stored->HasPrivateKey()) {
    error.AssignCString("Could not sign");
    return -1;
  }
  BioPointer input = ReadBio(data.GetTextOrEmpty(), data.GetLength());
  constexpr unsigned int kFlags = CMS_DETACHED | CMS_BINARY | CMS_NOATTR | CMS_PARTIAL;
  CmsPointer cms(input != nullptr ? CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags) : nullptr);
  if (cms == nullptr ||
      CMS_add1_signer(cms.get(), stored->Certificate(), stored->PrivateKey(), EVP_sha256(), kFlags) == nullptr ||
      CMS_final(cms.get(), input.get(), nullptr, kFlags) != 1) {
    ERR_clear_error();
    error.AssignCString("Could not sign");
    return -1;
  }
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) {
    ERR_clear_error();
    error.AssignCString("Could not get signed size");
    return -1;
  }
  data.SetBytes(length, der);
  OPENSSL_free(der);
  data.ToBase64(true);
  return 0;
}

int32_t CCertStoreSet::DecryptAndVerify(CCertificate& recipient, CStr& data, CStr& error) {
  const StoredCertificate* stored = recipient.GetContext();
  if (stored == nullptr || !stored->HasPrivateKey()) {
    error.AssignCString("The certificate has no private key");
    errorText.Assign(error);
    return -1;
  }
  BioPointer input = ReadBio(data.GetTextOrEmpty(), data.GetLength());
  CmsPointer cms(input != nullptr ? d2i_CMS_bio(input.get(), nullptr) : nullptr);
  BioPointer output(BIO_new(BIO_s_mem()));
  if (cms == nullptr || output == nullptr ||
      CMS_decrypt(cms.get(), stored->PrivateKey(), stored->Certificate(), nullptr, output.get(), CMS_BINARY) != 1) {
    FailWith(error, "Could not decrypt");
    errorText.Assign(error);
    return -1;
  }
  std::string content = TakeBioBytes(output.get());
  if (IsOpaqueSignedEntity(content)) {
    std::string inner;
    if (!UnwrapOpaqueSigned(content, inner, error)) {
      errorText.Assign(error);
      return -1;
    }
    content.swap(inner);
  }
  data.SetBytes(static_cast<int32_t>(content.size()), content.data());
  return 0;
}

int32_t CCertStoreSet::VerifyDetached(const CStr& signature, CStr& content,
                                      std::unique_ptr<CCertificate>* signer, CStr& error) {
  // The CR LF before the boundary belongs to the boundary, not to the signed part.
  int32_t length = content.GetLength();
  if (length >= 2 && memcmp(content.GetTextOrEmpty() + length - 2, "\r\n", 2) == 0) length -= 2;
  BioPointer signedPart = ReadBio(content.GetTextOrEmpty(), length);
  BioPointer input = ReadBio(signature.GetTextOrEmpty(), signature.GetLength());
  CmsPointer cms(input != nullptr ? d2i_CMS_bio(input.get(), nullptr) : nullptr);
  if (cms == nullptr || signedPart == nullptr ||
      CMS_verify(cms.get(), nullptr, nullptr, signedPart.get(), nullptr,
                 CMS_DETACHED | CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    FailWith(error, "Could not verify the signature");
    errorText.Assign(error);
    return -1;
  }
  if (signer != nullptr) {
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    X509* first = signers != nullptr && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    if (first != nullptr && X509_up_ref(first) == 1) {
      std::unique_ptr<StoredCertificate> wrapped = StoredCertificate::Adopt(first, nullptr, nullptr, "");
      if (wrapped != nullptr) {
        *signer = std::make_unique<CCertificate>();
        (*signer)->Attach(nullptr, std::shared_ptr<StoredCertificate>(std::move(wrapped)));
      }
    }
  }
  return 0;
}
