// CDkimSignEngine: makes the DKIM-Signature header(s) of one outgoing message. It picks
// the headers to sign, canonicalises headers and body, hashes them, builds each signature
// header tag by tag with its folding and signs it with an RSA private key given as PEM
// text (OpenSSL EVP, PKCS #1 v1.5). It can make an old-style signature (no v= and no
// bh=, one digest over headers and body), version-1 signatures with rsa-sha1 and/or
// rsa-sha256, or several of them at once.
//
// Interface: reached through the DkimEngineSign* entry points (dkim_engine.h).
//   Init(options); Process/ProcessFinal (CDkimEngineBase);
//   GetSignature(privateKey, &text) -> 0 or a DKIM_* status; builds on the first call and
//     hands the same engine-owned text to every later call;
//   CanonicalData() -> everything hashed as header data so far (and all data of the
//     old-style digest).
//
// Header choice: From is always signed; then the required names (each once); then the
// caller's header callback decides, or, without one, every header but X-*,
// Authentication-Results and Return-Path. Instances of one name are hashed from the
// bottom of the header block upwards. From is named in h= even when the message has
// none, so a From added later breaks the signature.
//
// Body: simple and relaxed as RFC 6376 3.4.3 and 3.4.4 say: trailing empty lines are not
// hashed, an unterminated last line gets its CRLF, and an empty body is one CRLF in the
// simple form (what every verifier, ours too, hashes).
//
// Folding: tags are separated by one SP, or by CRLF HT when the next tag would pass
// column 65; h= breaks after ":", z=, bh= and b= are cut hard at column 65.
//
// Security: the private key is read unencrypted from memory and never from a terminal
// (an encrypted PEM is refused instead of prompting).
//
// Standards: RFC 6376 (DKIM), RFC 8301 (algorithms), RFC 4648 (base64).
#ifndef MAILSERVER_SECURITY_DKIMSIGN_DKIM_SIGN_ENGINE_H
#define MAILSERVER_SECURITY_DKIMSIGN_DKIM_SIGN_ENGINE_H

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailserver/security/dkimsign/dkim_engine.h"
#include "mailserver/security/dkimsign/dkim_engine_base.h"
#include "mailserver/security/dkimsign/dkim_verify_engine.h"

// Signature headers are folded so that no line passes this column.
inline constexpr int32_t kDkimFoldColumn = 65;

// The DKIM quoted-printable form of z= values: "!" to "9", "<", ">" to "{", "}" and "~"
// stay, every other byte becomes "=XX". Appends to out.
void DkimQuotedPrintableEncode(std::string_view text, std::string& out);

// The RSA private key of an unencrypted PEM text (never a pass-phrase prompt), or null;
// the caller frees it.
EVP_PKEY* DkimReadPrivateKey(const char* pem);

class CDkimSignEngine : public CDkimEngineBase {
 public:
  void Init(const DkimSignOptions& options);
  int GetSignature(const char* privateKey, const char** text);
  const std::string& CanonicalData() const { return canonicalData; }

 protected:
  int ProcessHeaders() override;
  int ProcessBody(const char* line, int32_t length, bool endOfData) override;

 private:
  enum class Data { kHeader, kBody, kOldStyleOnly };
  void StartDigests();
  bool VersionOneStyle() const { return (options.signatureStyle & 2) != 0; }
  bool OldStyle() const { return options.signatureStyle < 2 || (options.signatureStyle & 1) != 0; }
  bool UsesSha256() const { return options.hashAlgorithm == 2 || options.hashAlgorithm == 3; }
  bool UsesSha1() const { return options.hashAlgorithm != 2; }
  void Hash(const char* text, size_t length, Data kind);
  void FlushBody();
  void HashBodyLine(std::string_view line, bool addCRLF);
  void NoteHeader(const std::string& header);
  void DeriveDomain();
  int BuildSignatures(const char* privateKey);
  int ConstructSignature(EVP_PKEY* key, bool versionOne, bool sha256, std::string& out);
  void AddInterTagSpace(size_t size);
  void AddTag(std::string_view name, std::string_view value);
  void AddFoldedTag(std::string_view name, std::string_view value, char breakCharacter);
  void AddFoldedValue(std::string_view value, char breakCharacter);
  void Append(std::string_view text);

  DkimSignOptions options{};
  int headerForm = kDkimCanonSimple;
  int bodyForm = kDkimCanonSimple;
  std::vector<std::string> requiredHeaders;  // names with their colons
  std::string fromValue;
  std::string senderValue;
  std::string signedHeaders;  // h=, names with their colons
  std::string copiedHeaders;  // z=
  std::unique_ptr<EVP_MD_CTX, DkimEvpDelete> oldStyleDigest;
  std::unique_ptr<EVP_MD_CTX, DkimEvpDelete> headerSha1;
  std::unique_ptr<EVP_MD_CTX, DkimEvpDelete> headerSha256;
  std::unique_ptr<EVP_MD_CTX, DkimEvpDelete> bodySha1;
  std::unique_ptr<EVP_MD_CTX, DkimEvpDelete> bodySha256;
  std::string canonicalData;
  // Canonical body bytes not hashed yet (at most about kBodyBlock).
  static constexpr size_t kBodyBlock = 65536;
  std::string bodyPending;
  bool flushing = false;
  uint64_t bodyLength = 0;
  int32_t emptyLinesPending = 0;
  std::string scratch;
  std::string signature;  // the header under construction
  int32_t position = 0;   // its current column
  std::string result;
  bool built = false;
};

#endif  // MAILSERVER_SECURITY_DKIMSIGN_DKIM_SIGN_ENGINE_H
