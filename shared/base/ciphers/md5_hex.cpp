// Md5Hex over Crypto++'s MD5 (see md5_hex.h).
#include "shared/base/ciphers/md5_hex.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cstdlib>
#include <cstring>

#include "shared/base/ciphers/hex_bytes.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

int32_t Md5Hex(int32_t length, const void* data, char** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  try {
    CryptoPP::Weak::MD5 md5;
    md5.CalculateDigest(digest, static_cast<const CryptoPP::byte*>(data),
                        static_cast<size_t>(length));
  } catch (...) {
    return -1;
  }
  constexpr int32_t kDigits = 2 * CryptoPP::Weak::MD5::DIGESTSIZE;
  char* text = static_cast<char*>(std::malloc(kDigits + 1));
  if (text == nullptr) return -1;
  HexEncodeUpper(CryptoPP::Weak::MD5::DIGESTSIZE, digest, text);
  for (int32_t i = 0; i < kDigits; ++i) text[i] = static_cast<char>(AsciiToLower(text[i]));
  text[kDigits] = 0;
  *out = text;
  return 0;
}

bool Md5HexDigestInPlace(CStr& text) {
  const char* bytes = text.GetTextOrEmpty();
  char* hex = nullptr;
  if (Md5Hex(static_cast<int32_t>(strlen(bytes)), bytes, &hex) != 0 || hex == nullptr) return false;
  text.AdoptCString(&hex);
  return true;
}
