// RSA-OAEP (SHA-1) text form of the cipher objects (see rsa_text_form.h).
#include "shared/base/ciphers/rsa_text_form.h"

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/cipher_results.h"
#include "shared/base/ciphers/hex_bytes.h"

namespace {

using Encryptor = CryptoPP::RSAES_OAEP_SHA_Encryptor;
using Decryptor = CryptoPP::RSAES_OAEP_SHA_Decryptor;

// Null when the bytes are no DER public key the library accepts.
std::unique_ptr<Encryptor> MakeEncryptor(const std::vector<unsigned char>& publicKey) {
  CryptoPP::RSA::PublicKey key;
  CryptoPP::ArraySource source(publicKey.data(), publicKey.size(), true);
  // Load throws on bytes that are not a DER key; RsaTextEncrypt catches that and treats it like
  // the null returned below.
  key.Load(source);
  auto encryptor = std::make_unique<Encryptor>(key);
  // OAEP with SHA-1 takes 42 bytes of the modulus: 1024 bits leave 128 - 42 = 86 bytes, enough for
  // a piece, while 768 bits leave 96 - 42 = 54 and the key is refused.
  if (encryptor->FixedMaxPlaintextLength() < static_cast<size_t>(kRsaTextPieceLength)) {
    return nullptr;
  }
  return encryptor;
}

// Never returns null: bytes that do not load leave as an exception, which RsaTextDecrypt turns
// into kCipherNoPrivateKey. No least modulus is asked for here.
std::unique_ptr<Decryptor> MakeDecryptor(const std::vector<unsigned char>& privateKey) {
  CryptoPP::RSA::PrivateKey key;
  CryptoPP::ArraySource source(privateKey.data(), privateKey.size(), true);
  key.Load(source);
  return std::make_unique<Decryptor>(key);
}

// Offsets into the text after the prefix, not copies, so the text must outlive the spans.
struct LineSpan {
  int32_t start;
  int32_t length;
};

// The non-empty lines of text[0, count), each without its "\r".
std::vector<LineSpan> SplitLines(const char* text, int32_t count) {
  std::vector<LineSpan> lines;
  int32_t start = 0;
  // For "AB\r\n\nCD" the spans are {0, 2} and {5, 2}: the "\r" is taken off the first line, the
  // empty line is skipped, and the last line ends at count because no "\n" follows.
  while (start < count) {
    const void* found = std::memchr(text + start, '\n', static_cast<size_t>(count - start));
    int32_t end = found ? static_cast<int32_t>(static_cast<const char*>(found) - text) : count;
    int32_t lineLength = end - start;
    // The length test comes first so that an empty line at offset 0 does not read text[-1].
    if (lineLength > 0 && text[end - 1] == '\r') --lineLength;
    if (lineLength > 0) lines.push_back({start, lineLength});
    start = end + 1;
  }
  return lines;
}

int32_t EncryptPieces(const Encryptor& encryptor, int32_t length, const unsigned char* input,
                      int32_t* outLength, char** outData) {
  // The sizes are worked out in 64 bits because the text is several times longer than the input
  // and could pass 32 bits before the check below.
  const int64_t cipherLength = static_cast<int64_t>(encryptor.FixedCiphertextLength());
  // Whole pieces of 64 bytes and a shorter last one; a multiple of 64 ends with a full one.
  const int64_t pieces = (static_cast<int64_t>(length) + kRsaTextPieceLength - 1) / kRsaTextPieceLength;
  // With a 128-byte ciphertext, 100 bytes of input make (100 + 63) / 64 = 2 pieces and 8 + 2 * 257
  // = 522 characters.
  const int64_t textLength = kRsaTextPrefixLength + pieces * (2 * cipherLength + 1);
  // Refusing INT32_MAX itself too keeps the size with its closing zero within 32 bits.
  if (textLength >= INT32_MAX) return kCipherBadArgument;
  CipherBuffer text = AllocateCipherBuffer(static_cast<size_t>(textLength) + 1);
  if (!text) return kCipherBadArgument;

  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::SecByteBlock cipherBytes(static_cast<size_t>(cipherLength));
  char* write = text.get();
  std::memcpy(write, kRsaTextPrefix, kRsaTextPrefixLength);
  write += kRsaTextPrefixLength;
  for (int64_t piece = 0; piece < pieces; ++piece) {
    const int64_t offset = piece * kRsaTextPieceLength;
    // For 100 bytes the second piece starts at 64 and holds the remaining 36.
    const int64_t pieceLength = std::min<int64_t>(kRsaTextPieceLength, length - offset);
    encryptor.Encrypt(random, input + offset, static_cast<size_t>(pieceLength), cipherBytes);
    HexEncodeUpper(static_cast<int32_t>(cipherLength), cipherBytes, write);
    write += 2 * cipherLength;
    *write++ = '\n';
  }
  *write = 0;
  *outLength = static_cast<int32_t>(textLength);
  *outData = text.release();
  // The outputs are set only once all pieces are written, so an exception from the library leaves
  // the null and 0 that RsaTextEncrypt stored.
  return kCipherDone;
}

// Decrypts every line into output (room for 64 bytes per line); false when a line is
// malformed, does not decrypt, or the pieces do not follow the form.
bool DecryptLines(const Decryptor& decryptor, const char* text,
                  const std::vector<LineSpan>& lines, char* output, int32_t* outputLength) {
  const size_t cipherLength = decryptor.FixedCiphertextLength();
  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::SecByteBlock cipherBytes(cipherLength);
  // Sized for the most the key can carry, which may be more than 64 bytes. An overlong piece
  // therefore lands here and is refused before it can reach output.
  CryptoPP::SecByteBlock plain(decryptor.FixedMaxPlaintextLength());
  int32_t written = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The caller has already checked that each line has 2 * cipherLength digits, so decoding
    // cannot run past cipherBytes; what can still fail here is a character that is no hexadecimal
    // digit.
    if (HexDecodeStrict(lines[i].length, text + lines[i].start, cipherBytes,
                        HexCase::kEither) != static_cast<int32_t>(cipherLength)) {
      return false;
    }
    CryptoPP::DecodingResult result = decryptor.Decrypt(random, cipherBytes, cipherLength, plain);
    if (!result.isValidCoding) return false;
    // Every piece but the last is a full one. The last may be full too, or short, or (as
    // texts of an earlier form end after a multiple of 64 bytes) empty.
    const bool last = i + 1 == lines.size();
    if (last ? result.messageLength > static_cast<size_t>(kRsaTextPieceLength)
             : result.messageLength != static_cast<size_t>(kRsaTextPieceLength)) {
      return false;
    }
    // The check above holds each piece to 64 bytes at most, which is what keeps this copy within
    // the 64 bytes per line that output has.
    std::memcpy(output + written, plain, result.messageLength);
    written += static_cast<int32_t>(result.messageLength);
  }
  *outputLength = written;
  return true;
}

}  // namespace

