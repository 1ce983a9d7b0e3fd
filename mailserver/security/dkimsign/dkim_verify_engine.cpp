// DKIM signature verification with key records and the ADSP author policy.
#include "mailserver/security/dkimsign/dkim_verify_engine.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "mailserver/security/dkimsign/dkim_text.h"
#include "shared/base/strings/ascii_case.h"

namespace {

// Checks the DKIM signatures of one message and combines them with the author domain's policy into
// a single result. ProcessHeaders parses the signatures, fetches their keys and hashes the signed
// headers; ProcessBody then feeds body lines to the same digests; GetResults finishes the digests,
// verifies and weighs the outcome, and GetDetails exposes it. A signature's status drives the
// flow: 0 means still in play, and other values take it out of the later steps. Lookups that fail
// temporarily leave a pending flag, so a repeated call resumes them without hashing again.
constexpr char kSignatureHeaderName[] = "DKIM-Signature";
constexpr char kCRLF[] = "\r\n";

// Whether a header is named `name`: the name (case-insensitive), optional SP/HT, ":".
bool HeaderHasName(const std::string& header, std::string_view name) {
  // The size test comes first because the comparison reads name.size() bytes of the header. After
  // the name only blanks may precede the colon, so "From :" matches "From" and "From-Old:" does
  // not.
  if (header.size() <= name.size() ||
      !AsciiMemEqualNoCase(header.data(), name.data(), static_cast<int32_t>(name.size()))) {
    return false;
  }
  size_t position = name.size();
  while (position < header.size() && (header[position] == ' ' || header[position] == '\t')) {
    position++;
  }
  return position < header.size() && header[position] == ':';
}

std::string_view HeaderValue(const std::string& header) {
  const size_t colon = header.find(':');
  return colon == std::string::npos ? std::string_view() : std::string_view(header).substr(colon + 1);
}

std::string RemoveWhitespace(std::string_view text) {
  std::string out;
  DkimRemoveWhitespace(text, out);
  return out;
}

bool ListHasNoCase(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& entry : list) {
    if (DkimEqualNoCase(entry, name)) return true;
  }
  return false;
}

// The signature header with the value of its b= tag removed ("b=" stays, and so does
// the whitespace that follows the value).
std::string WithoutSignatureValue(const std::string& header) {
  const size_t colon = header.find(':');
  if (colon == std::string::npos) return header;
  size_t position = colon + 1;
  while (position < header.size()) {
    size_t end = header.find(';', position);
    if (end == std::string::npos) end = header.size();
    size_t nameStart = position;
    while (nameStart < end && DkimIsWhitespace(header[nameStart])) nameStart++;
    size_t nameEnd = nameStart;
    while (nameEnd < end && header[nameEnd] != '=' && !DkimIsWhitespace(header[nameEnd])) nameEnd++;
    // The length test tells b= from bh=, whose value has to stay in the signed text. For "b= AB CD
    // ; d=x" the result is "b= ; d=x".
    if (nameEnd - nameStart == 1 && header[nameStart] == 'b') {
      size_t equals = header.find('=', nameEnd);
      if (equals != std::string::npos && equals < end) {
        size_t last = end;
        while (last > equals + 1 && DkimIsWhitespace(header[last - 1])) last--;
        std::string result = header;
        result.erase(equals + 1, last - (equals + 1));
        return result;
      }
    }
    position = end + 1;
  }
  return header;
}

// Decoded public keys by their DER bytes. Decoding a SubjectPublicKeyInfo costs OpenSSL 3
// several times what the RSA check itself costs, and mail from one signer carries the
// same key again and again. Only RSA keys are kept; the cache starts afresh when full.
class CDkimPublicKeyCache {
 public:
  static constexpr size_t kMaxKeys = 256;

  // A new reference to the RSA key the bytes encode, or null.
  EVP_PKEY* Get(const std::string& der) {
    {
      // The lock covers the lookup but not the decoding below, so a slow decode does not hold up
      // other threads. The reference must be taken while the lock is held, or a Clear on another
      // thread could free the key first.
      std::lock_guard<std::mutex> guard(lock);
      auto found = keys.find(der);
      if (found != keys.end()) {
        EVP_PKEY_up_ref(found->second);
        return found->second;
      }
    }
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
    if (key == nullptr) return nullptr;
    // Later steps set RSA padding on the key, so a key of another type is refused here and never
    // enters the cache.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
      EVP_PKEY_free(key);
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(lock);
    // Clear drops only the cache's own references. Keys already handed out live on through the
    // reference each caller holds.
    if (keys.size() >= kMaxKeys) Clear();
    // Two threads may decode the same bytes at once. The first insert wins and gets a second
    // reference for the cache; the loser's emplace fails and its key belongs to its caller alone.
    // Either way the caller owns exactly one reference.
    if (keys.emplace(der, key).second) EVP_PKEY_up_ref(key);
    return key;
  }

