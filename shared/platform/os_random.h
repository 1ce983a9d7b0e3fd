// Random bytes from the operating system (getrandom), the one source of randomness for
// keys, tokens, session identifiers and generated passwords.
//
// Interface:
//   FillRandomBytes(buffer, count)  fills count bytes; false when the kernel's source
//                                   cannot be read (the buffer is then not to be used);
//   NonSecretRandom()               a number for spreading load and telling names apart
//                                   (never a key or token): the kernel's source, and
//                                   rand() only when that cannot be read.
//
// Security: getrandom without flags blocks until the kernel's pool is initialised, so
// even right after boot the bytes are unpredictable; rand() is never a stand-in.
#ifndef SHARED_PLATFORM_OS_RANDOM_H
#define SHARED_PLATFORM_OS_RANDOM_H

#include <cstddef>
#include <cstdint>

bool FillRandomBytes(void* buffer, size_t count);
uint32_t NonSecretRandom();

#endif  // SHARED_PLATFORM_OS_RANDOM_H
