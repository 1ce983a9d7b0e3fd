// Self-signed certificates and certificate requests with OpenSSL 3's EVP interfaces.
#include "shared/platform/cert_builder.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include "shared/platform/cert_text.h"
#include "shared/platform/os_random.h"

namespace {

// Eight bytes give a 64-bit serial, of which SetRandomSerial fixes the top bit to zero.
constexpr size_t kSerialBytes = 8;

// The free function is a template argument, so the deleter carries no state. It must return void,
// which is why ScopedBio names BIO_free_all and not BIO_free, whose int result would not match.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* object) const { Free(object); }
};
using ScopedName = std::unique_ptr<X509_NAME, OpenSslDeleter<X509_NAME, X509_NAME_free>>;
using ScopedKey = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using ScopedX509 = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using ScopedRequest = std::unique_ptr<X509_REQ, OpenSslDeleter<X509_REQ, X509_REQ_free>>;
using ScopedOctets =
    std::unique_ptr<ASN1_OCTET_STRING, OpenSslDeleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using ScopedBits =
    std::unique_ptr<ASN1_BIT_STRING, OpenSslDeleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using ScopedConstraints =
    std::unique_ptr<BASIC_CONSTRAINTS, OpenSslDeleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>>;
using ScopedKeyId =
    std::unique_ptr<AUTHORITY_KEYID, OpenSslDeleter<AUTHORITY_KEYID, AUTHORITY_KEYID_free>>;
using ScopedBigNumber = std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>>;
using ScopedBio = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;

// Frees the identifiers together with the list; sk_ASN1_OBJECT_free alone would release only the
// list and leak its elements.
struct UsageListDeleter {
  void operator()(EXTENDED_KEY_USAGE* usages) const {
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
  }
};
using ScopedUsages = std::unique_ptr<EXTENDED_KEY_USAGE, UsageListDeleter>;

// Records the failing step with OpenSSL's last error (the queue is emptied so that
// later calls on this thread do not see it). Answers false for use in returns.
bool Fail(CertBuildFailure* failure, CertBuildStep step) {
  failure->step = step;
  failure->code = ERR_peek_last_error();
  ERR_clear_error();
  return false;
}

// skipped (may be null): fields that cannot be encoded are listed there and left out
// instead of failing the name.
ScopedName BuildName(const std::vector<CertNameField>& fields, CertBuildFailure* failure,
                     std::vector<std::string>* skipped = nullptr) {
  ScopedName name(X509_NAME_new());
  if (!name) {
    Fail(failure, CertBuildStep::kName);
    return nullptr;
  }
  for (const CertNameField& field : fields) {
    // An attribute without a value says nothing about the subject; it is left out.
    if (field.value.empty()) continue;
    // Short names, long names and dotted identifiers are all accepted here; NID_undef means that
    // none of them matched.
    const int nid = OBJ_txt2nid(field.attribute.c_str());
    const std::string value = CertTextToUtf8(field.value);
    // An empty value at this point means the conversion to UTF-8 gave nothing, since empty fields
    // were passed over above. The arguments -1 and 0 append the entry as a new relative
    // distinguished name, so the name keeps the order of the fields.
    if (nid == NID_undef || value.empty() ||
        X509_NAME_add_entry_by_NID(name.get(), nid, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      // The error of a skipped field is cleared at once, or a later Fail could report it as the
      // cause of an unrelated step.
      if (skipped != nullptr) {
        skipped->push_back(field.attribute);
        ERR_clear_error();
        continue;
      }
      Fail(failure, CertBuildStep::kName);
      return nullptr;
    }
  }
  return name;
}

// The comparison is made on the signed value before the cast: 1024 and -1 both become 2048, while
// a negative number cast directly would ask for an enormous key.
ScopedKey GenerateKey(int bits, CertBuildFailure* failure) {
  ScopedKey key(EVP_RSA_gen(static_cast<unsigned int>(bits < kMinimumCertKeyBits ? kMinimumCertKeyBits : bits)));
  if (!key) Fail(failure, CertBuildStep::kKey);
  return key;
}

// A positive, non-zero serial number from the operating system's random source.
bool SetRandomSerial(X509* certificate, CertBuildFailure* failure) {
  unsigned char bytes[kSerialBytes];
  if (!FillRandomBytes(bytes, sizeof bytes)) {
    // The random bytes do not come from OpenSSL, so its error queue says nothing about this
    // failure; errno is stored and Fail is not used.
    failure->step = CertBuildStep::kRandom;
    failure->code = static_cast<unsigned long>(errno);
    return false;
  }
  // The first byte ends up between 0x01 and 0x7F: 0xFF becomes 0x7F, and 0x80 becomes 0x00 and
  // then 0x01. With the top bit set, DER would need a ninth, leading zero byte; with a zero first
  // byte the number would be shorter, so the encoded serial has eight bytes.
  bytes[0] &= 0x7F;
  if (bytes[0] == 0) bytes[0] = 0x01;
  ScopedBigNumber number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  // X509_get_serialNumber gives the certificate's own integer, so the conversion writes the serial
  // in place and no setter follows.
  if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) == nullptr) {
    return Fail(failure, CertBuildStep::kEncode);
  }
  return true;
}

