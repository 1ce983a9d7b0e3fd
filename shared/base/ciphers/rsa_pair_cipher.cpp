// CRsaPairCipher: kind 2 with the installation's key pair (see rsa_pair_cipher.h).
#include "shared/base/ciphers/rsa_pair_cipher.h"

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/installation_key_pair.h"

CRsaPairCipher::CRsaPairCipher() : CCipher(kCipherKindRsaPair) {
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  if (LoadInstallationKeyPair(privateDer, publicDer) < 0) return;
  SetPrivateKey(static_cast<int32_t>(privateDer.size()), privateDer.data());
  SetPublicKey(static_cast<int32_t>(publicDer.size()), publicDer.data());
  WipeBytes(privateDer.data(), privateDer.size());
}