 private:
  void Clear() {
    for (auto& entry : keys) EVP_PKEY_free(entry.second);
    keys.clear();
  }

  std::mutex lock;
  std::unordered_map<std::string, EVP_PKEY*> keys;
};

// Never destroyed: OpenSSL's own clean-up at exit may already have run by then.
CDkimPublicKeyCache& PublicKeys() {
  static CDkimPublicKeyCache* const cache = new CDkimPublicKeyCache();
  return *cache;
}

// Returns 0 or the status that LookupKey stores in the record. Some fields of key may already be
// filled when an error is returned, so status has to be checked before they are used.
int ParseKeyRecord(std::string_view text, DkimKeyRecord& key) {
  static const std::vector<std::string_view> kTags = {"v", "g", "h", "k", "p", "s", "t", "n"};
  enum { V, G, H, K, P, S, T };
  DkimTagValues tags;
  if (!DkimParseTagList(text, kTags, tags)) return DKIM_SELECTOR_INVALID;
  if (tags.present[V]) {
    if (tags.values[V] != "DKIM1") return DKIM_SELECTOR_INVALID;
    for (size_t i = 0; i < kTags.size(); i++) {
      // A version tag must come before the other known tags: in "k=rsa; v=DKIM1" k has order 0 and
      // v has order 1, so the record is refused. A record with no v at all is accepted.
      if (i != V && tags.present[i] && tags.order[i] < tags.order[V]) return DKIM_SELECTOR_INVALID;
    }
  }
  if (!tags.present[P]) return DKIM_SELECTOR_INVALID;
  key.granularity = tags.present[G] ? std::string(tags.values[G]) : std::string("*");
  if (tags.present[H]) {
    // An h= list replaces the record's initial permissions, so both are cleared before the names
    // are read. Unknown hash names are skipped, but a list that leaves neither known hash is an
    // error.
    key.sha1Allowed = key.sha256Allowed = false;
    const std::string hashes = RemoveWhitespace(tags.values[H]);
    for (std::string_view part : DkimSplit(hashes, ':')) {
      if (part == "sha1") key.sha1Allowed = true;
      if (part == "sha256") key.sha256Allowed = true;
    }
    if (!key.sha1Allowed && !key.sha256Allowed) return DKIM_SELECTOR_INVALID;
  }
  if (tags.present[K] && tags.values[K] != "rsa") return DKIM_SELECTOR_INVALID;
  if (tags.present[S]) {
    bool usable = false;
    const std::string services = RemoveWhitespace(tags.values[S]);
    for (std::string_view part : DkimSplit(services, ':')) {
      if (part == "*" || part == "email") usable = true;
    }
    if (!usable) return DKIM_SELECTOR_INVALID;
  }
  if (tags.present[T]) {
    const std::string flags = RemoveWhitespace(tags.values[T]);
    for (std::string_view part : DkimSplit(flags, ':')) {
      // Unknown flags are ignored. Testing changes which failure status FinishSignature reports,
      // and strict makes CheckKey demand equal domains.
      if (part == "y") key.testing = true;
      if (part == "s") key.strict = true;
    }
  }
  std::string der(tags.values[P]);
  DkimBase64DecodeInPlace(der);
  // An empty p= is how a signer withdraws a key, so it gets its own status instead of being
  // reported as a key that cannot be decoded.
  if (der.empty()) return DKIM_SELECTOR_KEY_REVOKED;
  key.publicKey.reset(PublicKeys().Get(der));
  return key.publicKey ? 0 : DKIM_SELECTOR_PUBLIC_KEY_INVALID;
}

}  // namespace

// Fetched once: an implicit fetch on every digest start costs OpenSSL 3 a search of its
// providers.
const EVP_MD* DkimDigest(int hashAlgorithm) {
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return hashAlgorithm == 1 ? sha1 : sha256;
}

