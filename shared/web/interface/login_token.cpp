// Signed, expiring automatic-login tokens (see login_token.h).
#include "shared/web/interface/login_token.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/ciphers/installation_signature.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/url_encode.h"

namespace {

// What the signature covers besides the token's text, so that no signature made for
// another purpose passes for a token.
constexpr char kSignedLabel[] = "web login token 1";

std::string SignedBytes(const char* text, size_t length) {
  std::string bytes(kSignedLabel, sizeof kSignedLabel);  // with its zero byte
  bytes.append(text, length);
  return bytes;
}

std::string Base64Text(const std::string& bytes) {
  char* encoded = nullptr;
  const int32_t length =
      Base64EncodeLines(bytes.data(), static_cast<int32_t>(bytes.size()), &encoded, false);
  std::string text(encoded != nullptr ? encoded : "", encoded != nullptr ? length : 0);
  free(encoded);
  return text;
}

// The token's Base64 text: URL-decoded when it still is encoded, blanks (a "+" that a
// query string turned into one) back to "+".
std::string Base64OfToken(const char* token) {
  std::string text(token);
  if (text.find('%') != std::string::npos) {
    text.resize(
        static_cast<size_t>(UrlDecodeBytes(static_cast<int32_t>(text.size()), text.data(), false)));
  }
  for (char& c : text) {
    if (c == ' ') c = '+';
  }
  return text;
}

// "<expiry>:<name>": the name, when the expiry is a decimal number later than now and the
// name is not empty.
bool ParseTokenText(const std::string& text, TimeValue now, CStr& userName) {
  const size_t colon = text.find(':');
  // At most 18 digits, so that the number cannot overflow.
  if (colon == std::string::npos || colon == 0 || colon > 18 || colon + 1 >= text.size()) {
    return false;
  }
  int64_t expiry = 0;
  for (size_t i = 0; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    expiry = expiry * 10 + (text[i] - '0');
  }
  if (expiry <= now) return false;
  const std::string name = text.substr(colon + 1);
  if (name.find('\0') != std::string::npos) return false;
  userName.SetBytes(static_cast<int32_t>(name.size()), name.data());
  return true;
}

}  // namespace

bool EncodeLoginToken(const char* userName, TimeValue now, CStr& token) {
  token.Empty();
  if (userName == nullptr || *userName == 0) return false;
  const std::string text =
      std::to_string(static_cast<long long>(now + kLoginTokenLifetimeSeconds)) + ":" + userName;
  std::string signature;
  const std::string signedBytes = SignedBytes(text.data(), text.size());
  if (!SignWithInstallationKey(static_cast<int32_t>(signedBytes.size()), signedBytes.data(),
                               signature)) {
    return false;
  }
  const std::string base64 = Base64Text(text + signature);
  token.SetBytes(static_cast<int32_t>(base64.size()), base64.data());
  token.UrlEncode();
  return token.GetLength() > 0;
}

bool DecodeLoginToken(const char* token, TimeValue now, CStr& userName) {
  userName.Empty();
  if (token == nullptr || *token == 0) return false;
  const std::string base64 = Base64OfToken(token);
  std::string bytes(base64.size() / 4 * 3 + 3, '\0');
  const int32_t count =
      Base64DecodeBytes(static_cast<int32_t>(base64.size()), base64.data(), bytes.data(), nullptr);
  if (count <= kInstallationSignatureBytes) return false;
  bytes.resize(static_cast<size_t>(count));
  if (Base64Text(bytes) != base64) return false;
  const size_t textLength = bytes.size() - kInstallationSignatureBytes;
  const std::string signedBytes = SignedBytes(bytes.data(), textLength);
  if (!VerifyInstallationSignature(static_cast<int32_t>(signedBytes.size()), signedBytes.data(),
                                   kInstallationSignatureBytes, bytes.data() + textLength)) {
    return false;
  }
  return ParseTokenText(bytes.substr(0, textLength), now, userName);
}
