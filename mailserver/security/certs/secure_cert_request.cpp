// Certificate requests sent to the certificate authority's web service, and the import of
// the certificate the authority mails back (its key wrapped with the request's key).
// The certificate authority wraps issued certificates in RC4.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/arc4.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <strings.h>

#include <cstring>
#include <memory>

#include "mailserver/security/certs/secure_cert_store.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/platform/cert_store.h"
#include "shared/platform/file_system.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/client/web_client.h"

namespace {

constexpr int kRequestKeyBits = 2048;
// Digital signature, non-repudiation, key encipherment, data encipherment.
constexpr unsigned kRequestKeyUsage = 0x80 | 0x40 | 0x20 | 0x10;
constexpr int32_t kAuthorityTimeoutSeconds = 60;
constexpr char kAgentName[] = "brindlowtarlen";

// Formats a code that was saved earlier, such as CertBuildFailure's, where TakeOpenSslErrorText
// reads the live queue.
std::string OpenSslCodeText(unsigned long code) {
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool WritePrivateFile(const char* path, const std::string& bytes) {
  CAtomicFileWriter writer;
  // The chain stops at the first step that fails, and Discard then ends the write whichever step
  // it was.
  if (writer.Begin(path, kCertFileMode) && writer.Write(bytes.data(), bytes.size()) && writer.Commit()) {
    return true;
  }
  writer.Discard();
  return false;
}

// With the two deleters the many early returns of ImportIssuedCertificate need no cleanup of their
// own for the key and the certificate.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

std::string Base64Decoded(const char* text) {
  CStr bytes;
  bytes.AssignCString(text);
  bytes.FromBase64();
  // The length is passed on explicitly because decoded key and cipher bytes may contain zeros,
  // which would cut a C string short.
  return std::string(bytes.GetTextOrEmpty(), static_cast<size_t>(bytes.GetLength()));
}

}  // namespace

// RequestCertificate writes the key under this name and ImportIssuedCertificate looks for it
// there, so both must get the same result for the same address. Changing the naming would cut off
// requests still waiting for an answer. The address becomes part of a path and is therefore
// sanitized first; path is left empty on failure.
bool CSecureCertStore::KeyFileName(const char* address, CStr& path) const {
  path.Empty();
  if (address == nullptr || *address == 0) return false;
  CXStr name(address);
  name.SanitizeFileName(false, false);
  if (name.GetLength() == 0) return false;
  path.Format("%s/%s.pkey", kSecureCertsKeyFolder, name.GetTextOrEmpty());
  return true;
}

int32_t CSecureCertStore::RequestCertificate(const CCsrSubject& subject, CStr& reply) {
  if (caHost.GetLength() == 0) {
    reply.Append("No certificate authority configured");
    return kCertRequestFailed;
  }
  // GetValue gives "" for a subject without emailAddress, and KeyFileName refuses that, so no
  // request is built without an address to file its key under.
  const std::string address = subject.GetValue("emailAddress");
  CStr keyPath;
  if (!KeyFileName(address.c_str(), keyPath)) {
    reply.Append("Error adding subject to request");
    return kCertRequestFailed;
  }
  CertificateRequestSpec spec;
  spec.subject = subject.GetEntries();
  spec.keyBits = kRequestKeyBits;
  // The four bits add up to 0xF0, the upper half of the first KeyUsage byte.
  spec.keyUsageByte = kRequestKeyUsage;
  spec.extendedKeyUsages = {kOidEmailProtection};
  // Fields that can't be used don't fail the request; they come back in skippedFields and are
  // reported in the reply below, ahead of the authority's answer.
  spec.skipUnusableNameFields = true;
  CertificateRequestResult request;
  CertBuildFailure failure;
  if (!BuildCertificateRequest(spec, &request, &failure)) {
    const char* step = failure.step == CertBuildStep::kKey ? "Could not generate RSA key: "
                       : failure.step == CertBuildStep::kName ? "Error adding subject to request"
                                                              : "Error signing request: ";
    reply.AppendFormat("%s%s", step, OpenSslCodeText(failure.code).c_str());
    return kCertRequestFailed;
  }
  for (const std::string& skipped : request.skippedFields) {
    reply.AppendFormat("Error finding NID for %s\n", skipped.c_str());
  }
  // The key is kept before the request leaves, so that the authority's answer always
  // finds it; it marks the request as pending.
  CreateDirectoryPath(kSecureCertsKeyFolder, kPrivateFolderMode);
  // A second request for the same address writes to the same path. A certificate issued for the
  // earlier key then fails the key check in ImportIssuedCertificate.
  if (!WritePrivateFile(keyPath.GetTextOrEmpty(), request.keyPem)) {
    reply.AppendFormat("Error writing private key: %s", keyPath.GetTextOrEmpty());
    return kCertRequestFailed;
  }
  // A form value: the PEM's '+', '/' and '=' would not survive form decoding unescaped.
  CStr value;
  value.AssignCString(request.requestPem.c_str());
  // Only the value is escaped. The "=" of "csr=" is appended separately below, since it has to
  // stay a plain separator.
  value.UrlEncode();
  CStr url;
  url.Format("https://%s%s", caHost.GetTextOrEmpty(), kCertAuthorityPath);
  CWebClient client(true, kAgentName);
  client.SetURL(url.GetTextOrEmpty());
  client.request.SetMethod("POST");
  client.request.SetContentType("application/x-www-form-urlencoded");
  client.request.AppendBody("csr=");
  client.request.AppendBody(value.GetTextOrEmpty());
  std::unique_ptr<CStr> body;
  const int32_t status =
      client.ExecuteWinInet(nullptr, &body, kAuthorityTimeoutSeconds, kAuthorityTimeoutSeconds);
  // The body is added for every status, so a refusal by the authority reaches the caller along
  // with the failure code. The key file stays in place either way.
  if (body != nullptr) reply.AppendCStr(*body);
  return status == 200 ? 0 : kCertRequestFailed;
}

// Works backwards through the authority's packing: the saved request key unwraps the RC4 key,
// which decrypts the certificate's PEM text. The certificate is checked against key and address,
// then packed with the key into a PKCS #12 file for the default system store.
int32_t CSecureCertStore::ImportIssuedCertificate(const char* address, const char* keyBase64,
                                                  const char* encryptBase64, CStr& error) {
  CStr keyPath;
  std::string keyPem;
  // KeyFileName refuses a null address, so past this test address is not null. The strlen and the
  // error text further down depend on that.
  if (!KeyFileName(address, keyPath) ||
      !FsReadSmallFile(keyPath.GetTextOrEmpty(), kCertFileMaxBytes, &keyPem)) {
    error.Format("No pending certificate request for %s", address != nullptr ? address : "");
    return kCertStoreNotFound;
  }
  BIO* keyInput = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      keyInput != nullptr ? PEM_read_bio_PrivateKey(keyInput, nullptr, nullptr, nullptr) : nullptr);
  BIO_free(keyInput);
  // The BIO reads keyPem in place, so the wipe has to wait until the key is parsed and the BIO
  // freed.
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
  if (key == nullptr) {
    error.Format("Could not load private key: %s", TakeOpenSslErrorText("").c_str());
    return -1;
  }
  // The RC4 key, wrapped with the request's public key (PKCS #1 v1.5).
  const std::string wrapped = Base64Decoded(keyBase64);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
  // The buffer has the size of the RSA modulus, 256 bytes for a 2048-bit key. rc4Length goes in as
  // that capacity and comes back as the length of the unwrapped key; PKCS #1 v1.5 padding takes at
  // least 11 bytes, which leaves 245 at most.
  std::string rc4Key(static_cast<size_t>(EVP_PKEY_get_size(key.get())), '\0');
  size_t rc4Length = rc4Key.size();
  // These calls report failure as 0 or a negative number, so each is compared with 1 and not
  // merely tested for being non-zero.
  const bool unwrapped =
      context != nullptr && EVP_PKEY_decrypt_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(rc4Key.data()), &rc4Length,
                       reinterpret_cast<const unsigned char*>(wrapped.data()), wrapped.size()) == 1 &&
      rc4Length > 0;
  EVP_PKEY_CTX_free(context);
  if (!unwrapped) {
    error.Format("Could not decrypt the key: %s", TakeOpenSslErrorText("").c_str());
    return -1;
  }
  std::string certificatePem = Base64Decoded(encryptBase64);
  CryptoPP::Weak::ARC4::Decryption rc4(reinterpret_cast<const CryptoPP::byte*>(rc4Key.data()), rc4Length);
  // RC4 is a stream cipher, so the text is decrypted in place and keeps its length. It has no
  // integrity check: a wrong key just gives noise, which shows up when the PEM parser finds no
  // certificate.
  rc4.ProcessString(reinterpret_cast<CryptoPP::byte*>(certificatePem.data()), certificatePem.size());
  // Clears the whole buffer, not only the rc4Length bytes in use.
  OPENSSL_cleanse(rc4Key.data(), rc4Key.size());

  BIO* certificateInput = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  std::unique_ptr<X509, X509Deleter> certificate(
      certificateInput != nullptr ? PEM_read_bio_X509(certificateInput, nullptr, nullptr, nullptr) : nullptr);
  BIO_free(certificateInput);
  ERR_clear_error();
  if (certificate == nullptr) {
    error.AssignCString("The answer holds no certificate");
    return -1;
  }
  // Only the certificate of the pending request, for exactly its address, is taken in.
  if (X509_check_private_key(certificate.get(), key.get()) != 1 ||
      X509_check_email(certificate.get(), address, strlen(address), 0) != 1) {
    ERR_clear_error();
    error.Format("The certificate does not match the request for %s", address);
    return -1;
  }
  // The store set is null until Load has run with an own folder, and also when opening the system
  // stores failed.
  CCertStore* store = stores != nullptr ? stores->GetDefaultStore() : nullptr;
  if (store == nullptr) {
    error.AssignCString("AddPFX not implemented");
    return kCertKeyUnsupported;
  }
  // The bundle is protected with the store's password and carries the address as friendly name.
  // The zeros select OpenSSL's default algorithms and iteration counts.
  PKCS12* bundle = PKCS12_create(password.c_str(), address, key.get(), certificate.get(), nullptr,
                                 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  // With der null, i2d_PKCS12 allocates the buffer itself, which is why it is released with an
  // OpenSSL function below.
  const int derLength = bundle != nullptr ? i2d_PKCS12(bundle, &der) : -1;
  PKCS12_free(bundle);
  if (derLength <= 0) {
    error.Format("AddPFX failure:%s", TakeOpenSslErrorText("PKCS12").c_str());
    return -1;
  }
  const std::string pfx(reinterpret_cast<const char*>(der), static_cast<size_t>(derLength));
  OPENSSL_clear_free(der, static_cast<size_t>(derLength));
  CreateDirectoryPath("./temp", kPrivateFolderMode);
  int32_t result = -1;
  // ImportPFX takes a file path, so the bundle has to touch the disk. The file holds the private
  // key and is removed right after the call, whether the import worked or not.
  if (WritePrivateFile(kSecureTempPfxFile, pfx)) {
    result = store->ImportPFX(kSecureTempPfxFile, password.c_str());
    FsRemoveFile(kSecureTempPfxFile);
  }
  if (result != 0) {
    error.Format("AddPFX failure:%s", store->GetErrorText().GetTextOrEmpty());
    return -1;
  }
  return 0;
}

