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

static_assert(CryptoPP::Weak::MD5::BLOCKSIZE == kMd5BlockSize);
static_assert(CryptoPP::Weak::MD5::DIGESTSIZE == kMd5DigestSize);

void Md5InitialState(uint32_t state[4]) {
  CryptoPP::word32 words[4];
  CryptoPP::Weak::MD5::InitState(words);
  for (int i = 0; i < 4; ++i) state[i] = words[i];
}

void Md5Compress(uint32_t state[4], const unsigned char block[kMd5BlockSize]) {
  // MD5 reads its block as little-endian words.
  CryptoPP::word32 data[16];
  for (int i = 0; i < 16; ++i) {
    data[i] = static_cast<CryptoPP::word32>(block[4 * i]) |
              static_cast<CryptoPP::word32>(block[4 * i + 1]) << 8 |
              static_cast<CryptoPP::word32>(block[4 * i + 2]) << 16 |
              static_cast<CryptoPP::word32>(block[4 * i + 3]) << 24;
  }
  CryptoPP::word32 words[4] = {state[0], state[1], state[2], state[3]};
  CryptoPP::Weak::MD5::Transform(words, data);
  for (int i = 0; i < 4; ++i) state[i] = words[i];
}

void Md5Finish(const uint32_t state[4], uint64_t bytesBefore, size_t length, const void* data,
               unsigned char digest[kMd5DigestSize]) {
  uint32_t words[4] = {state[0], state[1], state[2], state[3]};
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t left = length;
  for (; left >= kMd5BlockSize; left -= kMd5BlockSize, bytes += kMd5BlockSize) {
    Md5Compress(words, bytes);
  }
  // The tail, the 0x80 marker, zeros and the bit count (little-endian) in one or two blocks.
  unsigned char tail[2 * kMd5BlockSize] = {};
  if (left > 0) memcpy(tail, bytes, left);
  tail[left] = 0x80;
  const size_t tailSize = left + 9 <= kMd5BlockSize ? kMd5BlockSize : 2 * kMd5BlockSize;
  const uint64_t bits = (bytesBefore + length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t offset = 0; offset < tailSize; offset += kMd5BlockSize) {
    Md5Compress(words, tail + offset);
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(words[i] >> (8 * j));
  }
}
