// CRsaPairCipher: the cipher of kind 2, the RSA text form (rsa_text_form.h) with the
// installation's key pair (installation_key_pair.h). It protects passwords that peers
// send encrypted with the installation's public key, configuration values the program
// protects itself, and values handed to the web interface.
//
// Interface: the constructor loads the pair through SetPrivateKey and SetPublicKey;
// everything else is CCipher's. When the pair cannot be had (an unusable data folder, a
// damaged key file) the object has no keys: Encrypt answers kCipherNoPublicKey and
// Decrypt kCipherNoPrivateKey.
//
// Security: see installation_key_pair.h for where the key lives; the first object made
// on a new installation generates the pair, which takes a moment.
#ifndef SHARED_BASE_CIPHERS_RSA_PAIR_CIPHER_H
#define SHARED_BASE_CIPHERS_RSA_PAIR_CIPHER_H

#include "shared/base/ciphers/cipher.h"

class CRsaPairCipher : public CCipher {
 public:
  CRsaPairCipher();
};

#endif  // SHARED_BASE_CIPHERS_RSA_PAIR_CIPHER_H
