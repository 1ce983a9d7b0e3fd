// StoredCertificate: parsing the store's PEM form and reading a certificate's names,
// usages and fingerprint through OpenSSL.
#include "shared/platform/stored_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "shared/platform/cert_text.h"

namespace {

// Reads PEM text block by block, decodes each block by its label, and hands the resulting OpenSSL
// objects to a StoredCertificate that owns them. Adopt is the single point where ownership passes
// over and the key is checked against the certificate, for parsed and for ready-made objects
// alike. An object that reaches a caller therefore has a certificate, and the const methods use it
// without a null check. Those methods decode names, usages and dates afresh on each call and
// report a failure as an empty or zero result.
constexpr char kPemBegin[] = "-----BEGIN";
constexpr char kFriendlyNameAttribute[] = "friendlyName:";

struct BioCloser {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// PEM labels certificates in three ways: the current one, an older one, and OpenSSL's own form
// with trust data.
bool IsCertificateBlock(const char* name) {
  return strcmp(name, PEM_STRING_X509) == 0 || strcmp(name, PEM_STRING_X509_OLD) == 0 ||
         strcmp(name, PEM_STRING_X509_TRUSTED) == 0;
}

X509* DecodeCertificate(const char* name, const unsigned char* data, long length) {
  // The d2i functions move the pointer they are given past what they read, so they get a copy.
  const unsigned char* cursor = data;
  // A "TRUSTED CERTIFICATE" carries OpenSSL's auxiliary trust data behind the DER.
  if (strcmp(name, PEM_STRING_X509_TRUSTED) == 0) return d2i_X509_AUX(nullptr, &cursor, length);
  return d2i_X509(nullptr, &cursor, length);
}

// Unencrypted keys only: PKCS#8 and the traditional RSA and EC forms. A block with
// encryption headers or of the encrypted PKCS#8 kind is passed over.
EVP_PKEY* DecodePrivateKey(const char* name, const char* header, const unsigned char* data,
                           long length) {
  if (header != nullptr && *header != 0) return nullptr;
  const unsigned char* cursor = data;
  // PKCS#8 names its algorithm inside the data, so the key type is detected there. The traditional
  // forms hold bare key fields, and their type has to come from the label.
  if (strcmp(name, PEM_STRING_PKCS8INF) == 0) return d2i_AutoPrivateKey(nullptr, &cursor, length);
  if (strcmp(name, PEM_STRING_RSA) == 0) return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, length);
  if (strcmp(name, PEM_STRING_ECPRIVATEKEY) == 0) {
    return d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, length);
  }
  return nullptr;
}

bool IsPrivateKeyBlock(const char* name) {
  return strcmp(name, PEM_STRING_PKCS8INF) == 0 || strcmp(name, PEM_STRING_PKCS8) == 0 ||
         strcmp(name, PEM_STRING_RSA) == 0 || strcmp(name, PEM_STRING_ECPRIVATEKEY) == 0;
}

// An encrypted key block (traditional form with encryption headers, or encrypted
// PKCS#8), opened with the password: the block is written back as PEM into wiped memory
// and read by OpenSSL's key reader, which knows every encryption the tools write. The
// password goes to the default callback as its user data, so no prompt can appear.
EVP_PKEY* DecodeEncryptedPrivateKey(const char* name, const char* header,
                                    const unsigned char* data, long length,
                                    const std::string& password) {
  std::unique_ptr<BIO, BioCloser> block(BIO_new(BIO_s_secmem()));
  // The header is written back as well, because in the traditional form it names the cipher and
  // its starting value, without which the key could not be decrypted.
  if (!block || PEM_write_bio(block.get(), name, header, data, length) <= 0) return nullptr;
  return PEM_read_bio_PrivateKey(block.get(), nullptr, nullptr,
                                 const_cast<char*>(password.c_str()));
}

bool IsEncryptedKeyBlock(const char* name, const char* header) {
  // Encrypted PKCS#8 is recognised by its label alone, since its encryption parameters are inside
  // the data and its header is empty.
  if (strcmp(name, PEM_STRING_PKCS8) == 0) return true;
  return header != nullptr && *header != 0 && IsPrivateKeyBlock(name);
}

std::string OneLine(const X509_NAME* name) {
  // With a null buffer OpenSSL allocates the text itself, and it has to be released with
  // OPENSSL_free.
  char* text = X509_NAME_oneline(name, nullptr, 0);
  if (text == nullptr) return std::string();
  std::string line(text);
  OPENSSL_free(text);
  return line;
}

