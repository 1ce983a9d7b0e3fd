// DKIM signing: header choice, canonical forms, digests and the signature header.
#include "mailserver/security/dkimsign/dkim_sign_engine.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <ctime>

#include "mailserver/security/dkimsign/dkim_text.h"
#include "shared/base/strings/ascii_case.h"

namespace {

constexpr char kCRLF[] = "\r\n";
// After this fold the column count restarts at 1, for the tab.
constexpr char kFold[] = "\r\n\t";
constexpr char kSignatureHeaderStart[] = "DKIM-Signature:";

// A fixed-size option text, which need not be terminated.
std::string_view OptionText(const char* field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && DkimEqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Takes only simple and relaxed for header and body; the older nowsp form (2) is refused for
// signing.
bool ValidCanonicalization(int32_t value) {
  return value == 0x00010001 || value == 0x00010003 || value == 0x00030001 || value == 0x00030003;
}

// A single name stands for the header form and implies a simple body, so 0x00030001 is written
// "relaxed" alone.
const char* CanonicalizationName(int32_t value) {
  switch (value) {
    case 0x00010003: return "simple/relaxed";
    case 0x00030001: return "relaxed";
    case 0x00030003: return "relaxed/relaxed";
    default: return "simple";
  }
}

// A PEM reader that would ask a terminal for a pass phrase gets none.
int NoPassPhrase(char*, int, int, void*) { return -1; }

// Base64 without line breaks; false when the encoder failed.
bool Base64(const unsigned char* bytes, size_t length, std::string& out) {
  // Four characters for every three bytes begun, plus one for the terminator that EVP_EncodeBlock
  // writes but does not count. A 32-byte digest needs 44 + 1.
  out.assign((length + 2) / 3 * 4 + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes,
                                      static_cast<int>(length));
  if (written < 0) return false;
  out.resize(static_cast<size_t>(written));
  return true;
}

}  // namespace

// The caller owns the key and frees it. Null is returned for text that cannot be read, for a key
// that needs a pass phrase and for any key that is not RSA, the only kind the signatures here name
// in a=.
EVP_PKEY* DkimReadPrivateKey(const char* pem) {
  BIO* bio = BIO_new_mem_buf(pem, -1);
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassPhrase, nullptr);
  BIO_free(bio);
  if (key != nullptr && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

void DkimQuotedPrintableEncode(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // Left out are controls, blanks, bytes above '~' and the four characters ':', ';', '=' and
    // '|'. A ';' would end the tag and a '|' would start the next copied header: "a b;" becomes
    // "a=20b=3B".
    const bool plain = (c >= '!' && c <= '9') || c == '<' || (c >= '>' && c <= '{') || c == '}' ||
                       c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

void CDkimSignEngine::Init(const DkimSignOptions& given) {
  options = given;
  // The option itself is corrected too, because the c= tag is written from it later and must name
  // the forms really used.
  if (!ValidCanonicalization(options.canonicalization)) options.canonicalization = 0x00010001;
  headerForm = options.canonicalization >> 16;
  bodyForm = options.canonicalization & 0xFFFF;
  std::string required(OptionText(options.requiredHeaders, sizeof options.requiredHeaders));
  for (std::string_view name : DkimSplit(required, ':')) {
    // Names are kept with their colon, as ProcessHeaders compares them that way and appends them
    // to the h= list: "To:Date" gives "To:" and "Date:".
    if (!name.empty()) requiredHeaders.push_back(std::string(name) + ":");
  }
  StartDigests();
}

// Starts one digest for each hash and part that the chosen styles need. A digest that cannot be
// started stays null: Hash passes over it, and ConstructSignature then answers DKIM_OUT_OF_MEMORY.
void CDkimSignEngine::StartDigests() {
  auto start = [](std::unique_ptr<EVP_MD_CTX, DkimEvpDelete>& digest, int hash) {
    digest.reset(EVP_MD_CTX_new());
    if (digest != nullptr && EVP_DigestInit_ex(digest.get(), DkimDigest(hash), nullptr) != 1) {
      digest.reset();
    }
  };
  if (VersionOneStyle()) {
    if (UsesSha256()) {
      start(headerSha256, 2);
      start(bodySha256, 2);
    }
    if (UsesSha1()) {
      start(headerSha1, 1);
      start(bodySha1, 1);
    }
  }
  // The old style runs headers, blank line and body through a single SHA-1 digest, so the order of
  // the Hash calls matters for it; version 1 keeps header and body digests apart.
  if (OldStyle()) start(oldStyleDigest, 1);
}

// Sends canonical text to the digests of its kind. Body text is first gathered in bodyPending and
// comes back through FlushBody, when the flushing flag lets it pass the gathering branch.
void CDkimSignEngine::Hash(const char* text, size_t length, Data kind) {
  if (length == 0 || (kind == Data::kOldStyleOnly && oldStyleDigest == nullptr)) return;
  if (kind == Data::kBody && !flushing) {
    // Body lines are short: the digests take them in blocks, which costs far less than a
    // digest call per line.
    bodyPending.append(text, length);
    if (bodyPending.size() >= kBodyBlock) FlushBody();
    return;
  }
  auto update = [&](const std::unique_ptr<EVP_MD_CTX, DkimEvpDelete>& digest) {
    if (digest != nullptr) EVP_DigestUpdate(digest.get(), text, length);
  };
  if (kind == Data::kHeader) {
    update(headerSha1);
    update(headerSha256);
  } else if (kind == Data::kBody) {
    update(bodySha1);
    update(bodySha256);
  }
  update(oldStyleDigest);
  // Body text is recorded only when the old style signs it directly; version 1 signs just its
  // hash, so the body would only cost memory.
  if (kind != Data::kBody || oldStyleDigest != nullptr) canonicalData.append(text, length);
}

void CDkimSignEngine::FlushBody() {
  flushing = true;
  Hash(bodyPending.data(), bodyPending.size(), Data::kBody);
  flushing = false;
  bodyPending.clear();
}

// Remembers what DeriveDomain and the z= tag need. The header must contain a colon, which
// ProcessHeaders has checked. Of several From headers the last one counts.
void CDkimSignEngine::NoteHeader(const std::string& header) {
  if (header[0] == 'X' || header[0] == 'x') return;
  const size_t colon = header.find(':');
  const std::string_view name(header.data(), colon);
  const std::string_view value = std::string_view(header).substr(colon + 1);
  if (DkimEqualNoCase(name, "From")) fromValue = value;
  if (DkimEqualNoCase(name, "Sender")) senderValue = value;
  if (!options.includeCopiedHeaders) return;
  // Copied headers are joined by '|' with a bare colon after the name: "From: a@b" becomes
  // "From:=20a@b".
  if (!copiedHeaders.empty()) copiedHeaders.push_back('|');
  DkimQuotedPrintableEncode(name, copiedHeaders);
  copiedHeaders.push_back(':');
  DkimQuotedPrintableEncode(value, copiedHeaders);
}

// Decides for each header whether to sign it, hashes an instance of that name and builds the h=
// list in the same order, since a verifier repeats the hashing from that list.
int CDkimSignEngine::ProcessHeaders() {
  const std::vector<std::string>& headers = Headers();
  std::vector<bool> hashed(headers.size(), false);
  bool fromSeen = false;
  for (const std::string& header : headers) {
    const size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name(header.data(), colon + 1);
    bool sign = false;
    if (DkimEqualNoCase(name, "From:")) {
      sign = fromSeen = true;
    }
    for (auto entry = requiredHeaders.begin(); entry != requiredHeaders.end(); ++entry) {
      if (DkimEqualNoCase(*entry, name)) {
        // Each required entry is used up by one instance. A name listed twice but present once
        // leaves an entry over, which is added to h= at the end.
        requiredHeaders.erase(entry);
        sign = true;
        break;
      }
    }
    if (!sign) {
      // A callback replaces the default choice entirely; without one, X- headers,
      // Authentication-Results and Return-Path stay unsigned. From and the required names are
      // signed whatever the callback would say.
      if (options.headerCallback != nullptr) {
        sign = options.headerCallback(header.c_str()) > 0;
      } else {
        sign = !StartsWithNoCase(name, "X-") && !DkimEqualNoCase(name, "Authentication-Results:") &&
               !DkimEqualNoCase(name, "Return-Path:");
      }
    }
    // Called before the choice takes effect, so headers left unsigned can still appear in z=.
    NoteHeader(header);
    if (!sign) continue;
    signedHeaders.append(name);
    // The lowest instance of the name not hashed yet: instances go bottom-up.
    for (size_t index = headers.size(); index-- > 0;) {
      if (hashed[index] || headers[index].size() <= colon ||
          !DkimEqualNoCase(std::string_view(headers[index]).substr(0, colon + 1), name)) {
        continue;
      }
      // With two Received headers, the pass for the upper one hashes the lower one and the next
      // pass the upper one. The header hashed may thus differ from the one that prompted the
      // choice.
      hashed[index] = true;
      scratch.clear();
      if (headerForm == kDkimCanonRelaxed) {
        DkimRelaxHeader(headers[index], scratch);
      } else {
        scratch.assign(headers[index]);
      }
      scratch.append(kCRLF);
      Hash(scratch.data(), scratch.size(), Data::kHeader);
      break;
    }
  }
  // The blank line between headers and body is part of the old style's single digest.
  Hash(kCRLF, 2, Data::kOldStyleOnly);
  // Names without a header go into h= with nothing hashed for them. Adding such a header later
  // then breaks the signature.
  if (!fromSeen) signedHeaders.append("From:");
  for (const std::string& name : requiredHeaders) signedHeaders.append(name);
  if (!signedHeaders.empty() && signedHeaders.back() == ':') signedHeaders.pop_back();
  return 0;
}

void CDkimSignEngine::HashBodyLine(std::string_view line, bool addCRLF) {
  // Empty lines are held back until a line with text follows, so those at the end of the body are
  // never hashed. A body of "a" and two empty lines counts as "a" CR LF, a bodyLength of 3.
  for (; emptyLinesPending > 0; emptyLinesPending--) {
    Hash(kCRLF, 2, Data::kBody);
    bodyLength += 2;
  }
  Hash(line.data(), line.size(), Data::kBody);
  bodyLength += line.size();
  if (addCRLF) {
    Hash(kCRLF, 2, Data::kBody);
    bodyLength += 2;
  }
}

int CDkimSignEngine::ProcessBody(const char* line, int32_t length, bool endOfData) {
  const std::string_view text(line, static_cast<size_t>(length));
  if (bodyForm == kDkimCanonRelaxed) {
    scratch.clear();
    DkimCompactWhitespace(text, scratch);
    if (scratch.empty()) {
      emptyLinesPending++;
    } else {
      // An unterminated last line is hashed with its CRLF too (RFC 6376 3.4.4).
      HashBodyLine(scratch, true);
    }
    return 0;
  }
  if (text.empty()) {
    emptyLinesPending++;
    // Reached only when the message ended inside its header block: the missing body then counts as
    // one CR LF in the simple form. The length of 2 keeps BuildSignatures from adding it again.
    if (endOfData) {
      Hash(kCRLF, 2, Data::kBody);
      bodyLength += 2;
    }
    return 0;
  }
  HashBodyLine(text, true);
  return 0;
}

void CDkimSignEngine::DeriveDomain() {
  std::string_view address = !fromValue.empty() ? fromValue : senderValue;
  const size_t open = address.find('<');
  if (open != std::string_view::npos) {
    address.remove_prefix(open + 1);
    address = address.substr(0, address.find('>'));
  }
  const size_t at = address.find('@');
  if (at == std::string_view::npos) return;
  std::string domain;
  DkimRemoveWhitespace(address.substr(at + 1), domain);
  snprintf(options.domain, sizeof options.domain, "%s", domain.c_str());
}

int CDkimSignEngine::GetSignature(const char* privateKey, const char** text) {
  if (privateKey == nullptr) return DKIM_BAD_PRIVATE_KEY;
  if (text == nullptr) return DKIM_BUFFER_TOO_SMALL;
  // Building finishes the digests, so it can succeed only once. Later calls return the kept text
  // and do not use the key they are given.
  if (!built) {
    const int status = BuildSignatures(privateKey);
    if (status != 0) return status;
  }
  *text = result.c_str();
  return 0;
}

// Completes the message, settles the domain, builds each signature wanted and joins them. The
// domain has to be settled before ConstructSignature writes the d= tag.
int CDkimSignEngine::BuildSignatures(const char* privateKey) {
  const int final = ProcessFinal();
  if (final != 0) return final;
  // Must come before the next Hash call: the old-style digest has to receive the gathered body
  // before its closing CR LF.
  FlushBody();
  if (OptionText(options.domain, sizeof options.domain).empty()) DeriveDomain();
  Hash(kCRLF, 2, Data::kOldStyleOnly);
  // An empty body is one CRLF in the simple form (RFC 6376 3.4.3); the old style has no
  // such rule.
  if (VersionOneStyle() && bodyForm == kDkimCanonSimple && bodyLength == 0) {
    // Goes to the digests directly, because Hash would pass the CR LF to the old-style digest as
    // well.
    for (auto* digest : {&bodySha1, &bodySha256}) {
      if (*digest != nullptr) EVP_DigestUpdate(digest->get(), kCRLF, 2);
    }
    bodyLength = 2;
  }
  std::unique_ptr<EVP_PKEY, DkimEvpDelete> key(DkimReadPrivateKey(privateKey));
  if (key == nullptr) return DKIM_BAD_PRIVATE_KEY;
  std::string oldStyle, sha1, sha256;
  int status = 0;
  if (!VersionOneStyle()) {
    if (OldStyle()) status = ConstructSignature(key.get(), false, false, oldStyle);
  } else {
    if ((options.signatureStyle & 1) != 0) status = ConstructSignature(key.get(), false, false, oldStyle);
    // Each call uses up its own digests, so the order of building is free. The output order is
    // fixed below: old style, SHA-1, SHA-256, parted by CR LF with none after the last.
    if (status == 0 && UsesSha256()) status = ConstructSignature(key.get(), true, true, sha256);
    if (status == 0 && UsesSha1()) status = ConstructSignature(key.get(), true, false, sha1);
  }
  if (status != 0) return status;
  result.clear();
  for (const std::string* header : {&oldStyle, &sha1, &sha256}) {
    if (header->empty()) continue;
    if (!result.empty()) result.append(kCRLF);
    result.append(*header);
  }
  built = true;
  return 0;
}

void CDkimSignEngine::Append(std::string_view text) {
  signature.append(text);
  position += static_cast<int32_t>(text.size());
}

// Puts a blank before the next tag, or a fold if the blank and size more characters would pass the
// fold column. At position 60 a tag of 10 characters needs 71 columns.
void CDkimSignEngine::AddInterTagSpace(size_t size) {
  if (position + static_cast<int64_t>(size) + 1 > kDkimFoldColumn) {
    signature.append(kFold);
    position = 1;
  } else {
    Append(" ");
  }
}

void CDkimSignEngine::AddTag(std::string_view name, std::string_view value) {
  // The 2 stands for '=' and ';'. The tag is kept in one piece, so a long value may run past the
  // fold column.
  AddInterTagSpace(name.size() + 2 + value.size());
  Append(name);
  Append("=");
  Append(value);
  Append(";");
}

void CDkimSignEngine::AddFoldedTag(std::string_view name, std::string_view value,
                                   char breakCharacter) {
  AddInterTagSpace(name.size() + 2);
  Append(name);
  Append("=");
  AddFoldedValue(value, breakCharacter);
  Append(";");
}

// Splits a long value over folded lines. With a break character it cuts after the last one that
// fits, else after the next one, else not at all: "From:Subject:To" with room for 10 is cut after
// "From:". Zero allows a cut anywhere, which suits base64 and the encoded z= text.
void CDkimSignEngine::AddFoldedValue(std::string_view value, char breakCharacter) {
  while (!value.empty()) {
    // Folding here first leaves room for at least one character, so each round makes progress.
    if (position >= kDkimFoldColumn) {
      signature.append(kFold);
      position = 1;
    }
    const size_t room = static_cast<size_t>(kDkimFoldColumn - position);
    size_t take = value.size();
    if (value.size() >= room) {
      if (breakCharacter == 0) {
        take = room;
      } else {
        const size_t last = value.substr(0, room).rfind(breakCharacter);
        const size_t next = value.find(breakCharacter);
        take = last != std::string_view::npos   ? last + 1
               : next != std::string_view::npos ? next + 1
                                                : value.size();
      }
    }
    Append(value.substr(0, take));
    value.remove_prefix(take);
    if (!value.empty()) {
      signature.append(kFold);
      position = 1;
    }
  }
}

// Writes the tags up to an empty "b=", hashes that text as the last piece of the header digest,
// signs the digest and only then appends the value. In the simple form the folds are hashed as
// written, so nothing before "b=" may change afterwards.
int CDkimSignEngine::ConstructSignature(EVP_PKEY* key, bool versionOne, bool sha256,
                                        std::string& out) {
  signature.assign(kSignatureHeaderStart);
  position = static_cast<int32_t>(signature.size());
  if (versionOne) AddTag("v", "1");
  AddTag("a", sha256 ? "rsa-sha256" : "rsa-sha1");
  AddTag("c", CanonicalizationName(options.canonicalization));
  AddTag("d", OptionText(options.domain, sizeof options.domain));
  AddTag("s", OptionText(options.selector, sizeof options.selector));
  if (options.includeBodyLength) AddTag("l", std::to_string(bodyLength));
  if (options.includeTimeStamp) AddTag("t", std::to_string(static_cast<int64_t>(time(nullptr))));
  if (options.expireTime != 0) AddTag("x", std::to_string(options.expireTime));
  const std::string_view identity = OptionText(options.identity, sizeof options.identity);
  if (!identity.empty()) AddTag("i", identity);
  if (options.includeQueryMethod) AddTag("q", versionOne ? "dns/txt" : "dns");
  AddFoldedTag("h", signedHeaders, ':');
  if (options.includeCopiedHeaders) AddFoldedTag("z", copiedHeaders, 0);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_MD_CTX* headerDigest = oldStyleDigest.get();
  if (versionOne) {
    EVP_MD_CTX* bodyDigest = sha256 ? bodySha256.get() : bodySha1.get();
    headerDigest = sha256 ? headerSha256.get() : headerSha1.get();
    std::string bodyHash;
    // The body hash must be complete before the header digest is closed, because the bh= tag is
    // itself signed.
    if (bodyDigest == nullptr || EVP_DigestFinal_ex(bodyDigest, digest, &digestLength) != 1 ||
        !Base64(digest, digestLength, bodyHash)) {
      return DKIM_OUT_OF_MEMORY;
    }
    AddFoldedTag("bh", bodyHash, 0);
  }
  // Three columns: "b=" and at least one character of the value.
  AddInterTagSpace(3);
  Append("b=");
  scratch.clear();
  if (headerForm == kDkimCanonRelaxed) {
    DkimRelaxHeader(signature, scratch);
  } else {
    scratch.assign(signature);
  }
  // The signature header is hashed with its b= value empty and without a closing CR LF, as DKIM
  // verifiers rebuild it.
  canonicalData.append(scratch);
  if (headerDigest == nullptr ||
      EVP_DigestUpdate(headerDigest, scratch.data(), scratch.size()) != 1 ||
      EVP_DigestFinal_ex(headerDigest, digest, &digestLength) != 1) {
    return DKIM_OUT_OF_MEMORY;
  }
  // The key size is the upper limit for a signature; EVP_PKEY_sign sets signedLength to the bytes
  // really written.
  std::string signatureBytes(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  size_t signedLength = signatureBytes.size();
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(context, DkimDigest(sha256 ? 2 : 1)) == 1 &&
                  EVP_PKEY_sign(context, reinterpret_cast<unsigned char*>(signatureBytes.data()),
                                &signedLength, digest, digestLength) == 1;
  EVP_PKEY_CTX_free(context);
  if (!ok) return DKIM_BAD_PRIVATE_KEY;
  std::string encoded;
  if (!Base64(reinterpret_cast<const unsigned char*>(signatureBytes.data()), signedLength, encoded)) {
    return DKIM_OUT_OF_MEMORY;
  }
  // Folded only after signing. A verifier leaves the b= value out of its hash, so the folds inside
  // it do no harm.
  AddFoldedValue(encoded, 0);
  out.swap(signature);
  return 0;
}
