// CHmacMd5Key: an HMAC-MD5 key (RFC 2104) held as the two MD5 states after its padded
// inner and outer key blocks, so that the key can be stored without the secret and
// taken up again (the CRAM-MD5 precomputed password form).
//
// Interface:
//   SetKey(length, key)       a key longer than one MD5 block is first replaced by its
//                             MD5 digest;
//   Export(out) / Import(in)  the 32-byte stored form: the four inner state words, then
//                             the four outer ones, each word most significant byte first;
//   Digest(length, data, out) the 16-byte HMAC; DigestHex gives 32 lower-case digits.
//
// Security: the states let anyone compute the HMAC of any text with this key, so the
// stored form is as secret as the key; the object wipes them when it goes.
//
// RFCs: 2104 (HMAC), 1321 (MD5), 2195 (CRAM-MD5).
#ifndef SHARED_BASE_CIPHERS_HMAC_MD5_H
#define SHARED_BASE_CIPHERS_HMAC_MD5_H

#include <cstddef>
#include <cstdint>

class CStr;

inline constexpr size_t kHmacMd5StateSize = 32;

class CHmacMd5Key {
 public:
  CHmacMd5Key();
  ~CHmacMd5Key();

  void SetKey(size_t length, const void* key);
  void Export(unsigned char out[kHmacMd5StateSize]) const;
  void Import(const unsigned char in[kHmacMd5StateSize]);
  void Digest(size_t length, const void* data, unsigned char out[16]) const;
  void DigestHex(size_t length, const void* data, CStr& out) const;

 private:
  uint32_t inner[4];
  uint32_t outer[4];
};

#endif  // SHARED_BASE_CIPHERS_HMAC_MD5_H