// The value of the first "friendlyName:" line in the attribute text before the first
// PEM block (UTF-8 there), in ANSI.
std::string FriendlyNameBeforeBlocks(const char* text, size_t length) {
  const char* end = text + length;
  // Searches by length, as the text need not end in a null byte; the "- 1" leaves the constant's
  // own terminator out of the match. Cutting the search at the first block keeps attributes of
  // later blocks from supplying the name.
  const char* firstBlock = static_cast<const char*>(memmem(text, length, kPemBegin, sizeof kPemBegin - 1));
  if (firstBlock != nullptr) end = firstBlock;
  const size_t headerLength = static_cast<size_t>(end - text);
  const char* attribute = static_cast<const char*>(
      memmem(text, headerLength, kFriendlyNameAttribute, sizeof kFriendlyNameAttribute - 1));
  if (attribute == nullptr) return std::string();
  // For a line "friendlyName: My Site" the value starts behind the colon, the blank is skipped,
  // and the result is "My Site".
  const char* value = attribute + sizeof kFriendlyNameAttribute - 1;
  while (value < end && *value == ' ') ++value;
  const char* lineEnd = value;
  while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
  return CertTextFromUtf8(value, static_cast<size_t>(lineEnd - value));
}

// Certificate strings come in several encodings. OpenSSL brings them all to UTF-8 first, so one
// conversion to ANSI is enough.
std::string AnsiFromAsn1String(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length <= 0) return std::string();
  std::string text = CertTextFromUtf8(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::string FirstNameEntry(const X509_NAME* name, int nid) {
  // The search starts behind the given index, so -1 includes the very first entry.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::string();
  return AnsiFromAsn1String(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string FirstAlternativeName(const X509* certificate, int type) {
  // The answer is a decoded copy that must be freed here. It is null when the extension is absent,
  // and also when it cannot be decoded or occurs more than once.
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return std::string();
  std::string text;
  // The loop goes on while text is empty, so an entry of the right type without usable text is
  // passed over for the next one.
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && text.empty(); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
    // The entry is a union whose valid member depends on its type. Reading ia5 is right for the
    // e-mail and DNS types passed in this file; a type such as an IP address would need another
    // member.
    if (entry->type == type) text = AnsiFromAsn1String(entry->d.ia5);
  }
  GENERAL_NAMES_free(names);
  return text;
}

}  // namespace

// These calls all accept null, so an object without key or chain needs no special case. The last
// one frees the chain's certificates together with the stack.
StoredCertificate::~StoredCertificate() {
  X509_free(certificate);
  EVP_PKEY_free(key);
  sk_X509_pop_free(chain, X509_free);
}

std::unique_ptr<StoredCertificate> StoredCertificate::Adopt(X509* newCertificate,
                                                            EVP_PKEY* newKey,
                                                            STACK_OF(X509)* newChain,
                                                            const std::string& name) {
  // The object takes all the pointers before anything is checked, so each null answer below frees
  // them through the destructor. The constructor is private, which rules out make_unique.
  std::unique_ptr<StoredCertificate> stored(new StoredCertificate());
  stored->certificate = newCertificate;
  stored->key = newKey;
  stored->chain = newChain;
  stored->friendlyName = name;
  if (newCertificate == nullptr) return nullptr;
  // Compares the public key in the certificate with that of the private key. The error a mismatch
  // leaves in OpenSSL's per-thread queue is cleared, so that a later, unrelated call does not seem
  // to have failed.
  if (newKey != nullptr && X509_check_private_key(newCertificate, newKey) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return stored;
}

std::unique_ptr<StoredCertificate> StoredCertificate::FromPem(const char* text, size_t length,
                                                              const char* keyPassword) {
  // The memory BIO takes its length as an int, so larger input is refused before the cast.
  if (text == nullptr || length == 0 || length > INT32_MAX) return nullptr;
  std::string password = keyPassword != nullptr ? CertTextToUtf8(keyPassword) : std::string();
  // This BIO reads the caller's bytes in place and does not copy them; text must stay valid until
  // the function returns.
  std::unique_ptr<BIO, BioCloser> bio(BIO_new_mem_buf(text, static_cast<int>(length)));
  if (!bio) return nullptr;
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* chain = nullptr;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long dataLength = 0;
    // Ends at the first read that fails, whether the text is finished or a block is malformed.
    // Blocks decoded before that are kept.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &dataLength) != 1) break;
    if (IsCertificateBlock(name)) {
      X509* decoded = DecodeCertificate(name, data, dataLength);
      // A block that does not decode is skipped, so the certificate is the first one that can be
      // read, not necessarily the first block.
      if (decoded != nullptr && certificate == nullptr) {
        certificate = decoded;
      } else if (decoded != nullptr) {
        // The stack is made only when a second certificate turns up, so Chain() stays null for a
        // single one.
        if (chain == nullptr) chain = sk_X509_new_null();
        // A successful push passes ownership to the stack. If there is no stack or the push fails,
        // the certificate still belongs to this loop and is freed.
        if (chain == nullptr || sk_X509_push(chain, decoded) == 0) X509_free(decoded);
      }
    } else if (key == nullptr && keyPassword != nullptr && IsEncryptedKeyBlock(name, header)) {
      // A wrong password leaves key null, so a later key block can still supply it.
      key = DecodeEncryptedPrivateKey(name, header, data, dataLength, password);
    } else if (key == nullptr) {
      // Blocks with unrelated labels and encrypted keys without a password also arrive here; they
      // give null and change nothing.
      key = DecodePrivateKey(name, header, data, dataLength);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    // The block may have been a private key.
    OPENSSL_clear_free(data, static_cast<size_t>(dataLength));
  }
  // The loop ends on the "no start line" error at the end of the text.
  ERR_clear_error();
  // Wipes the UTF-8 copy of the password before the string releases its memory.
  OPENSSL_cleanse(password.data(), password.size());
  // Without any certificate Adopt answers null and frees a key or chain found on the way.
  return Adopt(certificate, key, chain, FriendlyNameBeforeBlocks(text, length));
}

std::string StoredCertificate::DisplayName() const {
  if (!friendlyName.empty()) return friendlyName;
  const X509_NAME* subject = X509_get_subject_name(certificate);
  // The list order is the order of preference, and an empty value falls through to the next. A
  // subject with only O=Example and an e-mail address is shown as "Example".
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                  NID_pkcs9_emailAddress}) {
    std::string value = FirstNameEntry(subject, nid);
    if (!value.empty()) return value;
  }
  std::string value = FirstAlternativeName(certificate, GEN_EMAIL);
  return value.empty() ? FirstAlternativeName(certificate, GEN_DNS) : value;
}

