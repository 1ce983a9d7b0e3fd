// CRsaPairCipher: the cipher of kind 2, the RSA text form (rsa_text_form.h) with the
// installation's key pair (installation_key_pair.h). It protects passwords that peers
// send encrypted with the installation's public key, configuration values the program
// protects itself, and values handed to the web interface.
//
// Interface: the constructor loads the pair through SetPrivateKey and SetPublicKey;
// everything else is CCipher's. ProtectWithInstallationKey and UnprotectWithInstallationKey
// turn a stored secret (a settings value, a user's password) into the RSA text form and
// back, for every store that keeps secrets this way. When the pair cannot be had (an unusable data folder, a
// damaged key file) the object has no keys: Encrypt answers kCipherNoPublicKey and
// Decrypt kCipherNoPrivateKey.
//
// Security: see installation_key_pair.h for where the key lives; the first object made
// on a new installation generates the pair, which takes a moment.
#ifndef SHARED_BASE_CIPHERS_RSA_PAIR_CIPHER_H
#define SHARED_BASE_CIPHERS_RSA_PAIR_CIPHER_H

#include "shared/base/ciphers/cipher.h"

class CStr;

class CRsaPairCipher : public CCipher {
 public:
  CRsaPairCipher();
};

// The RSA text form of count bytes of plain text, without its final line break; false
// (out emptied) when the pair is missing or the encryption failed.
bool ProtectWithInstallationKey(int32_t count, const char* plain, CStr& out);

// The plain text of the RSA text form in count bytes; false (out emptied) when it does
// not decrypt with this installation's pair. The decrypted bytes leave no copy behind
// but out.
bool UnprotectWithInstallationKey(int32_t count, const char* text, CStr& out);

#endif  // SHARED_BASE_CIPHERS_RSA_PAIR_CIPHER_H
