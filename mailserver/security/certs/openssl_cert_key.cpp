// Reading one certificate file of the secure component's store by its extension.
#include "mailserver/security/certs/openssl_cert_key.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "shared/platform/cert_store.h"
#include "shared/platform/cert_text.h"
#include "shared/platform/file_system.h"

namespace {

// The extension after the file name's last '.', or "" when the name has none.
std::string FileExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "certs.d/priv_a" has no extension,
  // while "certs.d/priv_a.pem" gives "pem". A name that ends in a dot gives "" as well.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

// path + "." + the extension of the first such file of its folder, or "".
std::string CompleteWithExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // The folder keeps its slash: "store/priv_a" splits into the folder "store/" and the prefix
  // "priv_a.". A path without a slash is looked up in the current folder.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  std::vector<FsDirectoryEntry> entries;
  if (FsReadDirectory(folder.c_str(), &entries) != FsError::kNone) return "";
  for (const FsDirectoryEntry& entry : entries) {
    // The size test asks for at least one character after the dot, so a file named just "priv_a."
    // is no match.
    if (!entry.isDirectory && entry.name.size() > prefix.size() &&
        entry.name.compare(0, prefix.size(), prefix) == 0) {
      // Starting one character before the prefix's end keeps the dot. With the 7 characters of
      // "priv_a." the entry "priv_a.pfx" yields ".pfx", which is added to the caller's path.
      return path + entry.name.substr(prefix.size() - 1);
    }
  }
  return "";
}

}  // namespace

