// The S/MIME operations of the certificate store on one e-mail (RFC 8551, RFC 1847):
// signing with the sender's certificate, encryption for one recipient, decryption with
// the recipient's key and the check of a signature, over OpenSSL for certificates kept in
// files and over the system stores for the others.
//
// Security: the e-mail is hostile input; OpenSSL's S/MIME reader parses it, and only the
// header block of a decrypted entity is split here. A signature is made and its digest named (SHA-256) before the e-mail is changed, so a
// failed signature never leaves a half-signed message. A signature counts as valid only
// when its signer chains to a trusted issuer.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "mailserver/security/certs/cms_pointers.h"
#include "mailserver/security/certs/secure_cert_store.h"
#include "mailserver/security/smime/secure_message.h"
#include "mailserver/security/smime/signed_entity.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"

namespace {

constexpr char kSignedType[] =
    "multipart/signed;protocol=\"application/x-pkcs7-signature\";micalg=sha-256;";
constexpr char kSignedPreamble[] = "This is an S/MIME signed message.";
constexpr char kSignatureType[] = "application/x-pkcs7-signature";
constexpr char kSignatureName[] = "smime.p7s";

struct Pkcs7Deleter {
  void operator()(PKCS7* pkcs7) const { PKCS7_free(pkcs7); }
};
using Pkcs7Pointer = std::unique_ptr<PKCS7, Pkcs7Deleter>;

// OpenSSL's text for its last error and the code: "<text> (<code>)"; the queue is cleared.
std::string OpenSslFailure() {
  const unsigned long code = ERR_peek_last_error();
  char text[256] = "";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::string(text) + " (" + std::to_string(code) + ")";
}

int32_t Fail(CStr& error, int32_t code, const std::string& text) {
  error.AssignCString(text.c_str());
  return code;
}

std::string TextOf(const CStr& text) { return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength())); }

bool IsSevenBit(const std::string& bytes) {
  for (const char byte : bytes) {
    if (static_cast<unsigned char>(byte) > 127) return false;
  }
  return true;
}

// A detached SHA-256 PKCS #7 signature of data as base64 lines; the certificate's chain
// travels with it so that a peer can build the path to its trusted issuer.
int32_t SignWithFile(const StoredCertificate& certificate, const std::string& data, CStr& signature, CStr& error) {
  constexpr int kFlags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_PARTIAL;
  BioPointer input(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  Pkcs7Pointer pkcs7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, kFlags));
  if (input == nullptr || pkcs7 == nullptr ||
      PKCS7_sign_add_signer(pkcs7.get(), certificate.Certificate(), certificate.PrivateKey(), EVP_sha256(),
                            kFlags) == nullptr) {
    return Fail(error, -1, OpenSslFailure());
  }
  STACK_OF(X509)* chain = certificate.Chain();
  for (int index = 0; chain != nullptr && index < sk_X509_num(chain); index++) {
    PKCS7_add_certificate(pkcs7.get(), sk_X509_value(chain, index));
  }
  if (PKCS7_final(pkcs7.get(), input.get(), kFlags) != 1) return Fail(error, -1, OpenSslFailure());
  unsigned char* der = nullptr;
  const int length = i2d_PKCS7(pkcs7.get(), &der);
  if (length <= 0) return Fail(error, -1, OpenSslFailure());
  signature.SetBytes(length, der);
  OPENSSL_free(der);
  signature.ToBase64(true);
  return 0;
}

int32_t Sign(CSecureCertEntry& entry, const std::string& data, CStr& signature, CStr& error) {
  const StoredCertificate* stored = entry.openssl != nullptr ? entry.openssl->GetCertificate() : nullptr;
  if (stored != nullptr && stored->HasPrivateKey()) return SignWithFile(*stored, data, signature, error);
  if (entry.windows != nullptr) {
    signature.SetBytes(static_cast<int32_t>(data.size()), data.data());
    return SignWithCertificate(*entry.windows, signature, error);
  }
  return Fail(error, -2, "No private key for the certificate");
}

// The certificate and key an entry holds, or null.
const StoredCertificate* CertificateOf(const CSecureCertEntry& entry) {
  if (entry.openssl != nullptr && entry.openssl->GetCertificate() != nullptr) return entry.openssl->GetCertificate();
  return entry.windows != nullptr ? entry.windows->GetContext() : nullptr;
}