// Fills the signature from its header and returns 0 or the status that ends its processing. Values
// are copied or decoded into the signature, since the tag views are used only within this call. An
// early return leaves the remaining fields unset.
int CDkimVerifyEngine::ParseSignature(DkimSignatureInfo& signature) {
  static const std::vector<std::string_view> kTags = {"v", "a", "b", "d", "h", "s", "c",
                                                      "i", "l", "q", "t", "x", "bh"};
  enum { V, A, B, D, H, S, C, I, L, Q, T, X, BH };
  DkimTagValues tags;
  if (!DkimParseTagList(HeaderValue(signature.header), kTags, tags)) return DKIM_BAD_SYNTAX;
  if (tags.present[V]) {
    const std::string_view v = tags.values[V];
    if (v != "1" && v != "0.5" && v != "0.4" && v != "0.3" && v != "0.2") return DKIM_STAT_INCOMPAT;
    // Set for any accepted v=, the draft numbers included. From here on it selects the layout with
    // a separate body hash; without v= the body goes into the same digest as the headers.
    signature.versionOne = true;
  }
  for (int required : {A, B, D, H, S}) {
    if (!tags.present[required]) return DKIM_BAD_SYNTAX;
  }
  if (tags.values[A] == "rsa-sha1") {
    signature.hashAlgorithm = 1;
  } else if (tags.values[A] == "rsa-sha256") {
    signature.hashAlgorithm = 2;
  } else {
    return DKIM_BAD_SYNTAX;
  }
  signature.signature.assign(tags.values[B]);
  DkimBase64DecodeInPlace(signature.signature);
  if (signature.signature.empty()) return DKIM_BAD_SYNTAX;
  // With v= the body hash is compulsory, because FinishSignature compares the body digest with it.
  // Without v= it may be absent.
  if (tags.present[BH]) {
    signature.bodyHash.assign(tags.values[BH]);
    DkimBase64DecodeInPlace(signature.bodyHash);
    if (signature.bodyHash.empty()) return DKIM_BAD_SYNTAX;
  } else if (signature.versionOne) {
    return DKIM_BAD_SYNTAX;
  }
  if (tags.values[D].empty() || tags.values[H].empty() || tags.values[S].empty()) {
    return DKIM_BAD_SYNTAX;
  }
  signature.domain.assign(tags.values[D]);
  signature.selector.assign(tags.values[S]);
  if (tags.present[C]) {
    const std::string_view c = tags.values[C];
    // The nowsp form exists only for signatures without v=. With v= it falls to the branch below,
    // where it is an unknown form and a syntax error.
    if (!signature.versionOne && c == "nowsp") {
      signature.headerForm = signature.bodyForm = kDkimCanonNoWsp;
    } else {
      const size_t slash = c.find('/');
      const std::string_view headerPart = c.substr(0, slash);
      auto form = [](std::string_view text) {
        return text == "simple" ? kDkimCanonSimple : text == "relaxed" ? kDkimCanonRelaxed : 0;
      };
      // One name sets the header form only, and the body is then simple: "relaxed" means
      // relaxed/simple. An unknown name gives 0, which is refused.
      signature.headerForm = form(headerPart);
      signature.bodyForm = slash == std::string_view::npos ? kDkimCanonSimple
                                                           : form(c.substr(slash + 1));
      if (signature.headerForm == 0 || signature.bodyForm == 0) return DKIM_BAD_SYNTAX;
    }
  }
  signature.identityDomain = signature.domain;
  if (tags.present[I]) {
    const std::string identity = DkimQuotedPrintableDecode(tags.values[I]);
    const size_t at = identity.find('@');
    if (at == std::string::npos) return DKIM_BAD_SYNTAX;
    signature.identityLocal = identity.substr(0, at);
    signature.identityDomain = identity.substr(at + 1);
    if (!DkimIsSameOrSubdomain(signature.identityDomain, signature.domain)) return DKIM_BAD_SYNTAX;
  }
  // When the option is off the tag is not even parsed, so a malformed length does no harm. A
  // number too large for 64 bits becomes the largest value, which in practice means no limit.
  if (tags.present[L] && options.honorBodyLength) {
    if (!DkimParseUnsigned(tags.values[L], &signature.bodyLengthLimit, nullptr)) {
      return DKIM_BAD_SYNTAX;
    }
  }
  if (tags.present[Q]) {
    bool dns = false;
    for (std::string_view part : DkimSplit(tags.values[Q], ':')) {
      // One usable method in the list is enough, so "dns/txt" passes and unknown methods beside it
      // are ignored.
      if (part == "dns" || part.substr(0, 4) == "dns/") dns = true;
    }
    if (!dns) return DKIM_BAD_SYNTAX;
  }
  uint64_t timestamp = 0;
  bool timestampOverflow = false;
  if (tags.present[T] && !DkimParseUnsigned(tags.values[T], &timestamp, &timestampOverflow)) {
    return DKIM_BAD_SYNTAX;
  }
  if (tags.present[X]) {
    bool overflow = false;
    if (!DkimParseUnsigned(tags.values[X], &signature.expiry, &overflow)) return DKIM_BAD_SYNTAX;
    // An expiry too large for 64 bits is treated as no expiry. Otherwise it must be later than the
    // timestamp, so t=100 with x=100 is a syntax error, while an expiry equal to the present
    // second is still valid.
    if (!overflow) {
      signature.hasExpiry = true;
      if (tags.present[T] && !timestampOverflow && timestamp >= signature.expiry) {
        return DKIM_BAD_SYNTAX;
      }
      if (signature.expiry < static_cast<uint64_t>(time(nullptr))) return DKIM_SIGNATURE_EXPIRED;
    }
  }
  const std::string names = RemoveWhitespace(tags.values[H]);
  // Order and repeats are kept on purpose: StartHashing follows the order, and each repeat of a
  // name takes one more header of that name.
  for (std::string_view name : DkimSplit(names, ':')) {
    signature.signedHeaders.emplace_back(name);
  }
  if (!ListHasNoCase(signature.signedHeaders, "From")) return DKIM_BAD_SYNTAX;
  if (!options.subjectOptional && !ListHasNoCase(signature.signedHeaders, "Subject")) {
    return DKIM_BAD_SYNTAX;
  }
  return 0;
}

