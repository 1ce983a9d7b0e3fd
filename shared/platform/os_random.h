// Random bytes from the operating system (getrandom), the one source of randomness for
// keys, tokens, session identifiers and generated passwords.
//
// Interface:
//   FillRandomBytes(buffer, count)  fills count bytes; false when the kernel's source
//                                   cannot be read (the buffer is then not to be used).
//
// Security: getrandom without flags blocks until the kernel's pool is initialised, so
// even right after boot the bytes are unpredictable; rand() is never a stand-in.
#ifndef SHARED_PLATFORM_OS_RANDOM_H
#define SHARED_PLATFORM_OS_RANDOM_H

#include <cstddef>

bool FillRandomBytes(void* buffer, size_t count);

#endif  // SHARED_PLATFORM_OS_RANDOM_H
