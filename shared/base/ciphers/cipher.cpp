// CCipher: key handling and the RSA text form of the base (see cipher.h).
#include "shared/base/ciphers/cipher.h"

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/rsa_text_form.h"

namespace {

// Keeps copies of the two keys and passes them to the RSA text functions. The setters check only
// pointer and length, so unusable key bytes are noticed first by Encrypt or Decrypt. The wipe must
// come before clear(), which sets the size to 0.
void WipeKey(std::vector<unsigned char>& key) {
  WipeBytes(key.data(), key.size());
  key.clear();
}

int32_t ReplaceKey(std::vector<unsigned char>& key, int32_t length, const void* bytes) {
  if (bytes == nullptr || length <= 0) return -1;
  // Wiped before assign, which may free the old block; a refused call has already returned and
  // leaves the old key in place.
  WipeKey(key);
  const auto* first = static_cast<const unsigned char*>(bytes);
  key.assign(first, first + length);
  return 0;
}

}  // namespace

CCipher::~CCipher() {
  WipeKey(privateKey);
  WipeKey(publicKey);
}

int32_t CCipher::SetPrivateKey(int32_t length, const void* bytes) {
  return ReplaceKey(privateKey, length, bytes);
}

int32_t CCipher::SetPublicKey(int32_t length, const void* bytes) {
  return ReplaceKey(publicKey, length, bytes);
}

int32_t CCipher::Encrypt(int32_t length, const void* data, int32_t* outLength, char** outData,
                         const char* /*seed: the OS random source is used instead*/) {
  return RsaTextEncrypt(publicKey, length, data, outLength, outData);
}

int32_t CCipher::Decrypt(int32_t length, const void* data, int32_t* outCapacity,
                         int32_t* outLength, char** outData) {
  return RsaTextDecrypt(privateKey, length, data, outCapacity, outLength, outData);
}
