// Key hashing and key comparison of the string-keyed hash tables.
//
// Interface: HashKeyText (the tables' bucket choice) and HashKeyValue (the hash behind
// it; HashKeyValueN for a key of known length), HashKeyTextFnv (an FNV-1 variant for
// other users) and HashKeysMatch (the tables' key equality).
//
// Both hashes read the key's bytes as signed chars, so bytes 0x80 to 0xFF enter the sum
// as -128 to -1. Case folding is ASCII only (A-Z), whatever the process locale is, so
// that a key's bucket never depends on the locale.
//
// Security: keys come from peers (session tokens, header names); hashing and matching
// read only up to the terminating zero and never allocate.
#ifndef SHARED_BASE_HASH_HASH_KEY_H
#define SHARED_BASE_HASH_HASH_KEY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shared/base/strings/ascii_case.h"

// h = h * 131 + c over the key (c lower-cased unless caseSensitive), then (h + 1) modulo
// bucketCount. A null or empty key, or a bucket count below 1, gives bucket 0.
int32_t HashKeyText(const char* key, bool caseSensitive, int32_t bucketCount);

// The full value behind HashKeyText: h + 1 for a non-empty key, 0 for a null or empty
// one, so that HashKeyText is this value modulo the bucket count.
uint32_t HashKeyValue(const char* key, bool caseSensitive);
// The same over the first `length` bytes of key (a caller that knows the length).
uint32_t HashKeyValueN(const char* key, size_t length, bool caseSensitive);

// h = 0x811C9DC5; h = (h * 16777619) XOR c over the key (c lower-cased unless
// caseSensitive); h modulo bucketCount. A null key hashes like an empty one; a bucket
// count below 1 gives 0.
int32_t HashKeyTextFnv(const char* key, bool caseSensitive, int32_t bucketCount);
// The full value behind HashKeyTextFnv (the greylist keys its triplets with it).
uint32_t HashKeyValueFnv(const char* key, bool caseSensitive);

// Whether two non-null keys are equal: byte for byte when caseSensitive, else with
// ASCII letters folded. A case-insensitive table stores its keys lower case and is
// mostly asked in lower case, so an exact comparison is tried first.
inline bool HashKeysMatch(const char* storedKey, const char* key, bool caseSensitive) {
  if (strcmp(storedKey, key) == 0) {
    return true;
  }
  if (caseSensitive) {
    return false;
  }
  for (; AsciiToLower(*storedKey) == AsciiToLower(*key); storedKey++, key++) {
    if (*storedKey == 0) {
      return true;
    }
  }
  return false;
}

#endif  // SHARED_BASE_HASH_HASH_KEY_H
