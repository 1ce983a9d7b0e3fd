// CXorCipher: the cipher of kind 3, every byte XORed with one fixed key byte
// (kXorCipherKeyByte, stored_formats.h). It keeps the program's data files from being
// readable at a glance and nothing more.
//
// Interface: Encrypt and Decrypt are the same transformation; the output buffer has
// length + 32 bytes with a zero behind the data. A length of 0 is allowed (an empty
// file in the container reads as an empty text).
//
// Security: no secrecy and no integrity: anyone can undo or change the bytes, and a cut
// file reads as a shorter text. Use the pass-phrase cipher for anything that matters.
#ifndef SHARED_BASE_CIPHERS_XOR_CIPHER_H
#define SHARED_BASE_CIPHERS_XOR_CIPHER_H

#include "shared/base/ciphers/cipher.h"

class CXorCipher : public CCipher {
 public:
  CXorCipher() : CCipher(kCipherKindXor) {}

  // kCipherBadArgument for a null output pointer, a negative length or null data with a
  // positive length.
  int32_t Encrypt(int32_t length, const void* data, int32_t* outLength, char** outData,
                  const char* seed) override;
  int32_t Decrypt(int32_t length, const void* data, int32_t* outCapacity, int32_t* outLength,
                  char** outData) override;
};

#endif  // SHARED_BASE_CIPHERS_XOR_CIPHER_H