std::string TakeOpenSslErrorText(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  // The whole queue is emptied, not just the reported entry, so that a later failure can't be
  // explained with an older error.
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Hands the code straight back, so a failing branch can set the text and return in one statement.
int32_t COpenSSLCertKey::Fail(int32_t code, const char* text) {
  errorText.AssignCString(text);
  return code;
}

int32_t COpenSSLCertKey::LoadFile(const char* path, const char* password) {
  // Results of an earlier load go first. The early returns below then leave no certificate, and
  // validTo stays 0 on each failure because it is set only at the end.
  certificate.reset();
  validTo = 0;
  errorText.Empty();
  std::string file = path != nullptr ? path : "";
  std::string extension = FileExtension(file);
  // Names made from an address end in its domain ("priv_a@example.org"): a last part that
  // is no certificate type of a file that does not exist is completed like a bare name.
  const bool knownType = extension == "pfx" || extension == "pem" || extension == "p7b" || extension == "cer";
  if (extension.empty() || (!knownType && !FsCanRead(file.c_str()))) {
    const std::string completed = CompleteWithExtension(file);
    // With an extension but nothing to complete it, the path goes on unchanged and ends in the
    // last branch below as an unknown format.
    if (completed.empty() && extension.empty()) return Fail(kCertKeyUnknownFormat, "No certificate file");
    if (!completed.empty()) {
      file = completed;
      extension = FileExtension(file);
    }
  }
  int32_t result = kCertKeyUnknownFormat;
  if (extension == "pfx") {
    result = LoadPkcs12(file.c_str(), password);
  } else if (extension == "pem") {
    result = LoadPem(file.c_str(), password);
  } else if (extension == "p7b") {
    result = LoadPkcs7(file.c_str());
  } else if (extension == "cer") {
    return Fail(kCertKeyUnsupported, "Unsupported certificate format");
  } else {
    return Fail(kCertKeyUnknownFormat, "Unknown certificate format");
  }
  // This dereference relies on a loader returning 0 only with certificate set. LoadPem and
  // LoadPkcs7 test for it; LoadPkcs12 relies on kImported.
  if (result == 0) validTo = certificate->NotAfter();
  return result;
}

int32_t COpenSSLCertKey::LoadPkcs12(const char* path, const char* password) {
  Pkcs12ImportResult result;
  certificate = ReadPkcs12File(path, password, &result);
  // Every failure gives the same code, so only the text tells a wrong password from a file without
  // a certificate.
  switch (result) {
    case Pkcs12ImportResult::kImported:
      return 0;
    case Pkcs12ImportResult::kWrongPassword:
      return Fail(kCertKeyUnreadable, "Mac verify error (wrong password?) in PKCS12 file");
    case Pkcs12ImportResult::kNoCertificate:
      return Fail(kCertKeyUnreadable, "No certificate in PKCS12 file");
    default:
      return Fail(kCertKeyUnreadable, "Error loading PKCS12 file");
  }
}

int32_t COpenSSLCertKey::LoadPem(const char* path, const char* password) {
  std::string content;
  if (!ReadCertFile(path, kCertFileMaxBytes, &content)) {
    return Fail(kCertKeyUnreadable, "Error loading PEM file");
  }
  certificate = StoredCertificate::FromPem(content.data(), content.size(), password);
  // The PEM text may hold a private key, so it is wiped right after parsing, before the result is
  // looked at and on both outcomes.
  OPENSSL_cleanse(content.data(), content.size());
  if (!certificate) {
    return Fail(kCertKeyUnreadable, TakeOpenSslErrorText("No certificate in PEM file").c_str());
  }
  return 0;
}

int32_t COpenSSLCertKey::LoadPkcs7(const char* path) {
  std::string content;
  if (!ReadCertFile(path, kCertFileMaxBytes, &content)) {
    return Fail(kCertKeyUnreadable, "Error loading PKCS7 file");
  }
  // The BIO reads content in place without copying, so content must outlive it.
  BIO* input = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  PKCS7* bundle = input != nullptr ? PEM_read_bio_PKCS7(input, nullptr, nullptr, nullptr) : nullptr;
  // PEM is tried first, then the same bytes as DER. d2i_PKCS7 moves the pointer it is given, hence
  // the separate variable.
  if (bundle == nullptr && input != nullptr) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content.data());
    bundle = d2i_PKCS7(nullptr, &bytes, static_cast<long>(content.size()));
  }
  BIO_free(input);
  // A DER file leaves the error of the failed PEM attempt in the queue even when it loads. Without
  // this call a later TakeOpenSslErrorText could report it.
  ERR_clear_error();
  if (bundle == nullptr) return Fail(kCertKeyUnreadable, "Error loading PKCS7 file");
  STACK_OF(X509)* certificates = nullptr;
  const int type = OBJ_obj2nid(bundle->type);
  if (type == NID_pkcs7_signed) {
    certificates = bundle->d.sign->cert;
  } else if (type == NID_pkcs7_signedAndEnveloped) {
    certificates = bundle->d.signed_and_enveloped->cert;
  }
  if (certificates == nullptr || sk_X509_num(certificates) == 0) {
    PKCS7_free(bundle);
    // This is -1 and not kCertKeyUnreadable, so CSecureCertStore::FindCertificate handles it in
    // its default case.
    return Fail(-1, "No certificates in PKCS7 file");
  }
  // The stack belongs to the bundle and goes with PKCS7_free, so whatever is kept has to be a
  // copy. Of three certificates the first becomes the main one and the other two the chain; with a
  // single one the chain stays null.
  X509* first = X509_dup(sk_X509_value(certificates, 0));
  STACK_OF(X509)* chain = nullptr;
  if (sk_X509_num(certificates) > 1) {
    chain = sk_X509_new_null();
    for (int index = 1; chain != nullptr && index < sk_X509_num(certificates); index++) {
      X509* copy = X509_dup(sk_X509_value(certificates, index));
      if (copy != nullptr && sk_X509_push(chain, copy) == 0) X509_free(copy);
    }
  }
  PKCS7_free(bundle);
  certificate = StoredCertificate::Adopt(first, nullptr, chain, "");
  if (!certificate) return Fail(kCertKeyUnreadable, "Error loading PKCS7 file");
  return 0;
}

int32_t COpenSSLCertKey::GetEmailAddress(CStr& out) const {
  out.Empty();
  if (!certificate) return -1;
  X509_NAME* subject = X509_get_subject_name(certificate->Certificate());
  // Only the subject name is searched, from its start, and the first emailAddress counts. A
  // certificate with its address just in subjectAltName gives -1.
  const int index = X509_NAME_get_index_by_NID(subject, NID_pkcs9_emailAddress, -1);
  if (index < 0) return -1;
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  // A negative length is a failed conversion and 0 an empty value; both count as no address.
  // OPENSSL_free accepts the null pointer a failure may leave.
  if (length <= 0) {
    OPENSSL_free(utf8);
    return -1;
  }
  const std::string text = CertTextFromUtf8(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  out.AssignCString(text.c_str());
  return out.GetLength() > 0 ? 0 : -1;
}