void CDkimVerifyEngine::LookupKey(DkimKeyRecord& key) {
  if (options.selectorLookup == nullptr) {
    key.status = DKIM_SELECTOR_DNS_PERM_FAILURE;
    return;
  }
  const std::string name = key.selector + "._domainkey." + key.domain;
  char buffer[kDkimLookupBufferSize] = {};
  const int answer = options.selectorLookup(name.c_str(), buffer, kDkimLookupBufferSize);
  // Ends the text even if the callback filled the whole buffer, since the parser's view is built
  // by looking for the terminating zero.
  buffer[kDkimLookupBufferSize - 1] = 0;
  // The callback's answer 0 means a record was delivered, 1 a temporary failure and 3 a name that
  // is too long; other values count as permanent. The record is parsed only on 0, so after a
  // temporary failure the same object can be filled by a later try.
  if (answer == 0) {
    key.status = ParseKeyRecord(buffer, key);
  } else if (answer == 1) {
    key.status = DKIM_SELECTOR_DNS_TEMP_FAILURE;
  } else if (answer == 3) {
    key.status = DKIM_SELECTOR_DOMAIN_NAME_TOO_LONG;
  } else {
    key.status = DKIM_SELECTOR_DNS_PERM_FAILURE;
  }
}

// Signatures with the same domain and selector share one record, so the lookup is made once for
// them. Only a temporary failure is looked up again on a later call; other outcomes, errors
// included, are final for this engine.
DkimKeyRecord* CDkimVerifyEngine::GetKey(DkimSignatureInfo& signature) {
  DkimKeyRecord* key = nullptr;
  for (const auto& cached : keys) {
    if (DkimEqualNoCase(cached->domain, signature.domain) &&
        DkimEqualNoCase(cached->selector, signature.selector)) {
      key = cached.get();
      break;
    }
  }
  if (key == nullptr) {
    // Records are held by pointer so that signature.key stays valid when the vector grows.
    keys.push_back(std::make_unique<DkimKeyRecord>());
    key = keys.back().get();
    key->domain = signature.domain;
    key->selector = signature.selector;
  } else if (key->status != DKIM_SELECTOR_DNS_TEMP_FAILURE) {
    signature.key = key;
    return key;
  }
  LookupKey(*key);
  signature.key = key;
  return key;
}

// The checks of a found key against one signature; 0 when the key serves it.
int CDkimVerifyEngine::CheckKey(DkimSignatureInfo& signature) {
  // GetKey must have set signature.key before this runs. The record's own status is tested first,
  // because its other fields mean something only when that status is 0.
  const DkimKeyRecord& key = *signature.key;
  if (key.status != 0) return key.status;
  if (!DkimMatchGranularity(key.granularity, signature.identityLocal)) {
    return DKIM_SELECTOR_GRANULARITY_MISMATCH;
  }
  if ((signature.hashAlgorithm == 1 && !key.sha1Allowed) ||
      (signature.hashAlgorithm == 2 && !key.sha256Allowed)) {
    return DKIM_SELECTOR_ALGORITHM_MISMATCH;
  }
  // A strict key does not serve subdomains: with d=example.org an identity at mail.example.org
  // passed ParseSignature but is refused here.
  if (key.strict && !DkimEqualNoCase(signature.identityDomain, signature.domain)) {
    return DKIM_BAD_SYNTAX;
  }
  return 0;
}

