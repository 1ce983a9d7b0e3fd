// Hexadecimal text of binary data: the form in which the cipher objects write RSA
// ciphertexts, pass-phrase ciphertexts and key files.
//
// Interface:
//   HexEncodeUpper(count, bytes, out)            two upper-case digits per byte;
//   HexEncodeLower(count, bytes, out)            two lower-case digits per byte (the
//                                                form of random ids and challenges);
//   HexDecodeStrict(count, text, out, caseMode)  the bytes, or -1 for malformed text.
//
// Security: the decoder accepts digits in pairs and nothing else. A general hex decoder
// that skips stray characters would let a changed byte of a ciphertext file shift or
// vanish silently; here every such change is an error before any decryption starts.
#ifndef SHARED_BASE_CIPHERS_HEX_BYTES_H
#define SHARED_BASE_CIPHERS_HEX_BYTES_H

#include <cstdint>

// Writes 2 * count characters to out (no terminator).
void HexEncodeUpper(int32_t count, const unsigned char* bytes, char* out);
void HexEncodeLower(int32_t count, const unsigned char* bytes, char* out);

enum class HexCase {
  kUpperOnly,  // what this program writes; anything else is damage
  kEither,     // texts that peers produced
};

// Decodes count characters into out (count / 2 bytes) and answers the byte count; -1
// (out partly written) for an odd count or a character that is not a digit of the
// accepted case.
int32_t HexDecodeStrict(int32_t count, const char* text, unsigned char* out, HexCase caseMode);

#endif  // SHARED_BASE_CIPHERS_HEX_BYTES_H
