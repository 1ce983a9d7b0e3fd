// CPassPhraseCipher: kind 4 over Crypto++'s DefaultEncryptorWithMAC (see
// pass_phrase_cipher.h).
#include "shared/base/ciphers/pass_phrase_cipher.h"

#include <cryptopp/default.h>
#include <cryptopp/filters.h>
#include <cryptopp/queue.h>

#include <climits>
#include <cstring>

#include "shared/base/ciphers/hex_bytes.h"
#include "shared/base/stored_formats.h"
#include "shared/base/strings/str.h"

namespace {

// Encrypts and decrypts data under a pass phrase with Crypto++, putting a fixed check header in
// front of the data. Both encrypting entry points go through EncryptRaw and both decrypting ones
// through DecryptRaw; the hexadecimal form is added or removed around these two. The raw functions
// use the pass phrase without testing it, so their caller has to ask HasPassPhrase first. Results
// stay in CipherBuffer objects until HandOver or Adopt passes the memory on, so an early return
// leaves nothing for the caller to free.
constexpr int32_t kCheckHeaderLength = static_cast<int32_t>(sizeof kPassPhraseCheckHeader - 1);

// Hands a buffer of length bytes plus a terminator over to the caller's pointers.
void HandOver(CipherBuffer& buffer, int32_t length, int32_t* outCapacity, int32_t* outLength,
              char** outData) {
  // The terminator goes to index length, so the buffer must hold length + 1 bytes: 5 bytes of text
  // need 6, and 6 is the capacity reported.
  buffer.get()[length] = 0;
  if (outCapacity != nullptr) *outCapacity = length + 1;
  *outLength = length;
  *outData = buffer.release();
}

// Runs before the arguments are checked, so a refused call still leaves null and 0 behind; each of
// the pointers may itself be null.
void ClearOutputs(int32_t* outCapacity, int32_t* outLength, char** outData) {
  if (outData != nullptr) *outData = nullptr;
  if (outLength != nullptr) *outLength = 0;
  if (outCapacity != nullptr) *outCapacity = 0;
}

}  // namespace

CPassPhraseCipher::CPassPhraseCipher(const char* passPhrase, uint8_t hexFlag)
    : CCipher(kCipherKindPassPhrase), hexFlag(hexFlag) {
  // If strdup fails the member stays null, and the operations then answer as if no pass phrase had
  // been given.
  if (passPhrase != nullptr) this->passPhrase.reset(strdup(passPhrase));
}

CPassPhraseCipher::~CPassPhraseCipher() {
  if (passPhrase != nullptr) WipeAndFree(passPhrase, std::strlen(passPhrase.get()));
}

int32_t CPassPhraseCipher::EncryptRaw(int32_t length, const void* data,
                                      CipherBuffer& cipherBytes, int32_t* cipherLength) {
  *cipherLength = 0;
  try {
    CryptoPP::ByteQueue output;
    // The encryptor owns the Redirector, but the Redirector only refers to output, so output is
    // declared first and outlives both.
    CryptoPP::DefaultEncryptorWithMAC encryptor(passPhrase.get(),
                                                new CryptoPP::Redirector(output));
    encryptor.Put(reinterpret_cast<const CryptoPP::byte*>(kPassPhraseCheckHeader),
                  kCheckHeaderLength);
    // An empty input may come with a null pointer, which is not passed on; the header alone is
    // then encrypted.
    if (length > 0) encryptor.Put(static_cast<const CryptoPP::byte*>(data), length);
    // MessageEnd writes the MAC and the last padded block, so the size of output is final only
    // after it.
    encryptor.MessageEnd();
    const CryptoPP::lword count = output.MaxRetrievable();
    // Room for the hexadecimal form of the bytes, too.
    if (count == 0 || count >= INT32_MAX / 2) return kCipherBadArgument;
    // The byte beyond count is the one EncryptText includes in the capacity it gives to Adopt.
    cipherBytes = AllocateCipherBuffer(static_cast<size_t>(count) + 1);
    if (!cipherBytes) return kCipherBadArgument;
    output.Get(reinterpret_cast<CryptoPP::byte*>(cipherBytes.get()), static_cast<size_t>(count));
    *cipherLength = static_cast<int32_t>(count);
    return kCipherDone;
  } catch (...) {
    // The length is set last, so a throw on the way leaves no buffer and a length of 0.
    cipherBytes.reset();
    return kCipherRejected;
  }
}

