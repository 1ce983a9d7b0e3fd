// The key hashes of the hash tables (see hash_key.h).
//
// HashKeyText runs on every table lookup, so it avoids the one-character-at-a-time
// dependency chain of h = h * 131 + c: four characters are folded in per step as
// h * 131^4 + c0 * 131^3 + c1 * 131^2 + c2 * 131 + c3, which is the same value modulo
// 2^32 but lets the multiplications run in parallel.
#include "shared/base/hash/hash_key.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t kFactor1 = 131u;
constexpr uint32_t kFactor2 = kFactor1 * kFactor1;
constexpr uint32_t kFactor3 = kFactor2 * kFactor1;
constexpr uint32_t kFactor4 = kFactor3 * kFactor1;

// Each byte's contribution: the byte as a signed char (0x80 to 0xFF count as -128 to -1),
// A-Z first lower-cased in the folding table. A table load per byte keeps the hash loop
// short; the folding is also free of branches on the key's bytes.
struct ByteValueTables {
  int8_t exact[256];
  int8_t folded[256];
};

constexpr ByteValueTables MakeByteValueTables() {
  ByteValueTables tables{};
  for (int byte = 0; byte < 256; byte++) {
    const int lowered = (byte >= 'A' && byte <= 'Z') ? byte - 'A' + 'a' : byte;
    tables.exact[byte] = static_cast<int8_t>(byte >= 128 ? byte - 256 : byte);
    tables.folded[byte] = static_cast<int8_t>(lowered >= 128 ? lowered - 256 : lowered);
  }
  return tables;
}

constexpr ByteValueTables kByteValues = MakeByteValueTables();

inline uint32_t ByteValue(const int8_t* table, char c) {
  return static_cast<uint32_t>(int32_t{table[static_cast<unsigned char>(c)]});
}

}  // namespace

int32_t HashKeyText(const char* key, bool caseSensitive, int32_t bucketCount) {
  if (bucketCount < 1) {
    return 0;
  }
  return static_cast<int32_t>(HashKeyValue(key, caseSensitive) % static_cast<uint32_t>(bucketCount));
}

uint32_t HashKeyValue(const char* key, bool caseSensitive) {
  if (key == nullptr) {
    return 0;
  }
  return HashKeyValueN(key, strlen(key), caseSensitive);
}

uint32_t HashKeyValueN(const char* key, size_t length, bool caseSensitive) {
  if (key == nullptr || length == 0) {
    return 0;
  }
  const int8_t* table = caseSensitive ? kByteValues.exact : kByteValues.folded;
  uint32_t h = 0;
  size_t index = 0;
  for (; index + 4 <= length; index += 4) {
    h = h * kFactor4 + ByteValue(table, key[index]) * kFactor3 +
        ByteValue(table, key[index + 1]) * kFactor2 + ByteValue(table, key[index + 2]) * kFactor1 +
        ByteValue(table, key[index + 3]);
  }
  for (; index < length; index++) {
    h = h * kFactor1 + ByteValue(table, key[index]);
  }
  return h + 1;
}

int32_t HashKeyTextFnv(const char* key, bool caseSensitive, int32_t bucketCount) {
  if (bucketCount < 1) {
    return 0;
  }
  return static_cast<int32_t>(HashKeyValueFnv(key, caseSensitive) %
                              static_cast<uint32_t>(bucketCount));
}

uint32_t HashKeyValueFnv(const char* key, bool caseSensitive) {
  uint32_t h = 0x811C9DC5u;
  for (const char* c = key != nullptr ? key : ""; *c != 0; c++) {
    h = (h * 16777619u) ^ ByteValue(caseSensitive ? kByteValues.exact : kByteValues.folded, *c);
  }
  return h;
}