// Takes the two encrypted parts and the address out of the authority's mail and leaves decryption
// and checks to the other overload.
int32_t CSecureCertStore::ImportIssuedCertificate(CEmail& message, CStr& error) {
  CMimePart* attachment = message.FindFirstAttachment(0);
  const char* extension = attachment != nullptr ? attachment->GetAttachmentExtension() : nullptr;
  // Only the first attachment is looked at. A null extension covers both a mail without
  // attachments and an attachment without an extension; the comparison includes the dot and
  // ignores case.
  if (extension == nullptr || strcasecmp(extension, ".xml") != 0) {
    error.AssignCString("No certificate attachment");
    return -1;
  }
  CStr content;
  attachment->DecodeContentTo(content);
  CXMLDocument document;
  if (document.Parse(content.GetLength(), content.GetTextOrEmpty(), &error) != 0) return -1;
  // "key" holds the wrapped RC4 key and "encrypt" the certificate encrypted with it, both in
  // Base64.
  const char* keyText = document.root->GetChildText("key", CXMLNode::kFromFirstChild, CXMLNode::kSearchDepth);
  const char* encryptText =
      document.root->GetChildText("encrypt", CXMLNode::kFromFirstChild, CXMLNode::kSearchDepth);
  if (keyText == nullptr || *keyText == 0 || encryptText == nullptr || *encryptText == 0) {
    error.AssignCString("The certificate attachment holds no key");
    return -1;
  }
  // The first To address decides which pending request is meant. Without a recipient the address
  // stays null, and the other overload answers that there is no pending request.
  CEmailAddress* to = message.GetToCount() > 0 ? message.GetToAddress(0) : nullptr;
  const char* address = to != nullptr ? to->GetAddress(true) : nullptr;
  return ImportIssuedCertificate(address, keyText, encryptText, error);
}