void CDkimVerifyEngine::HashSignatureData(DkimSignatureInfo& signature, const char* data,
                                          size_t length, bool body) {
  if (length == 0) return;
  if (body) {
    // Bytes past the length limit are counted, not hashed. With a limit of 10 and 8 bytes hashed,
    // a piece of 5 adds 2 to the digest and 3 to extraBytes. Since take is at most room, the
    // hashed count does not pass the limit and the subtraction cannot wrap.
    const uint64_t room = signature.bodyLengthLimit - signature.bodyBytesHashed;
    const size_t take = room < length ? static_cast<size_t>(room) : length;
    signature.extraBytes += length - take;
    signature.bodyBytesHashed += take;
    length = take;
    if (length == 0) return;
  }
  EVP_MD_CTX* digest =
      body && signature.versionOne ? signature.bodyDigest.get() : signature.headerDigest.get();
  EVP_DigestUpdate(digest, data, length);
  // Saves exactly what goes into the header digest, which is the data the signature itself covers.
  // Body text is therefore saved only for signatures without v=.
  if (signature.save && (!body || !signature.versionOne)) signature.canonicalData.append(data, length);
}

// Must run once per signature and before any body line, because it creates both digests and feeds
// the signed headers in h= order. ProcessHeaders guards this with hashingStarted.
void CDkimVerifyEngine::StartHashing(DkimSignatureInfo& signature) {
  const EVP_MD* md = DkimDigest(signature.hashAlgorithm);
  signature.headerDigest.reset(EVP_MD_CTX_new());
  signature.bodyDigest.reset(EVP_MD_CTX_new());
  EVP_DigestInit_ex(signature.headerDigest.get(), md, nullptr);
  EVP_DigestInit_ex(signature.bodyDigest.get(), md, nullptr);
  signature.hashingStarted = true;
  signature.save = options.saveCanonicalizedData != 0;
  const std::vector<std::string>& headers = Headers();
  std::vector<bool> used(headers.size(), false);
  for (const std::string& name : signature.signedHeaders) {
    // Searches from the last header upwards and marks each one used, so h=Received:Received hashes
    // the bottom Received header and then the next one above it. A name with no unused header left
    // adds nothing to the digest.
    for (size_t index = headers.size(); index-- > 0;) {
      if (used[index] || !HeaderHasName(headers[index], name)) continue;
      used[index] = true;
      scratch.clear();
      if (signature.headerForm == kDkimCanonRelaxed) {
        DkimRelaxHeader(headers[index], scratch);
      } else if (signature.headerForm == kDkimCanonNoWsp) {
        DkimNoWspHeader(headers[index], scratch);
      } else {
        scratch.assign(headers[index]);
      }
      scratch.append(kCRLF);
      HashSignatureData(signature, scratch.data(), scratch.size(), false);
      break;
    }
  }
  // Without v= headers and body share one digest, and this CRLF is the blank line between them.
  if (!signature.versionOne) HashSignatureData(signature, kCRLF, 2, false);
  if (options.allowUnsignedFromHeaders) return;
  for (size_t index = 0; index < headers.size(); index++) {
    // A From header that was not used above is not covered by the signature. The nonzero status
    // set here keeps the signature out of body hashing and verification.
    if (!used[index] && HeaderHasName(headers[index], "From")) {
      signature.status = DKIM_UNSIGNED_FROM;
      return;
    }
  }
}

