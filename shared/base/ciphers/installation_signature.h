// Signatures with the installation's RSA key pair (installation_key_pair.h): bearer
// texts that this installation hands out and later takes back (the web interface's
// automatic-login tokens) are signed here, so that nobody without the private key can
// make or change one.
//
// Interface:
//   SignWithInstallationKey(count, bytes, signature) -> false (signature emptied) when
//     the pair cannot be had or signing failed; the signature is RSASSA-PKCS1-v1_5 with
//     SHA-256 over the bytes, kInstallationSignatureBytes long;
//   VerifyInstallationSignature(count, bytes, signatureCount, signature) -> true only for
//     a signature this installation's private key made over exactly these bytes.
//
// Security: callers sign a text that begins with a label of their own, so that a
// signature made for one purpose never passes for another. A failure of any kind (no
// pair, a damaged key file, a wrong length) refuses the signature.
#ifndef SHARED_BASE_CIPHERS_INSTALLATION_SIGNATURE_H
#define SHARED_BASE_CIPHERS_INSTALLATION_SIGNATURE_H

#include <cstdint>
#include <string>

inline constexpr int32_t kInstallationSignatureBytes = 256;  // 2048-bit RSA

bool SignWithInstallationKey(int32_t count, const void* bytes, std::string& signature);

bool VerifyInstallationSignature(int32_t count, const void* bytes, int32_t signatureCount,
                                 const void* signature);

#endif  // SHARED_BASE_CIPHERS_INSTALLATION_SIGNATURE_H
