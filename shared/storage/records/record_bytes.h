// Little-endian integers in byte buffers, the one encoding of every record-engine file
// (block files, B-tree nodes and headers, free lists): fields are written one by one in
// their natural width, never as a copied struct.
//
// Interface: PutLe16/32/64(bytes, value) and GetLe16/32/64(bytes).
#ifndef SHARED_STORAGE_RECORDS_RECORD_BYTES_H
#define SHARED_STORAGE_RECORDS_RECORD_BYTES_H

#include <cstdint>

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

#endif  // SHARED_STORAGE_RECORDS_RECORD_BYTES_H
