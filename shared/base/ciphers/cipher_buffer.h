// Output buffers of the cipher objects: C-heap blocks (callers free them with free(),
// and strings adopt them), held by a unique_ptr until they are handed over, and wiped
// before they are freed when they may hold plaintext.
//
// Interface: CipherBuffer (unique_ptr with free), AllocateCipherBuffer(size),
// WipeBytes(bytes, count), WipeAndFree(buffer, size).
#ifndef SHARED_BASE_CIPHERS_CIPHER_BUFFER_H
#define SHARED_BASE_CIPHERS_CIPHER_BUFFER_H

#include <cstdlib>
#include <cstring>
#include <memory>

struct CipherBufferFree {
  void operator()(char* buffer) const { std::free(buffer); }
};
using CipherBuffer = std::unique_ptr<char, CipherBufferFree>;

// Null when the size is 0 or memory runs out.
inline CipherBuffer AllocateCipherBuffer(size_t size) {
  return CipherBuffer(size == 0 ? nullptr : static_cast<char*>(std::malloc(size)));
}

// explicit_bzero: a wipe that the compiler may not drop as a dead store.
inline void WipeBytes(void* bytes, size_t count) {
  if (bytes != nullptr && count > 0) explicit_bzero(bytes, count);
}

inline void WipeAndFree(CipherBuffer& buffer, size_t size) {
  WipeBytes(buffer.get(), size);
  buffer.reset();
}

#endif  // SHARED_BASE_CIPHERS_CIPHER_BUFFER_H
