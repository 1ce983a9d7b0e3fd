// CHmacMd5Key over the system's MD5 compression (see hmac_md5.h).
#include "shared/base/ciphers/hmac_md5.h"

#include <cstring>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/hex_bytes.h"
#include "shared/base/ciphers/md5_hex.h"
#include "shared/base/strings/str.h"

namespace {

// The state after one block of the key xor-ed with pad.
void PaddedKeyState(const unsigned char key[kMd5BlockSize], unsigned char pad,
                    uint32_t state[4]) {
  unsigned char block[kMd5BlockSize];
  for (size_t i = 0; i < kMd5BlockSize; ++i) block[i] = key[i] ^ pad;
  Md5InitialState(state);
  Md5Compress(state, block);
  // The block is the key under a known pad, so it is as secret as the key.
  WipeBytes(block, sizeof block);
}

void WriteWords(const uint32_t words[4], unsigned char* out) {
  for (int i = 0; i < 4; ++i) {
    // Shifts of 24, 16, 8 and 0 make the stored form independent of the machine's byte order:
    // 0x01020304 becomes 01 02 03 04.
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(words[i] >> (24 - 8 * j));
  }
}

void ReadWords(const unsigned char* in, uint32_t words[4]) {
  for (int i = 0; i < 4; ++i) {
    // The casts come before the shifts; a byte of 0x80 or more shifted by 24 as an int would run
    // into the sign bit.
    words[i] = static_cast<uint32_t>(in[4 * i]) << 24 | static_cast<uint32_t>(in[4 * i + 1]) << 16 |
               static_cast<uint32_t>(in[4 * i + 2]) << 8 | static_cast<uint32_t>(in[4 * i + 3]);
  }
}

}  // namespace

// Starts with the empty key, so the states are defined even before SetKey or Import.
CHmacMd5Key::CHmacMd5Key() { SetKey(0, nullptr); }

CHmacMd5Key::~CHmacMd5Key() {
  WipeBytes(inner, sizeof inner);
  WipeBytes(outer, sizeof outer);
}

void CHmacMd5Key::SetKey(size_t length, const void* key) {
  unsigned char block[kMd5BlockSize] = {};
  // A key of exactly 64 bytes is used as it is; a longer one becomes 16 digest bytes followed by
  // 48 zeros.
  if (length > kMd5BlockSize) {
    uint32_t start[4];
    Md5InitialState(start);
    Md5Finish(start, 0, length, key, block);
  } else if (length > 0) {
    memcpy(block, key, length);
  }
  PaddedKeyState(block, 0x36, inner);
  PaddedKeyState(block, 0x5c, outer);
  WipeBytes(block, sizeof block);
}

void CHmacMd5Key::Export(unsigned char out[kHmacMd5StateSize]) const {
  WriteWords(inner, out);
  WriteWords(outer, out + 16);
}

void CHmacMd5Key::Import(const unsigned char in[kHmacMd5StateSize]) {
  ReadWords(in, inner);
  ReadWords(in + 16, outer);
}

void CHmacMd5Key::Digest(size_t length, const void* data, unsigned char out[16]) const {
  unsigned char innerDigest[kMd5DigestSize];
  // The state already covers one 64-byte block, which MD5's final length must include: 8 bytes of
  // data count as 72.
  Md5Finish(inner, kMd5BlockSize, length, data, innerDigest);
  Md5Finish(outer, kMd5BlockSize, sizeof innerDigest, innerDigest, out);
}

void CHmacMd5Key::DigestHex(size_t length, const void* data, CStr& out) const {
  unsigned char digest[kMd5DigestSize];
  Digest(length, data, digest);
  char hex[2 * kMd5DigestSize + 1];
  HexEncodeLower(kMd5DigestSize, digest, hex);
  hex[2 * kMd5DigestSize] = 0;
  out.AssignCString(hex);
}