// OpenSSL encodes the value into the certificate, so the caller still owns and frees it.
// X509V3_ADD_DEFAULT refuses an extension that is already present, so each nid can be added only
// once.
bool AddExtension(X509* certificate, int nid, void* value, bool critical) {
  return X509_add1_ext_i2d(certificate, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) == 1;
}

// An extension for a request's list; null when it cannot be encoded.
X509_EXTENSION* EncodeExtension(int nid, void* value, bool critical) {
  // The new extension belongs to the caller; PushExtension takes it over.
  return X509V3_EXT_i2d(nid, critical ? 1 : 0, value);
}

// The identifier is the SHA-1 digest of the public key, 20 bytes that name the key and protect
// nothing. The key must already be set in the certificate, so SetFields has to run first.
ScopedOctets SubjectKeyIdentifier(const X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_pubkey_digest(certificate, EVP_sha1(), digest, &length) != 1) return nullptr;
  ScopedOctets identifier(ASN1_OCTET_STRING_new());
  if (!identifier || ASN1_OCTET_STRING_set(identifier.get(), digest, static_cast<int>(length)) != 1) {
    return nullptr;
  }
  return identifier;
}

// ASN.1 counts the bits of a bit string from the most significant one, so bit 0 is 0x80. For
// example 0xA0 sets bits 0 and 2, digital signature and key encipherment. Only the low eight bits
// of usageByte are looked at.
ScopedBits KeyUsageBits(unsigned usageByte) {
  ScopedBits bits(ASN1_BIT_STRING_new());
  if (!bits) return nullptr;
  for (int bit = 0; bit < 8; ++bit) {
    if ((usageByte & (0x80u >> bit)) != 0 && ASN1_BIT_STRING_set_bit(bits.get(), bit, 1) != 1) {
      return nullptr;
    }
  }
  return bits;
}

// The flag 1 makes OBJ_txt2obj accept dotted identifiers only, not names. One identifier that
// cannot be parsed fails the whole list.
ScopedUsages UsageList(const std::vector<std::string>& identifiers) {
  ScopedUsages usages(sk_ASN1_OBJECT_new_null());
  if (!usages) return nullptr;
  for (const std::string& identifier : identifiers) {
    ASN1_OBJECT* object = OBJ_txt2obj(identifier.c_str(), 1);
    // A successful push gives the object to the list. After a failed push it is still owned here
    // and must be freed, and freeing null does nothing.
    if (object == nullptr || sk_ASN1_OBJECT_push(usages.get(), object) == 0) {
      ASN1_OBJECT_free(object);
      return nullptr;
    }
  }
  return usages;
}

// The extension is marked critical, so software that does not understand it must reject the
// certificate.
bool AddKeyUsage(X509* certificate, unsigned usageByte) {
  ScopedBits bits = KeyUsageBits(usageByte);
  return bits && AddExtension(certificate, NID_key_usage, bits.get(), true);
}

// An empty list counts as success and adds nothing, because the extension's syntax requires at
// least one usage.
bool AddExtendedKeyUsage(X509* certificate, const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) return true;
  ScopedUsages usages = UsageList(identifiers);
  return usages && AddExtension(certificate, NID_ext_key_usage, usages.get(), false);
}

struct ExtensionListDeleter {
  void operator()(STACK_OF(X509_EXTENSION)* list) const {
    sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
  }
};
using ScopedExtensionList = std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionListDeleter>;

// Owns the extension from the call on, whether it succeeds or not: the list takes it, or it is
// freed here. Null is answered with false, so the result of EncodeExtension can be passed in
// unchecked.
bool PushExtension(STACK_OF(X509_EXTENSION)* list, X509_EXTENSION* extension) {
  if (extension != nullptr && sk_X509_EXTENSION_push(list, extension) > 0) return true;
  X509_EXTENSION_free(extension);
  return false;
}