// The header lines of the e-mail that are not its MIME headers: what the envelope of an
// encrypted copy shows (From, To, Subject, Date ...).
std::string OuterHeaders(CEmail& email) {
  CStr headers;
  email.WriteAllHeaders(headers);
  std::string kept;
  bool keeping = false;
  const std::string text = TextOf(headers);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.empty()) break;
    if (line[0] != ' ' && line[0] != '\t') {
      keeping = strncasecmp(line.c_str(), "content-", 8) != 0 && strncasecmp(line.c_str(), "mime-version:", 13) != 0;
    }
    if (keeping) kept += line + "\r\n";
  }
  return kept;
}

}  // namespace

int32_t CSecureCertStore::SignMessage(CSecureMessage& message, CStr& error) {
  CEmail& email = *message.GetEmail();
  CSecureCertEntry* entry = nullptr;
  const int32_t found = FindCertificate(true, email.GetFromAddressText(), &entry, error);
  if (found != 0) return found;
  // The entity signed is the message's content exactly as it goes out, made safe for
  // any transport first; the e-mail becomes multipart/signed only once there is a
  // signature to go with it.
  CStr whole;
  email.WriteAll(whole);
  // The entity keeps its last line end: the line end before the next delimiter belongs
  // to the delimiter (RFC 2046 5.1.1), so the part ends with the data's own, and the
  // body reaches the reader as it was sent, its last line break included.
  const std::string data = SignedEntityOf(TextOf(whole));
  CStr signature;
  const int32_t result = Sign(*entry, data, signature, error);
  if (result != 0) return result;
  std::string signatureLines = TextOf(signature);
  while (!signatureLines.empty() && (signatureLines.back() == '\n' || signatureLines.back() == '\r')) {
    signatureLines.pop_back();
  }
  CStr boundary;
  FormatMimeBoundary(boundary, 0);
  const std::string dashes = std::string("--") + boundary.GetTextOrEmpty();
  // The whole multipart body but its close delimiter, which the output writes after a
  // body held in memory.
  const std::string body = std::string(kSignedPreamble) + "\r\n\r\n" + dashes + "\r\n" + data + "\r\n" + dashes +
                           "\r\nContent-Type: " + kSignatureType + "; name=\"" + kSignatureName +
                           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
                           kSignatureName + "\"\r\n\r\n" + signatureLines;
  // The message's own MIME fields give way to those of multipart/signed (edited values
  // stand in their lines, and an empty one writes none).
  if (email.GetContentDisposition() != nullptr) email.SetContentDisposition("");
  static const char kMimeVersion[] = "MIME-Version:";
  if (email.FindHeaderLine(sizeof kMimeVersion - 1, kMimeVersion) == nullptr) email.SetMimeVersion("1.0");
  email.DeleteSubParts();
  email.ClearContentEdits();
  email.SetContentType(kSignedType);
  email.SetBoundary(boundary.GetTextOrEmpty());
  email.SetTransferEncoding(IsSevenBit(data) ? "7bit" : "8bit");
  email.SetBody(static_cast<int32_t>(body.size()), body.data());
  email.SetModified(1);
  return 0;
}

int32_t CSecureCertStore::EncryptMessage(CSecureMessage& message, const char* address, CStr& output, CStr& error) {
  CSecureCertEntry* entry = nullptr;
  const int32_t found = FindCertificate(false, address, &entry, error);
  if (found != 0) return found;
  const StoredCertificate* certificate = CertificateOf(*entry);
  if (certificate == nullptr) return Fail(error, -2, "No certificate");
  const char* path = message.GetCopyPath(error);
  if (path == nullptr) return -9;
  BioPointer input(BIO_new_file(path, "rb"));
  if (input == nullptr) return Fail(error, -9, std::string("Could not open input file '") + path + "'");
  STACK_OF(X509)* recipients = sk_X509_new_null();
  sk_X509_push(recipients, certificate->Certificate());
  constexpr unsigned int kFlags = CMS_BINARY | CMS_PARTIAL;
  CmsPointer cms(CMS_encrypt(recipients, nullptr, GetContentCipher(), kFlags));
  sk_X509_free(recipients);
  if (cms == nullptr) return Fail(error, -1, "CMS_encrypt failure:" + OpenSslFailure());
  if (CMS_final(cms.get(), input.get(), nullptr, kFlags) != 1) {
    return Fail(error, -1, "CMS_final failure:" + OpenSslFailure());
  }
  BioPointer written(BIO_new(BIO_s_mem()));
  if (written == nullptr || SMIME_write_CMS(written.get(), cms.get(), nullptr, SMIME_CRLFEOL) != 1) {
    return Fail(error, -1, "SMIME_write_CMS failure:" + OpenSslFailure());
  }
  const std::string copy = OuterHeaders(*message.GetEmail()) + TakeBioBytes(written.get());
  output.SetBytes(static_cast<int32_t>(copy.size()), copy.data());
  return 0;
}

