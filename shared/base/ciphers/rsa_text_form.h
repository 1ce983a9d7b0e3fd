// The RSA text form of the cipher objects: RSA-OAEP with SHA-1 over DER keys, written as
// the prefix "499602D2" and one line of upper-case hexadecimal per piece of input.
//
// Interface:
//   RsaTextEncrypt(publicKey, length, data, outLength, outData)              -> code
//   RsaTextDecrypt(privateKey, length, data, outCapacity, outLength, outData) -> code
// Codes are those of cipher_results.h; outData receives a malloc'ed, zero-terminated
// buffer that the caller frees (outCapacity, when given, its allocated size).
//
// Form: the input is cut into pieces of 64 bytes, the last one shorter when the length is
// no multiple of 64; each piece is encrypted on its own and written as the hexadecimal of
// its ciphertext followed by "\n" (64 bytes give one line). Reading splits at "\n" (a
// "\r" before it and empty lines are tolerated, and the last line may lack its "\n", as
// configuration values trim it), requires each line to be exactly one ciphertext in
// hexadecimal of either case and every piece but the last to hold 64 bytes; the last
// holds 64 or fewer, down to none: texts of an earlier form end a multiple of 64 bytes
// with an empty piece, and they still read.
//
// Security: the result is all or nothing. A line that does not decrypt, or a short piece
// anywhere but at the end, fails the whole decryption and no plaintext is handed out;
// partial plaintext is wiped. Pieces are independent RSA blocks: the form hides the data
// from anyone without the private key, but it is no signature: whoever holds the public
// key can write a text of their own, and whole 64-byte lines can be dropped (a text cut
// after a full line reads as the shorter text) or reordered unnoticed. What needs
// integrity as well uses the pass-phrase cipher, or keeps the length beside the text.
#ifndef SHARED_BASE_CIPHERS_RSA_TEXT_FORM_H
#define SHARED_BASE_CIPHERS_RSA_TEXT_FORM_H

#include <cstdint>
#include <vector>

inline constexpr const char* kRsaTextPrefix = "499602D2";
inline constexpr int32_t kRsaTextPrefixLength = 8;
inline constexpr int32_t kRsaTextPieceLength = 64;

// kCipherNoPublicKey without a public key or with one the library cannot use or whose
// modulus cannot carry a 64-byte piece; kCipherBadArgument for null data, a length of 0
// or less, a null output pointer, or an output that would pass the 32-bit length.
int32_t RsaTextEncrypt(const std::vector<unsigned char>& publicKey, int32_t length,
                       const void* data, int32_t* outLength, char** outData);

// kCipherNoPrivateKey without a usable private key; kCipherBadArgument for missing
// arguments, a missing prefix or a text without lines; kCipherRejected when any line
// fails. The text is read up to its first zero byte.
int32_t RsaTextDecrypt(const std::vector<unsigned char>& privateKey, int32_t length,
                       const void* data, int32_t* outCapacity, int32_t* outLength,
                       char** outData);

#endif  // SHARED_BASE_CIPHERS_RSA_TEXT_FORM_H
