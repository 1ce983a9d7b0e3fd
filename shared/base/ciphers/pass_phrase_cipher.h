// CPassPhraseCipher: the cipher of kind 4, for whole files an administrator protects
// with a pass phrase. Crypto++'s DefaultEncryptorWithMAC (AES-128 in CBC mode, keys
// mashed from the pass phrase and a salt with SHA-256, an HMAC-SHA-256 over the
// plaintext) encrypts a fixed check header (kPassPhraseCheckHeader, stored_formats.h)
// followed by the data.
//
// Interface: Encrypt writes the ciphertext as upper-case hexadecimal text and Decrypt
// reads that text; EncryptText and DecryptText do the same on CStr values, EncryptText
// keeping the raw ciphertext bytes and DecryptText reading raw bytes or hexadecimal as
// its argument says. A length of 0 is allowed (an empty file can be protected).
//
// Results: kCipherBadPassPhrase without a pass phrase (null or empty), with a wrong one,
// or when the check header is not there; kCipherRejected when the data fails its
// authentication, is cut short, or is not hexadecimal of the form written here.
//
// Security: the result is all or nothing: the MAC covers every byte, so a changed or
// truncated text fails and no plaintext is handed out; plaintext held on the way is
// wiped. The hexadecimal reader accepts only upper-case digits in pairs, so no change
// to a stored text goes unnoticed. The pass phrase is kept in a private copy, wiped when
// the object goes.
#ifndef SHARED_BASE_CIPHERS_PASS_PHRASE_CIPHER_H
#define SHARED_BASE_CIPHERS_PASS_PHRASE_CIPHER_H

#include <cstdint>

#include "shared/base/ciphers/cipher.h"
#include "shared/base/ciphers/cipher_buffer.h"

class CStr;

class CPassPhraseCipher : public CCipher {
 public:
  // A null pass phrase is kept as none. hexFlag is kept for callers that pass it; no
  // operation reads it.
  CPassPhraseCipher(const char* passPhrase, uint8_t hexFlag);
  ~CPassPhraseCipher() override;

  int32_t Encrypt(int32_t length, const void* data, int32_t* outLength, char** outData,
                  const char* seed) override;
  int32_t Decrypt(int32_t length, const void* data, int32_t* outCapacity, int32_t* outLength,
                  char** outData) override;

  // out := the plaintext of in (hexadecimal text when hex is 1, raw bytes otherwise);
  // out is emptied on failure.
  virtual int32_t DecryptText(const CStr& in, CStr& out, int hex);
  // out := the raw ciphertext of in; kCipherNothingProduced when out is empty afterwards.
  virtual int32_t EncryptText(const CStr& in, CStr& out);

 private:
  bool HasPassPhrase() const { return passPhrase != nullptr && passPhrase.get()[0] != 0; }
  // The raw ciphertext of the check header and the data, into a new buffer.
  int32_t EncryptRaw(int32_t length, const void* data, CipherBuffer& cipherBytes,
                     int32_t* cipherLength);
  // The plaintext behind the check header into a new buffer of its length + 1 bytes.
  int32_t DecryptRaw(int32_t length, const unsigned char* cipherBytes, CipherBuffer& plain,
                     int32_t* plainLength);

  uint8_t hexFlag = 0;
  CipherBuffer passPhrase;  // a zero-terminated copy, or null
};

#endif  // SHARED_BASE_CIPHERS_PASS_PHRASE_CIPHER_H