// The extensions a request asks the authority for; none at all leaves the request's
// attribute out.
bool AddRequestedExtensions(X509_REQ* request, const CertificateRequestSpec& spec) {
  if (spec.keyUsageByte == 0 && spec.extendedKeyUsages.empty()) return true;
  ScopedExtensionList list(sk_X509_EXTENSION_new_null());
  if (!list) return false;
  if (spec.keyUsageByte != 0) {
    ScopedBits bits = KeyUsageBits(spec.keyUsageByte);
    if (!bits || !PushExtension(list.get(), EncodeExtension(NID_key_usage, bits.get(), true))) {
      return false;
    }
  }
  if (!spec.extendedKeyUsages.empty()) {
    ScopedUsages usages = UsageList(spec.extendedKeyUsages);
    if (!usages ||
        !PushExtension(list.get(), EncodeExtension(NID_ext_key_usage, usages.get(), false))) {
      return false;
    }
  }
  // The list is encoded into an attribute of the request, so its elements remain owned by
  // ScopedExtensionList and are freed on return.
  return X509_REQ_add_extensions(request, list.get()) == 1;
}

// The PEM text of a memory BIO.
bool TakeBioText(BIO* bio, std::string* text) {
  char* bytes = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied while the BIO still lives.
  // An empty BIO counts as a failure.
  const long length = BIO_get_mem_data(bio, &bytes);
  if (length <= 0) return false;
  text->assign(bytes, static_cast<size_t>(length));
  return true;
}

// The path length counts only for an authority: 0 allows it to issue end certificates but no
// further authorities, and a negative value leaves the limit out.
bool AddBasicConstraints(X509* certificate, bool authority, int pathLength) {
  ScopedConstraints constraints(BASIC_CONSTRAINTS_new());
  if (!constraints) return false;
  // DER encodes true as 0xFF, and this value is written out as it stands. Zero is the default and
  // is omitted from the encoding.
  constraints->ca = authority ? 0xFF : 0;
  if (authority && pathLength >= 0) {
    constraints->pathlen = ASN1_INTEGER_new();
    if (constraints->pathlen == nullptr || ASN1_INTEGER_set(constraints->pathlen, pathLength) != 1) {
      return false;
    }
  }
  // A certificate authority's constraints must be critical (RFC 5280, 4.2.1.9).
  return AddExtension(certificate, NID_basic_constraints, constraints.get(), authority);
}

// Key identifier, issuer name and serial number: the form that names this certificate
// as its own issuer.
bool AddAuthorityKeyIdentifier(X509* certificate, const ASN1_OCTET_STRING* keyIdentifier) {
  // Issuer and serial are read back from the certificate, so both must be set before this runs.
  // Copies are stored because the structure frees its members.
  ScopedKeyId authority(AUTHORITY_KEYID_new());
  if (!authority) return false;
  authority->keyid = ASN1_OCTET_STRING_dup(keyIdentifier);
  authority->issuer = GENERAL_NAMES_new();
  authority->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(certificate));
  GENERAL_NAME* issuer = GENERAL_NAME_new();
  if (authority->keyid == nullptr || authority->issuer == nullptr || authority->serial == nullptr ||
      issuer == nullptr) {
    GENERAL_NAME_free(issuer);
    return false;
  }
  issuer->type = GEN_DIRNAME;
  issuer->d.directoryName = X509_NAME_dup(X509_get_issuer_name(certificate));
  // Once pushed, the issuer entry belongs to the structure; until then each failing path has to
  // free it.
  if (issuer->d.directoryName == nullptr || sk_GENERAL_NAME_push(authority->issuer, issuer) == 0) {
    GENERAL_NAME_free(issuer);
    return false;
  }
  return AddExtension(certificate, NID_authority_key_identifier, authority.get(), false);
}

// The chain stops at the first failure, and its order is the order of the extensions in the
// certificate. One key identifier serves as both subject and authority identifier, since the
// certificate is its own issuer.
bool AddExtensions(X509* certificate, const SelfSignedCertificateSpec& spec) {
  ScopedOctets keyIdentifier = SubjectKeyIdentifier(certificate);
  return keyIdentifier &&
         AddExtension(certificate, NID_subject_key_identifier, keyIdentifier.get(), false) &&
         AddKeyUsage(certificate, spec.keyUsageByte) &&
         AddExtendedKeyUsage(certificate, spec.extendedKeyUsages) &&
         AddBasicConstraints(certificate, spec.certificateAuthority, spec.pathLengthConstraint) &&
         AddAuthorityKeyIdentifier(certificate, keyIdentifier.get());
}

// The certificate copies the name and takes its own reference to the key, so the caller's pointers
// remain valid and owned by the caller. ASN1_TIME_set chooses the encoding by year: UTCTime
// through 2049, GeneralizedTime from 2050.
bool SetFields(X509* certificate, const X509_NAME* name, EVP_PKEY* key,
               const SelfSignedCertificateSpec& spec) {
  return X509_set_version(certificate, X509_VERSION_3) == 1 &&
         X509_set_subject_name(certificate, name) == 1 &&
         X509_set_issuer_name(certificate, name) == 1 &&
         ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(spec.notBefore)) != nullptr &&
         ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(spec.notAfter)) != nullptr &&
         X509_set_pubkey(certificate, key) == 1;
}

}  // namespace