bool StoredCertificate::HasExtendedKeyUsage() const {
  // Looks for the extension without decoding it. A damaged one therefore answers true here while
  // ExtendedKeyUsages gives an empty list, so an empty list alone does not mean that usage is
  // unrestricted.
  return X509_get_ext_by_NID(certificate, NID_ext_key_usage, -1) >= 0;
}

std::vector<std::string> StoredCertificate::ExtendedKeyUsages() const {
  std::vector<std::string> identifiers;
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
  if (usages == nullptr) return identifiers;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
    char dotted[128];
    // The final 1 asks for the dotted number even where OpenSSL knows a name, such as
    // 1.3.6.1.5.5.7.3.1 for server authentication.
    const int length = OBJ_obj2txt(dotted, sizeof dotted, sk_ASN1_OBJECT_value(usages, i), 1);
    // The length is that of the full text, even when the buffer cut it short. From 128 up the
    // identifier was truncated and is left out, since a shortened one would name something else.
    if (length > 0 && static_cast<size_t>(length) < sizeof dotted) identifiers.emplace_back(dotted);
  }
  sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
  return identifiers;
}

std::string StoredCertificate::FingerprintHex() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha1(), digest, &length) != 1) return std::string();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two digits, high half first, so 0xA7 becomes "a7" and the 20 bytes of SHA-1
    // become 40 characters.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

std::vector<unsigned char> StoredCertificate::ToDer() const {
  // The first call, with a null target, only measures; the second one writes. It moves the cursor
  // forward, which is why der.data() is copied into a variable.
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return {};
  std::vector<unsigned char> der(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  if (i2d_X509(certificate, &cursor) != length) return {};
  return der;
}

int64_t StoredCertificate::NotAfter() const {
  struct tm fields = {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &fields) != 1) return 0;
  // The fields are in UTC, so timegm is needed; mktime would read them as local time. One minute
  // past midnight on 1 January 1970 gives 60.
  return static_cast<int64_t>(timegm(&fields));
}

std::string StoredCertificate::EmailName() const {
  // The reverse of DisplayName's order: here the alternative names come before the subject.
  const std::string alternative = FirstAlternativeName(certificate, GEN_EMAIL);
  if (!alternative.empty()) return alternative;
  return FirstNameEntry(X509_get_subject_name(certificate), NID_pkcs9_emailAddress);
}

std::string StoredCertificate::SubjectOneLine() const {
  return OneLine(X509_get_subject_name(certificate));
}

std::string StoredCertificate::IssuerOneLine() const {
  return OneLine(X509_get_issuer_name(certificate));
}

std::vector<unsigned char> StoredCertificate::SerialBytes() const {
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
  if (number == nullptr) {
    ERR_clear_error();
    return {};
  }
  // The bytes are the bare magnitude, without sign or the zero byte that DER puts before a high
  // first bit: a serial encoded as 00 80 gives the single byte 80. A serial of zero has no bytes,
  // so its result is empty, just as after a failure.
  std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(number)));
  if (!bytes.empty()) BN_bn2bin(number, bytes.data());
  BN_free(number);
  return bytes;
}
