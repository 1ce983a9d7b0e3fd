// CXorCipher: the one-byte XOR of kind 3 (see xor_cipher.h).
#include "shared/base/ciphers/xor_cipher.h"

#include <cstdint>

#include "shared/base/stored_formats.h"
#include "shared/base/strings/mem_xor.h"

namespace {

// The room MemXorAlloc gives behind the data.
constexpr int32_t kXorOutputSlack = 32;

// Serves both directions, since XOR with the same byte undoes itself. The outputs are cleared
// first, so a refused call leaves null and 0 behind.
int32_t XorInto(int32_t length, const void* data, int32_t* outCapacity, int32_t* outLength,
                char** outData) {
  if (outData != nullptr) *outData = nullptr;
  if (outLength != nullptr) *outLength = 0;
  if (outCapacity != nullptr) *outCapacity = 0;
  // The upper limit keeps length + kXorOutputSlack from overflowing. Null data passes only with a
  // length of 0.
  if (outData == nullptr || outLength == nullptr || length < 0 ||
      length > INT32_MAX - kXorOutputSlack || (data == nullptr && length > 0)) {
    return kCipherBadArgument;
  }
  char* output = MemXorAlloc(length, static_cast<const char*>(data),
                             static_cast<char>(kXorCipherKeyByte));
  if (output == nullptr) return kCipherBadArgument;
  *outData = output;
  *outLength = length;
  // The capacity counts the slack, so 10 bytes of data report 42.
  if (outCapacity != nullptr) *outCapacity = length + kXorOutputSlack;
  return kCipherDone;
}

}  // namespace

int32_t CXorCipher::Encrypt(int32_t length, const void* data, int32_t* outLength,
                            char** outData, const char* /*seed*/) {
  // Encrypt has no capacity to report, so it passes null for it; the seed plays no part.
  return XorInto(length, data, nullptr, outLength, outData);
}

int32_t CXorCipher::Decrypt(int32_t length, const void* data, int32_t* outCapacity,
                            int32_t* outLength, char** outData) {
  return XorInto(length, data, outCapacity, outLength, outData);
}