int CDkimVerifyEngine::ProcessHeaders() {
  // Parsing happens on the first call only. A repeated call keeps the signatures with their
  // digests and goes on with the keys that are still missing.
  if (signatures.empty()) {
    for (const std::string& header : Headers()) {
      if (!HeaderHasName(header, kSignatureHeaderName)) continue;
      // Signature headers beyond the limit are ignored, which bounds the lookups and hashing one
      // message can cause.
      if (signatures.size() == kDkimMaxSignatures) break;
      signatures.emplace_back();
      DkimSignatureInfo& signature = signatures.back();
      signature.header = header;
      signature.status = ParseSignature(signature);
      signature.keyLookupNeeded = true;
    }
    if (signatures.empty()) return DKIM_NO_SIGNATURES;
  }
  keyLookupPending = false;
  bool usable = false;
  for (DkimSignatureInfo& signature : signatures) {
    if (signature.status != 0) continue;
    if (signature.keyLookupNeeded) {
      DkimKeyRecord* key = GetKey(signature);
      if (key->status == DKIM_SELECTOR_DNS_TEMP_FAILURE) {
        // A signature whose key is pending keeps status 0 and is still hashed below, because the
        // body lines will not wait for the key. CheckKey is then applied later by
        // RetryPendingKeys.
        keyLookupPending = true;
      } else {
        signature.keyLookupNeeded = false;
        signature.status = CheckKey(signature);
        if (signature.status != 0) continue;
      }
    }
    if (!signature.hashingStarted) StartHashing(signature);
    // Tested again because StartHashing may have set a status for an uncovered From header.
    if (signature.status == 0) usable = true;
  }
  if (usable) return 0;
  // Reached only when no signature is left in play. A pending lookup is reported in preference to
  // the final failure.
  return keyLookupPending ? DKIM_SELECTOR_DNS_TEMP_FAILURE : DKIM_NO_VALID_SIGNATURES;
}

// Takes one body line without its CRLF and canonicalises it separately for each signature still in
// play, since they may use different forms. DKIM_RESULT_BODY_DONE tells the caller that further
// lines cannot change a result.
int CDkimVerifyEngine::ProcessBody(const char* line, int32_t length, bool endOfData) {
  const std::string_view text(line, static_cast<size_t>(length));
  bool needMore = false;
  for (DkimSignatureInfo& signature : signatures) {
    if (signature.status != 0 || !signature.hashingStarted) continue;
    scratch.clear();
    if (signature.bodyForm == kDkimCanonNoWsp) {
      // This form drops line ends too, so no CRLF is added, and a line of blanks contributes
      // nothing.
      DkimRemoveWhitespace(text, scratch);
    } else {
      std::string_view content = text;
      std::string compacted;
      if (signature.bodyForm == kDkimCanonRelaxed) {
        DkimCompactWhitespace(text, compacted);
        content = compacted;
      }
      if (content.empty()) {
        // Empty lines are held back because those at the end of the body do not count. They reach
        // the digest only when a later line has content: "a", "", "b" hashes as a CRLF CRLF b
        // CRLF. In the relaxed form a line that compacts to nothing is treated as empty as well.
        signature.emptyLinesPending++;
        if (endOfData && signature.bodyForm == kDkimCanonSimple) scratch.append(kCRLF);
      } else {
        for (; signature.emptyLinesPending > 0; signature.emptyLinesPending--) scratch.append(kCRLF);
        scratch.append(content);
        // A last line without its CRLF is canonicalised as if it had one (RFC 6376 3.4.3
        // and 3.4.4), as every signer does.
        scratch.append(kCRLF);
      }
    }
    HashSignatureData(signature, scratch.data(), scratch.size(), true);
    // A signature that has exactly reached its limit still asks for more, since one further byte
    // changes its result to DKIM_RESULT_OK_EXTRA_BODY. Once extraBytes is above 0 nothing later
    // matters to it.
    if (signature.extraBytes == 0) needMore = true;
  }
  return needMore ? 0 : DKIM_RESULT_BODY_DONE;
}

// Returns true while a key is still missing. Nothing is hashed here: ProcessHeaders has already
// started the digests of these signatures, so only the key checks are caught up.
bool CDkimVerifyEngine::RetryPendingKeys() {
  keyLookupPending = false;
  for (DkimSignatureInfo& signature : signatures) {
    if (signature.status != 0 || !signature.keyLookupNeeded) continue;
    DkimKeyRecord* key = GetKey(signature);
    if (key->status == DKIM_SELECTOR_DNS_TEMP_FAILURE) {
      keyLookupPending = true;
      continue;
    }
    signature.keyLookupNeeded = false;
    signature.status = CheckKey(signature);
  }
  return keyLookupPending;
}