int32_t CSecureCertStore::DecryptMessage(CSecureMessage& message, CStr& error) {
  CEmail& email = *message.GetEmail();
  CSecureCertEntry* entry = nullptr;
  const int32_t found = FindCertificate(true, email.GetRecipient(0), &entry, error);
  if (found != 0) return found;
  std::string decrypted;
  const StoredCertificate* stored = entry->openssl != nullptr ? entry->openssl->GetCertificate() : nullptr;
  if (stored != nullptr && stored->HasPrivateKey()) {
    const char* path = message.GetCopyPath(error);
    if (path == nullptr) return -9;
    BioPointer input(BIO_new_file(path, "rb"));
    CmsPointer cms(input != nullptr ? SMIME_read_CMS(input.get(), nullptr) : nullptr);
    if (cms == nullptr) return Fail(error, -1, "SMIME_read_CMS failure:" + OpenSslFailure());
    BioPointer output(BIO_new(BIO_s_mem()));
    if (output == nullptr ||
        CMS_decrypt(cms.get(), stored->PrivateKey(), stored->Certificate(), nullptr, output.get(), 0) != 1) {
      return Fail(error, -1, "CMS_decrypt failure:" + OpenSslFailure());
    }
    decrypted = TakeBioBytes(output.get());
    if (IsOpaqueSignedEntity(decrypted)) {
      std::string inner;
      if (!UnwrapOpaqueSigned(decrypted, inner, error)) return -1;
      decrypted.swap(inner);
    }
  } else if (entry->windows != nullptr && stores != nullptr) {
    CStr data;
    email.DecodeContentTo(data);
    if (stores->DecryptAndVerify(*entry->windows, data, error) != 0) return -1;
    decrypted = TextOf(data);
  } else {
    return Fail(error, -2, "No private key for the certificate");
  }
  // The decrypted entity's headers replace the e-mail's MIME headers; the rest is its body.
  size_t split = decrypted.find("\r\n\r\n");
  size_t skip = 4;
  if (split == std::string::npos) {
    split = decrypted.find("\n\n");
    skip = 2;
  }
  const std::string headers = split == std::string::npos ? std::string() : decrypted.substr(0, split);
  const std::string body = split == std::string::npos ? decrypted : decrypted.substr(split + skip);
  email.SetContentType("");
  email.SetTransferEncoding("");
  email.SetContentDisposition("");
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = start;
    // A header line with its folded continuations.
    do {
      end = headers.find('\n', end + 1);
    } while (end != std::string::npos && end + 1 < headers.size() && (headers[end + 1] == ' ' || headers[end + 1] == '\t'));
    std::string line = headers.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) email.AddHeaderLine(line.c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  email.SetBody(static_cast<int32_t>(body.size()), body.data());
  email.SetModified(1);
  return 0;
}

int32_t CSecureCertStore::VerifyMessage(CSecureMessage& message, CStr& error) {
  BIO* content = nullptr;
  PKCS7* pkcs7 = message.GetSmime(&content, error);
  if (pkcs7 == nullptr || content == nullptr) {
    return Fail(error, -9, "Could not open email stream for verification");
  }
  if (PKCS7_verify(pkcs7, nullptr, trusted.GetStore(), content, nullptr, PKCS7_BINARY) == 1) {
    // Kept for later encryption to the sender; a certificate that is not the sender's
    // own is passed over, which does not make the signature less valid.
    STACK_OF(X509)* signers = PKCS7_get0_signers(pkcs7, nullptr, 0);
    SaveSignerCertificates(message.GetEmail()->GetFromAddressText(), signers);
    sk_X509_free(signers);
    return 0;
  }
  return Fail(error, -21, OpenSslFailure());
}