int32_t CPassPhraseCipher::DecryptRaw(int32_t length, const unsigned char* cipherBytes,
                                      CipherBuffer& plain, int32_t* plainLength) {
  *plainLength = 0;
  // ByteQueue keeps its bytes in wiped blocks, so the plaintext leaves no copies behind.
  CryptoPP::ByteQueue output;
  // The queue lies outside the try block because the plaintext is read from it only after
  // MessageEnd has accepted the whole message.
  try {
    using Decryptor = CryptoPP::DefaultDecryptorWithMAC;
    Decryptor decryptor(passPhrase.get(), new CryptoPP::Redirector(output), true);
    decryptor.Put(cipherBytes, static_cast<size_t>(length));
    // With exceptions on, a failed key check throws KeyBadErr and a failed MAC
    // MACBadErr; the decryptor's CurrentState is not reliable after MessageEnd, so the
    // check header below is the second guard against a wrong key.
    decryptor.MessageEnd();
  } catch (const CryptoPP::KeyBadErr&) {
    return kCipherBadPassPhrase;
  } catch (...) {
    return kCipherRejected;
  }
  const CryptoPP::lword count = output.MaxRetrievable();
  // Must come before the subtraction below, which would wrap around to a huge size for a plaintext
  // shorter than the header.
  if (count < static_cast<CryptoPP::lword>(kCheckHeaderLength)) return kCipherBadPassPhrase;
  CryptoPP::byte header[kCheckHeaderLength];
  output.Get(header, kCheckHeaderLength);
  if (std::memcmp(header, kPassPhraseCheckHeader, kCheckHeaderLength) != 0) {
    return kCipherBadPassPhrase;
  }
  // With an 85-byte header and 17 bytes of data, count is 102, dataLength 17 and the buffer 18
  // bytes. Without data the buffer still has 1 byte, so an empty plaintext comes back as a
  // non-null pointer.
  const size_t dataLength = static_cast<size_t>(count) - kCheckHeaderLength;
  plain = AllocateCipherBuffer(dataLength + 1);
  if (!plain) return kCipherRejected;
  output.Get(reinterpret_cast<CryptoPP::byte*>(plain.get()), dataLength);
  *plainLength = static_cast<int32_t>(dataLength);
  return kCipherDone;
}

int32_t CPassPhraseCipher::Encrypt(int32_t length, const void* data, int32_t* outLength,
                                   char** outData, const char* /*seed*/) {
  ClearOutputs(nullptr, outLength, outData);
  if (!HasPassPhrase()) return kCipherBadPassPhrase;
  if (outData == nullptr || outLength == nullptr || length < 0 ||
      (data == nullptr && length > 0)) {
    return kCipherBadArgument;
  }
  CipherBuffer cipherBytes;
  int32_t cipherLength = 0;
  int32_t result = EncryptRaw(length, data, cipherBytes, &cipherLength);
  if (result != kCipherDone) return result;
  // EncryptRaw keeps cipherLength below INT32_MAX / 2: the largest, 1073741822, gives 2147483644
  // digits, which still fits an int32_t.
  CipherBuffer text = AllocateCipherBuffer(2 * static_cast<size_t>(cipherLength) + 1);
  if (!text) return kCipherBadArgument;
  HexEncodeUpper(cipherLength, reinterpret_cast<const unsigned char*>(cipherBytes.get()),
                 text.get());
  HandOver(text, 2 * cipherLength, nullptr, outLength, outData);
  return kCipherDone;
}

int32_t CPassPhraseCipher::Decrypt(int32_t length, const void* data, int32_t* outCapacity,
                                   int32_t* outLength, char** outData) {
  ClearOutputs(outCapacity, outLength, outData);
  if (!HasPassPhrase()) return kCipherBadPassPhrase;
  if (outData == nullptr || outLength == nullptr || length < 0 ||
      (data == nullptr && length > 0)) {
    return kCipherBadArgument;
  }
  // Two digits make one byte, so 240 digits need 120 bytes; the extra one keeps the size above
  // zero for an empty text.
  CipherBuffer cipherBytes = AllocateCipherBuffer(static_cast<size_t>(length) / 2 + 1);
  if (!cipherBytes) return kCipherRejected;
  auto* bytes = reinterpret_cast<unsigned char*>(cipherBytes.get());
  int32_t cipherLength =
      HexDecodeStrict(length, static_cast<const char*>(data), bytes, HexCase::kUpperOnly);
  if (cipherLength < 0) return kCipherRejected;
  CipherBuffer plain;
  int32_t plainLength = 0;
  int32_t result = DecryptRaw(cipherLength, bytes, plain, &plainLength);
  if (result == kCipherDone) HandOver(plain, plainLength, outCapacity, outLength, outData);
  return result;
}

// Since out is emptied before in is read, the two must not be the same object.
int32_t CPassPhraseCipher::DecryptText(const CStr& in, CStr& out, int hex) {
  out.Empty();
  char* plain = nullptr;
  int32_t plainLength = 0;
  int32_t capacity = 0;
  int32_t result;
  if (hex == 1) {
    result = Decrypt(in.GetLength(), in.GetData(), &capacity, &plainLength, &plain);
  } else {
    // Decrypt makes this check itself; the raw path goes straight to DecryptRaw and has to make it
    // here.
    if (!HasPassPhrase()) return kCipherBadPassPhrase;
    CipherBuffer buffer;
    result = DecryptRaw(in.GetLength(), reinterpret_cast<const unsigned char*>(in.GetData()),
                        buffer, &plainLength);
    if (result == kCipherDone) HandOver(buffer, plainLength, &capacity, &plainLength, &plain);
  }
  if (result == kCipherDone) out.Adopt(capacity, plainLength, &plain);
  return result;
}

int32_t CPassPhraseCipher::EncryptText(const CStr& in, CStr& out) {
  out.Empty();
  if (!HasPassPhrase()) return kCipherBadPassPhrase;
  CipherBuffer cipherBytes;
  int32_t cipherLength = 0;
  int32_t result = EncryptRaw(in.GetLength(), in.GetData(), cipherBytes, &cipherLength);
  if (result != kCipherDone) return result;
  char* raw = cipherBytes.release();
  out.Adopt(cipherLength + 1, cipherLength, &raw);
  // EncryptRaw never succeeds with 0 bytes, so an empty out here means that the ciphertext did not
  // arrive in it.
  return out.IsNotEmpty() ? kCipherDone : kCipherNothingProduced;
}
