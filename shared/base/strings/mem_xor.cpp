// Byte-wise XOR with a key byte (see mem_xor.h).
#include "shared/base/strings/mem_xor.h"

#include <cstdlib>

#include "shared/base/strings/str.h"

char* MemXorAlloc(int32_t count, const char* bytes, char key) {
  if (count < 0 || bytes == nullptr) count = 0;
  char* output = static_cast<char*>(malloc(static_cast<size_t>(count) + 32));
  if (output == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) output[i] = static_cast<char>(bytes[i] ^ key);
  output[count] = 0;
  return output;
}

// XOR needs no room, so it works on the bytes directly: the result is the same as going
// through a MemXorAlloc copy, without a way to fail.
void CStr::XorBytes(char key) {
  for (int32_t i = 0; i < length; ++i) data[i] = static_cast<char>(data[i] ^ key);
}
