// CRsaPairCipher: kind 2 with the installation's key pair (see rsa_pair_cipher.h).
#include "shared/base/ciphers/rsa_pair_cipher.h"

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/cipher_results.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/base/strings/str.h"

// Gives the RSA cipher the installation's own key pair and offers two functions that protect and
// recover a stored secret with it. Each call builds its own cipher object, which loads the pair
// anew; if loading fails, the object stays without keys and the call returns false.
CRsaPairCipher::CRsaPairCipher() : CCipher(kCipherKindRsaPair) {
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  if (LoadInstallationKeyPair(privateDer, publicDer) < 0) return;
  SetPrivateKey(static_cast<int32_t>(privateDer.size()), privateDer.data());
  SetPublicKey(static_cast<int32_t>(publicDer.size()), publicDer.data());
  WipeBytes(privateDer.data(), privateDer.size());
}

bool ProtectWithInstallationKey(int32_t count, const char* plain, CStr& out) {
  out.Empty();
  if (count < 0 || (count > 0 && plain == nullptr)) return false;
  CRsaPairCipher cipher;
  char* encrypted = nullptr;
  int32_t length = 0;
  const int32_t result = cipher.Encrypt(count, plain, &length, &encrypted, nullptr);
  // Takes ownership before the result is tested, so every return below frees the buffer.
  CipherBuffer holder(encrypted);
  if (result != kCipherDone || encrypted == nullptr || length <= 0) return false;
  while (length > 0 && (encrypted[length - 1] == '\n' || encrypted[length - 1] == '\r')) length--;
  out.SetBytes(length, encrypted);
  return true;
}

bool UnprotectWithInstallationKey(int32_t count, const char* text, CStr& out) {
  out.Empty();
  // Unlike plain text, which may be empty when protecting, an encrypted text of no bytes cannot be
  // valid.
  if (count <= 0 || text == nullptr) return false;
  CRsaPairCipher cipher;
  char* plain = nullptr;
  int32_t plainLength = 0;
  int32_t capacity = 0;
  const int32_t result = cipher.Decrypt(count, text, &capacity, &plainLength, &plain);
  CipherBuffer holder(plain);
  if (result != kCipherDone || plain == nullptr || plainLength < 0) return false;
  out.SetBytes(plainLength, plain);
  // Comes after SetBytes, which still reads the buffer; the test above ensures that plainLength is
  // not negative when it is cast.
  WipeAndFree(holder, static_cast<size_t>(plainLength));
  return true;
}