// Turns a signature still at status 0 into its final result. It closes the digests, so it must run
// once per signature, after all body lines; GetResults ensures that with its finished flag.
void CDkimVerifyEngine::FinishSignature(DkimSignatureInfo& signature) {
  const bool testing = signature.key != nullptr && signature.key->testing;
  if (signature.key == nullptr || signature.key->publicKey == nullptr) {
    signature.status = DKIM_SELECTOR_DNS_PERM_FAILURE;
    return;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!signature.versionOne) {
    // Without v= a CRLF separates the body from the signature header in the shared digest.
    HashSignatureData(signature, kCRLF, 2, false);
  } else {
    // An empty body is one CRLF in the simple form (RFC 6376 3.4.3).
    if (signature.bodyForm == kDkimCanonSimple && signature.bodyBytesHashed == 0 &&
        signature.extraBytes == 0) {
      HashSignatureData(signature, kCRLF, 2, true);
    }
    EVP_DigestFinal_ex(signature.bodyDigest.get(), digest, &digestLength);
    // The body is compared first, so a changed body is reported as such and the RSA check is not
    // made. The lengths must agree before memcmp, which would otherwise read past a shorter
    // bodyHash.
    if (digestLength != signature.bodyHash.size() ||
        memcmp(digest, signature.bodyHash.data(), digestLength) != 0) {
      signature.status = testing ? DKIM_BODY_HASH_MISMATCH_TESTING : DKIM_BODY_HASH_MISMATCH;
      return;
    }
  }
  // The signer could not sign its own result, so the header is hashed with an empty b= value. It
  // goes last and without a closing CRLF, unlike the headers fed in by StartHashing.
  const std::string own = WithoutSignatureValue(signature.header);
  scratch.clear();
  if (signature.headerForm == kDkimCanonRelaxed) {
    DkimRelaxHeader(own, scratch);
  } else if (signature.headerForm == kDkimCanonNoWsp) {
    scratch.assign("dkim-signature");
    DkimRemoveWhitespace(HeaderValue(own), scratch.append(":"));
  } else {
    scratch.assign(own);
  }
  HashSignatureData(signature, scratch.data(), scratch.size(), false);
  EVP_DigestFinal_ex(signature.headerDigest.get(), digest, &digestLength);

  bool verified = false;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(signature.key->publicKey.get(), nullptr);
  // Each setup step must succeed before the verification is tried; a failure in any of them leaves
  // verified false and is reported like a bad signature.
  if (context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(context, DkimDigest(signature.hashAlgorithm)) == 1) {
    verified = EVP_PKEY_verify(context,
                               reinterpret_cast<const unsigned char*>(signature.signature.data()),
                               signature.signature.size(), digest, digestLength) == 1;
  }
  EVP_PKEY_CTX_free(context);
  if (!verified) {
    signature.status = testing ? DKIM_SIGNATURE_BAD_BUT_TESTING : DKIM_SIGNATURE_BAD;
    return;
  }
  signature.status = signature.extraBytes > 0 ? DKIM_RESULT_OK_EXTRA_BODY : DKIM_RESULT_OK;
  verifiedCount++;
  // Records the d= domain, not the identity, for GetResults to compare with the author's domain.
  verifiedDomains.push_back(signature.domain);
}

// Can be called again after a temporary failure. While a key is missing it returns before any
// digest is closed; while only the policy is missing it skips the signature part and repeats just
// the policy lookup.
int CDkimVerifyEngine::GetResults() {
  if (keyLookupPending && RetryPendingKeys()) return DKIM_SELECTOR_DNS_TEMP_FAILURE;
  if (!policyLookupPending) {
    if (!finished) {
      ProcessFinal();
      if (keyLookupPending) return DKIM_SELECTOR_DNS_TEMP_FAILURE;
      // The counts are rebuilt from the final statuses. Failures under a testing key are counted
      // apart, so they do not turn a neutral result into a failure. Statuses not listed in the
      // switch, such as syntax errors and expiry, count in neither group.
      verifiedCount = testingFailedCount = failedCount = 0;
      verifiedDomains.clear();
      for (DkimSignatureInfo& signature : signatures) {
        if (signature.status == 0) FinishSignature(signature);
        switch (signature.status) {
          case DKIM_SIGNATURE_BAD_BUT_TESTING:
          case DKIM_BODY_HASH_MISMATCH_TESTING: testingFailedCount++; break;
          // A From header the signature leaves uncovered may be the one a reader is
          // shown: the signature vouches for nothing then (RFC 6376 5.4.2, 8.15).
          case DKIM_UNSIGNED_FROM:
          case DKIM_SIGNATURE_BAD:
          case DKIM_BODY_HASH_MISMATCH:
          case DKIM_SELECTOR_ALGORITHM_MISMATCH:
          case DKIM_SELECTOR_KEY_REVOKED:
          case DKIM_SELECTOR_GRANULARITY_MISMATCH: failedCount++; break;
          default: break;
        }
      }
      finished = true;
    }
    authorDomain.clear();
    if (verifiedCount > 0 || options.checkPolicy) {
      for (const std::string& header : Headers()) {
        if (!HeaderHasName(header, "From")) continue;
        const std::string address = DkimParseAddressList(HeaderValue(header));
        // A From header without a usable address is passed over, and the next one may supply the
        // domain. The "@" searched for below is certain to exist, since the parser returns an
        // empty string without one.
        if (address.empty()) continue;
        authorDomain = address.substr(address.find('@') + 1);
        break;
      }
    }
    if (verifiedCount > 0 && !authorDomain.empty()) {
      for (const std::string& domain : verifiedDomains) {
        // A verified signature from the author's own domain, or a parent of it, settles the result
        // without a policy lookup. One failed signature beside it lowers the result to partial.
        if (DkimIsSameOrSubdomain(authorDomain, domain)) {
          return verifiedCount == static_cast<int32_t>(signatures.size()) ? DKIM_RESULT_OK
                                                                          : DKIM_RESULT_PARTIAL;
        }
      }
    }
  }
  // Only the temporary failure stops here. After other policy errors policy is still 1, and the
  // signatures alone decide.
  if (CheckPolicy() == DKIM_ADSP_TEMP_FAILURE) return DKIM_ADSP_TEMP_FAILURE;
  return OverallResult();
}

