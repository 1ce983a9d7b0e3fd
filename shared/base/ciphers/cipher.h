// CCipher: the base of the cipher objects, a small family behind one interface selected
// by a kind number (2 CRsaPairCipher, 3 CXorCipher, 4 CPassPhraseCipher). The base holds
// an RSA key pair in DER form and encrypts and decrypts the RSA text form
// (rsa_text_form.h); the kinds override what they do differently.
//
// Interface (virtual): SetPrivateKey, SetPublicKey, Encrypt, Decrypt, GetKind. Results
// are the codes of cipher_results.h; output buffers are malloc'ed by the operation and
// belong to the caller (free(), or a CStr adopts them). Nothing throws: the library's
// exceptions are caught inside.
//
// Security: the private key's bytes are wiped when they are replaced and when the object
// goes. The seed argument of Encrypt is accepted for the interface's sake and ignored:
// every random number comes from the operating system's source.
//
// Thread safety: an object holds no shared state; threads use objects of their own.
#ifndef SHARED_BASE_CIPHERS_CIPHER_H
#define SHARED_BASE_CIPHERS_CIPHER_H

#include <cstdint>
#include <vector>

#include "shared/base/ciphers/cipher_results.h"

inline constexpr int32_t kCipherKindRsaPair = 2;
inline constexpr int32_t kCipherKindXor = 3;
inline constexpr int32_t kCipherKindPassPhrase = 4;

class CCipher {
 public:
  CCipher() = default;
  virtual ~CCipher();
  CCipher(const CCipher&) = delete;
  CCipher& operator=(const CCipher&) = delete;

  // -1 when bytes is null or length is not positive; otherwise the key becomes a copy.
  virtual int32_t SetPrivateKey(int32_t length, const void* bytes);
  virtual int32_t SetPublicKey(int32_t length, const void* bytes);

  // outData receives a new zero-terminated buffer of outLength bytes (RSA text form in
  // the base). seed is ignored (see above).
  virtual int32_t Encrypt(int32_t length, const void* data, int32_t* outLength, char** outData,
                          const char* seed);
  // outData receives a new buffer with the plaintext and a zero behind it; outCapacity
  // (may be null) its allocated size, so that a string can take it over. On failure
  // outData is null and nothing of the plaintext is handed out.
  virtual int32_t Decrypt(int32_t length, const void* data, int32_t* outCapacity,
                          int32_t* outLength, char** outData);

  // 0 for the base, else the kind of the class.
  virtual int32_t GetKind() const { return kind; }

 protected:
  explicit CCipher(int32_t kind) : kind(kind) {}

  int32_t kind = 0;
  std::vector<unsigned char> privateKey;  // DER, PKCS#8; empty when there is none
  std::vector<unsigned char> publicKey;   // DER, SubjectPublicKeyInfo; empty when none
};

#endif  // SHARED_BASE_CIPHERS_CIPHER_H
