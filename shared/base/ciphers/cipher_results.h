// Result codes of the cipher objects (CCipher and its kinds) and of the encrypted-file
// container's use of them.
#ifndef SHARED_BASE_CIPHERS_CIPHER_RESULTS_H
#define SHARED_BASE_CIPHERS_CIPHER_RESULTS_H

#include <cstdint>

inline constexpr int32_t kCipherDone = 0;
// A missing argument (null data or output pointer, a length out of range), or an RSA
// text without the "499602D2" prefix or without any line.
inline constexpr int32_t kCipherBadArgument = -1;
// RSA decryption without a private key the library can use.
inline constexpr int32_t kCipherNoPrivateKey = -2;
// RSA encryption without a public key the library can use.
inline constexpr int32_t kCipherNoPublicKey = -3;
// The data was rejected: a line of the RSA form that does not decrypt or a form that is
// cut short, pass-phrase data whose authentication fails, malformed hexadecimal.
inline constexpr int32_t kCipherRejected = -4;
// Pass-phrase cipher without a pass phrase, with a wrong one, or whose plaintext does
// not begin with the check header.
inline constexpr int32_t kCipherBadPassPhrase = -5;
// CPassPhraseCipher::EncryptText produced nothing.
inline constexpr int32_t kCipherNothingProduced = -6;

#endif  // SHARED_BASE_CIPHERS_CIPHER_RESULTS_H