// Sets policy to 1 when nothing stricter is published, 2 for "all" and 3 for "discardable". The
// default is restored first, so unknown values and failed lookups leave 1 in force.
int CDkimVerifyEngine::CheckPolicy() {
  policy = 1;
  policyLookupPending = false;
  if (!options.checkPolicy || authorDomain.empty()) return 0;
  if (options.policyLookup == nullptr) return DKIM_ADSP_PERM_FAILURE;
  const std::string name = "_adsp._domainkey." + authorDomain;
  char buffer[kDkimLookupBufferSize] = {};
  const int answer = options.policyLookup(name.c_str(), buffer, kDkimLookupBufferSize);
  buffer[kDkimLookupBufferSize - 1] = 0;
  if (answer == 1) {
    policyLookupPending = true;
    return DKIM_ADSP_TEMP_FAILURE;
  }
  if (answer == 3) return DKIM_ADSP_NAME_TOO_LONG;
  if (answer != 0) return DKIM_ADSP_PERM_FAILURE;
  policyRecord = buffer;
  static const std::vector<std::string_view> kTags = {"dkim"};
  DkimTagValues tags;
  if (!DkimParseTagList(policyRecord, kTags, tags)) return DKIM_ADSP_BAD_RECORD;
  if (tags.present[0] && tags.values[0] == "all") policy = 2;
  if (tags.present[0] && tags.values[0] == "discardable") policy = 3;
  return 0;
}

// Reached when no verified domain covers the author. With policy 1 or 2 a verified signature of
// another domain still counts; with 3 it does not and the result is DKIM_FAIL. With policy 2 and
// no verified signature the result is also DKIM_FAIL. Under policy 1, a message whose signatures
// failed only in uncounted ways is neutral.
int CDkimVerifyEngine::OverallResult() const {
  if (verifiedCount > 0 && (policy == 1 || policy == 2)) {
    return verifiedCount == static_cast<int32_t>(signatures.size()) ? DKIM_RESULT_OK
                                                                    : DKIM_RESULT_PARTIAL;
  }
  if (policy == 2 || policy == 3) return DKIM_FAIL;
  if (signatures.empty()) return DKIM_NO_SIGNATURES;
  if (failedCount == 0) return DKIM_RESULT_NEUTRAL;
  return DKIM_NO_VALID_SIGNATURES;
}

// The pointers handed out refer to strings of the engine's signatures and to its details vector,
// so they last only until those change or this is called again. Each output pointer may be null.
void CDkimVerifyEngine::GetDetails(int32_t* count, DkimSignatureDetail** array,
                                   char* policyBuffer) {
  details.clear();
  for (const DkimSignatureInfo& signature : signatures) {
    details.push_back({signature.header.c_str(), signature.domain.c_str(),
                       signature.identityDomain.c_str(), signature.canonicalData.c_str(),
                       signature.status});
  }
  if (count) *count = static_cast<int32_t>(details.size());
  if (array) *array = details.empty() ? nullptr : details.data();
  if (policyBuffer) {
    // A longer record is cut to leave room for the ending zero, so the caller's buffer must hold
    // kDkimLookupBufferSize bytes.
    const size_t length = std::min(policyRecord.size(), static_cast<size_t>(kDkimLookupBufferSize - 1));
    memcpy(policyBuffer, policyRecord.data(), length);
    policyBuffer[length] = 0;
  }
}