std::unique_ptr<StoredCertificate> BuildSelfSignedCertificate(const SelfSignedCertificateSpec& spec,
                                                              CertBuildFailure* failure) {
  *failure = CertBuildFailure();
  ScopedName name = BuildName(spec.subject, failure);
  if (!name) return nullptr;
  ScopedX509 certificate(X509_new());
  if (!certificate) {
    Fail(failure, CertBuildStep::kEncode);
    return nullptr;
  }
  if (!SetRandomSerial(certificate.get(), failure)) return nullptr;
  ScopedKey key = GenerateKey(spec.keyBits, failure);
  if (!key) return nullptr;
  // The order matters: the extensions read the public key, issuer and serial set before them, and
  // the signature covers all of it, so signing comes last.
  if (!SetFields(certificate.get(), name.get(), key.get(), spec) ||
      !AddExtensions(certificate.get(), spec) ||
      X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
    Fail(failure, CertBuildStep::kEncode);
    return nullptr;
  }
  // Both release calls give up ownership, so neither the certificate nor the key is freed here any
  // more, whatever Adopt answers.
  std::unique_ptr<StoredCertificate> stored =
      StoredCertificate::Adopt(certificate.release(), key.release(), nullptr, std::string());
  if (!stored) Fail(failure, CertBuildStep::kEncode);
  return stored;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be freed.
// The declared destructor also suppresses the implicit move, so moving a result copies its key
// text, and each copy wipes its own.
CertificateRequestResult::~CertificateRequestResult() {
  OPENSSL_cleanse(keyPem.data(), keyPem.size());
}

// A failed lookup leaves an error in OpenSSL's queue, which is cleared so that a mere question
// does not colour a later failure report.
bool IsKnownCertNameAttribute(const char* attribute) {
  if (attribute == nullptr) return false;
  const bool known = OBJ_txt2nid(attribute) != NID_undef;
  ERR_clear_error();
  return known;
}

bool BuildCertificateRequest(const CertificateRequestSpec& spec, CertificateRequestResult* result,
                             CertBuildFailure* failure) {
  *failure = CertBuildFailure();
  // A reused result is emptied first, so an early return leaves no text of a former request. The
  // key is wiped before clear, which only sets the length and leaves the bytes in the buffer.
  result->requestPem.clear();
  OPENSSL_cleanse(result->keyPem.data(), result->keyPem.size());
  result->keyPem.clear();
  result->skippedFields.clear();
  ScopedName name = BuildName(spec.subject, failure,
                              spec.skipUnusableNameFields ? &result->skippedFields : nullptr);
  if (!name) return false;
  ScopedKey key = GenerateKey(spec.keyBits, failure);
  if (!key) return false;
  ScopedRequest request(X509_REQ_new());
  ScopedBio requestText(BIO_new(BIO_s_mem()));
  // The key's text stays in memory that is wiped when freed.
  ScopedBio keyText(BIO_new(BIO_s_secmem()));
  // The subject, key and extensions must be in place before the signature that covers them, and
  // both texts are written only after it. The null cipher and password arguments leave the key's
  // PEM unencrypted.
  if (!request || !requestText || !keyText ||
      X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1 ||
      X509_REQ_set_subject_name(request.get(), name.get()) != 1 ||
      X509_REQ_set_pubkey(request.get(), key.get()) != 1 ||
      !AddRequestedExtensions(request.get(), spec) ||
      X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0 ||
      PEM_write_bio_X509_REQ_NEW(requestText.get(), request.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      !TakeBioText(requestText.get(), &result->requestPem) ||
      !TakeBioText(keyText.get(), &result->keyPem)) {
    // The request's text may already be stored when taking the key's text fails, so both are
    // emptied and the caller never gets one without the other.
    result->requestPem.clear();
    OPENSSL_cleanse(result->keyPem.data(), result->keyPem.size());
    result->keyPem.clear();
    return Fail(failure, CertBuildStep::kEncode);
  }
  return true;
}

// Goes through the full form with its defaults: no extensions are requested, and a name field that
// cannot be encoded fails the call. The output is cleared up front and stays empty on failure; the
// new key is wiped when the local result goes out of scope.
bool BuildCertificateRequest(const std::vector<CertNameField>& subject, int keyBits,
                             std::string* pem, CertBuildFailure* failure) {
  CertificateRequestSpec spec;
  spec.subject = subject;
  spec.keyBits = keyBits;
  CertificateRequestResult result;
  pem->clear();
  if (!BuildCertificateRequest(spec, &result, failure)) return false;
  *pem = std::move(result.requestPem);
  return true;
}
