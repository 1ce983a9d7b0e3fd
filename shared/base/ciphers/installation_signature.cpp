// Signing and checking with the installation's key pair (see installation_signature.h).
#include "shared/base/ciphers/installation_signature.h"

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <vector>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/installation_key_pair.h"

namespace {

using Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Signer;
using Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier;

}  // namespace

bool SignWithInstallationKey(int32_t count, const void* bytes, std::string& signature) {
  signature.clear();
  if (count < 0 || (count > 0 && bytes == nullptr)) return false;
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  if (LoadInstallationKeyPair(privateDer, publicDer) < 0) return false;
  bool signedIt = false;
  try {
    CryptoPP::RSA::PrivateKey key;
    CryptoPP::ArraySource source(privateDer.data(), privateDer.size(), true);
    key.Load(source);
    Signer signer(key);
    if (signer.MaxSignatureLength() == static_cast<size_t>(kInstallationSignatureBytes)) {
      CryptoPP::AutoSeededRandomPool random;
      signature.resize(signer.MaxSignatureLength());
      const size_t length = signer.SignMessage(random, static_cast<const CryptoPP::byte*>(bytes),
                                               static_cast<size_t>(count),
                                               reinterpret_cast<CryptoPP::byte*>(signature.data()));
      signature.resize(length);
      signedIt = length == static_cast<size_t>(kInstallationSignatureBytes);
    }
  } catch (const CryptoPP::Exception&) {
    signedIt = false;
  }
  WipeBytes(privateDer.data(), privateDer.size());
  if (!signedIt) signature.clear();
  return signedIt;
}

bool VerifyInstallationSignature(int32_t count, const void* bytes, int32_t signatureCount,
                                 const void* signature) {
  if (count < 0 || (count > 0 && bytes == nullptr) || signature == nullptr ||
      signatureCount != kInstallationSignatureBytes) {
    return false;
  }
  std::vector<unsigned char> privateDer;
  std::vector<unsigned char> publicDer;
  if (LoadInstallationKeyPair(privateDer, publicDer) < 0) return false;
  WipeBytes(privateDer.data(), privateDer.size());
  try {
    CryptoPP::RSA::PublicKey key;
    CryptoPP::ArraySource source(publicDer.data(), publicDer.size(), true);
    key.Load(source);
    Verifier verifier(key);
    return verifier.VerifyMessage(
        static_cast<const CryptoPP::byte*>(bytes), static_cast<size_t>(count),
        static_cast<const CryptoPP::byte*>(signature), static_cast<size_t>(signatureCount));
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}
