// Little-endian integers in byte buffers, the one encoding of every record-engine file
// (block files, B-tree nodes and headers, free lists): fields are written one by one in
// their natural width, never as a copied struct.
//
// Interface: PutLe16/32/64(bytes, value) and GetLe16/32/64(bytes); the array forms
// PutLeArray(bytes, values, n) and GetLeArray(values, bytes, n) for 32- and 64-bit values
// (a plain copy on a little-endian host).
#ifndef SHARED_STORAGE_RECORDS_RECORD_BYTES_H
#define SHARED_STORAGE_RECORDS_RECORD_BYTES_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline void PutLe16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutLe64(uint8_t* bytes, uint64_t value) {
  for (int i = 0; i < 8; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t GetLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t GetLe32(const uint8_t* bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; i--) value = (value << 8) | bytes[i];
  return value;
}

inline uint64_t GetLe64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) value = (value << 8) | bytes[i];
  return value;
}

template <class V>
inline void PutLeArray(uint8_t* bytes, const V* values, size_t count) {
  static_assert(sizeof(V) == 4 || sizeof(V) == 8);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, values, count * sizeof(V));
  } else {
    for (size_t i = 0; i < count; i++) {
      if constexpr (sizeof(V) == 4) {
        PutLe32(bytes + 4 * i, values[i]);
      } else {
        PutLe64(bytes + 8 * i, values[i]);
      }
    }
  }
}

template <class V>
inline void GetLeArray(V* values, const uint8_t* bytes, size_t count) {
  static_assert(sizeof(V) == 4 || sizeof(V) == 8);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(values, bytes, count * sizeof(V));
  } else {
    for (size_t i = 0; i < count; i++) {
      if constexpr (sizeof(V) == 4) {
        values[i] = GetLe32(bytes + 4 * i);
      } else {
        values[i] = GetLe64(bytes + 8 * i);
      }
    }
  }
}

#endif  // SHARED_STORAGE_RECORDS_RECORD_BYTES_H
