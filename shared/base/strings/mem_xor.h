// A byte-wise XOR with one key byte: the light obfuscation of data files the program
// writes and reads back (not a protection against anyone who looks).
//
// Interface: MemXorAlloc; CStr::XorBytes (declared in str.h) applies it in place.
#ifndef SHARED_BASE_STRINGS_MEM_XOR_H
#define SHARED_BASE_STRINGS_MEM_XOR_H

#include <cstdint>

// A new malloc'ed buffer of count+32 bytes holding each byte XOR key, followed by a zero;
// null when it cannot be had. The caller frees it.
char* MemXorAlloc(int32_t count, const char* bytes, char key);

#endif  // SHARED_BASE_STRINGS_MEM_XOR_H
