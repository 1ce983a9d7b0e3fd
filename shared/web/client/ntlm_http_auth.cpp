// CNtlmHttpAuth: negotiate and authenticate messages of NTLM over HTTP (see
// ntlm_http_auth.h).
#include "shared/web/client/ntlm_http_auth.h"

#include <cstring>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/utf16le_bytes.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/net/ntlm/ntlm_message.h"
#include "shared/net/ntlm/ntlm_responses.h"
#include "shared/platform/os_random.h"

namespace {

constexpr char kChallengeHeader[] = "WWW-Authenticate: NTLM ";
constexpr int32_t kChallengeMinimum = 32;
constexpr int32_t kTargetNameReference = 12;
constexpr int32_t kChallengeFlagsOffset = 20;
constexpr int32_t kServerChallengeOffset = 24;
constexpr uint32_t kNegotiateFlags = kNtlmFlagOem | kNtlmFlagNtlm;
constexpr uint32_t kAuthenticatePayloadOffset = 64;

constexpr char kStatusBadChallenge[] = "server didn't issue valid NTLM challenge";
constexpr char kStatusMissingLogin[] = "Missing username/password in request";
constexpr char kStatusBadDomain[] = "Error unloading domain from server buffer";
constexpr char kStatusLmV2[] = "calculating LMv2 response";
constexpr char kStatusNt[] = "calculating NT response";
constexpr char kStatusLm[] = "calculating LM response";
constexpr char kStatusCalculationFailed[] = "error calculating the response type";

// The base64 text behind "WWW-Authenticate: NTLM " up to the line end, decoded.
CStr ChallengeFrom(const char* replyHead) {
  CStr challenge;
  if (replyHead == nullptr) return challenge;
  const char* start = StrFindNoCaseN(replyHead, kChallengeHeader, static_cast<int32_t>(strlen(kChallengeHeader)));
  if (start == nullptr) return challenge;
  start += strlen(kChallengeHeader);
  challenge.AppendBytes(static_cast<int32_t>(strcspn(start, "\r\n")), start);
  challenge.FromBase64();
  return challenge;
}

// A target name in UTF-16LE keeps the low seven bits of each first byte.
CStr TargetText(const CStr& field, bool unicode) {
  if (!unicode) return field;
  CStr text;
  for (int32_t i = 0; i + 1 < field.GetLength(); i += 2) {
    const char c = static_cast<char>(field.GetData()[i] & 0x7f);
    text.AppendBytes(1, &c);
  }
  return text;
}

void Upper(CStr& text) {
  if (text.GetLength() > 0) MemToUpper(text.GetLength(), text.GetData());
}

// A text as the authenticate message carries it: UTF-16LE when the flags say Unicode.
bool MessageText(const CStr& text, bool unicode, CStr& out) {
  if (!unicode) {
    out = text;
    return true;
  }
  return AppendUtf16LeBytes(text.GetLength(), text.GetData(), out);
}

}  // namespace

CNtlmHttpAuth::CNtlmHttpAuth(const char* userName, const char* secret, int32_t lmV2Flag) : lmV2(lmV2Flag) {
  user.AssignCString(userName != nullptr ? userName : "");
  password.AssignCString(secret != nullptr ? secret : "");
}

CNtlmHttpAuth::~CNtlmHttpAuth() {
  if (password.GetLength() > 0) WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength()));
}

int32_t CNtlmHttpAuth::Step(const char* replyHead, CStr& output, CStr& status) {
  CStr message;
  int32_t result = kSaslContinue;
  if (state == 0) {
    state = 1;
  } else if (state == 1) {
    message.AppendBytes(sizeof kNtlmSignature, kNtlmSignature);
    AppendNtlmLe(message, kNtlmNegotiateMessage, 4);
    AppendNtlmLe(message, kNegotiateFlags, 4);
    AppendNtlmReference(message, 0, 0);  // domain
    AppendNtlmReference(message, 0, 0);  // workstation
    // The version field, zero as the flags do not announce one: acceptors that read the
    // message by its published layout refuse one that ends before it.
    AppendNtlmLe(message, 0, 4);
    AppendNtlmLe(message, 0, 4);
    state = 2;
  } else if (state == 2) {
    state = 3;
    result = Authenticate(replyHead, message, status);
    if (result != kSaslContinue) message.Empty();
  } else {
    result = kSaslError;
  }
  if (message.GetLength() > 0) {
    message.Base64Encode(false);
    output.AppendCStr(message);
  }
  return result;
}