int32_t RsaTextEncrypt(const std::vector<unsigned char>& publicKey, int32_t length,
                       const void* data, int32_t* outLength, char** outData) {
  // Cleared before any check, so a caller that frees outData after a failure frees null.
  if (outData != nullptr) *outData = nullptr;
  if (outLength != nullptr) *outLength = 0;
  // The key is checked before the arguments: with neither key nor data the answer is
  // kCipherNoPublicKey.
  if (publicKey.empty()) return kCipherNoPublicKey;
  if (data == nullptr || length <= 0 || outData == nullptr || outLength == nullptr) {
    return kCipherBadArgument;
  }
  std::unique_ptr<Encryptor> encryptor;
  // Loading the key has its own try so that an unusable key is told apart from a failure while
  // encrypting, which gives kCipherRejected.
  try {
    encryptor = MakeEncryptor(publicKey);
  } catch (...) {
    encryptor.reset();
  }
  if (!encryptor) return kCipherNoPublicKey;
  try {
    return EncryptPieces(*encryptor, length, static_cast<const unsigned char*>(data),
                         outLength, outData);
  } catch (...) {
    return kCipherRejected;
  }
}

int32_t RsaTextDecrypt(const std::vector<unsigned char>& privateKey, int32_t length,
                       const void* data, int32_t* outCapacity, int32_t* outLength,
                       char** outData) {
  if (outData != nullptr) *outData = nullptr;
  if (outLength != nullptr) *outLength = 0;
  if (outCapacity != nullptr) *outCapacity = 0;
  if (privateKey.empty()) return kCipherNoPrivateKey;
  const char* text = static_cast<const char*>(data);
  // The length is compared with the prefix before memcmp reads 8 bytes, so a shorter text is not
  // read past its end.
  if (text == nullptr || length <= 0 || outData == nullptr || outLength == nullptr ||
      length < kRsaTextPrefixLength ||
      std::memcmp(text, kRsaTextPrefix, kRsaTextPrefixLength) != 0) {
    return kCipherBadArgument;
  }
  std::unique_ptr<Decryptor> decryptor;
  try {
    decryptor = MakeDecryptor(privateKey);
  } catch (...) {
    decryptor.reset();
  }
  if (!decryptor) return kCipherNoPrivateKey;

  text += kRsaTextPrefixLength;
  int32_t textLength = length - kRsaTextPrefixLength;
  if (const void* zero = std::memchr(text, 0, static_cast<size_t>(textLength))) {
    textLength = static_cast<int32_t>(static_cast<const char*>(zero) - text);
  }
  std::vector<LineSpan> lines = SplitLines(text, textLength);
  // Reached by a bare prefix, or by one followed only by line ends or a zero byte.
  if (lines.empty()) return kCipherBadArgument;
  // Each line must be one whole ciphertext: the library reads a modulus worth of bytes
  // whatever it is given. Checked before the output is sized, which then stays below
  // the input's length.
  const size_t lineLength = 2 * decryptor->FixedCiphertextLength();
  for (const LineSpan& line : lines) {
    if (static_cast<size_t>(line.length) != lineLength) return kCipherRejected;
  }

  // Two lines give 2 * 64 + 1 = 129 bytes; the extra one holds the closing zero even when every
  // piece is full.
  const size_t capacity = lines.size() * kRsaTextPieceLength + 1;
  CipherBuffer output = AllocateCipherBuffer(capacity);
  if (!output) return kCipherRejected;
  int32_t outputLength = 0;
  bool decrypted = false;
  // An exception must not leave the function from here, or the wipe below would be skipped with
  // plaintext already in output.
  try {
    decrypted = DecryptLines(*decryptor, text, lines, output.get(), &outputLength);
  } catch (...) {
    decrypted = false;
  }
  if (!decrypted) {
    // The whole capacity is wiped because DecryptLines reports a length only on success, so how
    // much was written before the failure is unknown.
    WipeAndFree(output, capacity);
    return kCipherRejected;
  }
  output.get()[outputLength] = 0;
  if (outCapacity != nullptr) *outCapacity = static_cast<int32_t>(capacity);
  *outLength = outputLength;
  *outData = output.release();
  return kCipherDone;
}