int32_t CNtlmHttpAuth::Authenticate(const char* replyHead, CStr& message, CStr& status) {
  const CStr challenge = ChallengeFrom(replyHead);
  if (!IsNtlmMessage(challenge, kNtlmChallengeMessage, kChallengeMinimum)) {
    status.AssignCString(kStatusBadChallenge);
    return kSaslBadProtocol;
  }
  if (user.GetLength() == 0 || password.GetLength() == 0) {
    status.AssignCString(kStatusMissingLogin);
    return kSaslBadParameter;
  }
  const uint32_t serverFlags = ReadNtlmLe32(challenge, kChallengeFlagsOffset);
  const bool unicode = (serverFlags & kNtlmFlagUnicode) != 0;
  CStr targetField;
  if (!ReadNtlmField(challenge, kTargetNameReference, targetField)) {
    status.AssignCString(kStatusBadDomain);
    return kSaslError;
  }
  CStr domain = TargetText(targetField, unicode);
  Upper(domain);
  unsigned char serverChallenge[kNtlmChallengeSize];
  memcpy(serverChallenge, challenge.GetData() + kServerChallengeOffset, sizeof serverChallenge);

  unsigned char response[kNtlmResponseSize];
  unsigned char hash[kNtlmHashSize];
  bool lmField = true;  // the response goes into the LM field, else the NT field
  bool computed = true;
  if (lmV2 != 0) {
    status.AssignCString(kStatusLmV2);
    unsigned char clientNonce[kNtlmChallengeSize];
    unsigned char v2Hash[kNtlmHashSize];
    CStr identity(user);
    identity.AppendCStr(domain);
    Upper(identity);
    computed = FillRandomBytes(clientNonce, sizeof clientNonce) && NtlmNtHash(password, hash) &&
               NtlmV2Hash(hash, identity, v2Hash);
    if (computed) NtlmLmV2Response(v2Hash, serverChallenge, clientNonce, response);
    WipeBytes(v2Hash, sizeof v2Hash);
  } else if ((serverFlags & kNtlmFlagNtlm) != 0) {
    status.AssignCString(kStatusNt);
    lmField = false;
    computed = NtlmNtHash(password, hash);
    if (computed) NtlmDesResponse(hash, serverChallenge, response);
  } else {
    status.AssignCString(kStatusLm);
    NtlmLmHash(password, hash);
    NtlmDesResponse(hash, serverChallenge, response);
  }
  WipeBytes(hash, sizeof hash);
  CStr domainText;
  CStr userText;
  if (!computed || !MessageText(domain, unicode, domainText) || !MessageText(user, unicode, userText)) {
    status.AssignCString(kStatusCalculationFailed);
    return kSaslError;
  }

  const int32_t lmLength = lmField ? static_cast<int32_t>(kNtlmResponseSize) : 0;
  const int32_t ntLength = lmField ? 0 : static_cast<int32_t>(kNtlmResponseSize);
  uint32_t offset = kAuthenticatePayloadOffset;
  message.AppendBytes(sizeof kNtlmSignature, kNtlmSignature);
  AppendNtlmLe(message, kNtlmAuthenticateMessage, 4);
  AppendNtlmReference(message, lmLength, offset);
  offset += static_cast<uint32_t>(lmLength);
  AppendNtlmReference(message, ntLength, offset);
  offset += static_cast<uint32_t>(ntLength);
  AppendNtlmReference(message, domainText.GetLength(), offset);
  offset += static_cast<uint32_t>(domainText.GetLength());
  AppendNtlmReference(message, userText.GetLength(), offset);
  offset += static_cast<uint32_t>(userText.GetLength());
  AppendNtlmReference(message, 0, offset);  // workstation
  AppendNtlmReference(message, 0, offset);  // session key
  AppendNtlmLe(message, serverFlags & 0xffff, 4);
  message.AppendBytes(static_cast<int32_t>(kNtlmResponseSize), response);
  message.AppendBytes(domainText.GetLength(), domainText.GetData());
  message.AppendBytes(userText.GetLength(), userText.GetData());
  WipeBytes(response, sizeof response);
  return kSaslContinue;
}
