// The two checksums of the string library, whose values are stored in files (binary
// store records, cached data, identifiers made from text) and compared later: they must
// never change.
//
// Interface:
//   Crc16(n, bytes)  the table CRC with polynomial 0x1021 (most significant bit first,
//                    initial value 0, no final XOR) in an unmasked 32-bit register; 0 for
//                    null bytes or n <= 0;
//   Crc32(n, bytes)  the reflected CRC-32 of polynomial 0xEDB88320 with initial value 0
//                    and no final inversion; 0 for null bytes or n <= 0.
//
// Crc16: for each byte b, with h = bits 8..15 of the register, the register becomes
// (register << 8) XOR T[h XOR b] for b below 0x80, and XOR X[h XOR b] for b from 0x80
// up, where T is the CRC-16 table and X a second, fixed table of stored history. The low
// 16 bits thus equal CRC-16/XMODEM for bytes below 0x80; the upper 16 bits hold the high
// bytes of the two previous states, and stored values include them.
//
// Crc32 equals the common CRC-32 with the initial 0xFFFFFFFF and the final inversion
// left out: Crc32(data) == zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF.
//
// Neither is a cryptographic digest: anyone can make data with a chosen checksum.
#ifndef SHARED_BASE_CHECKSUM_CRC_H
#define SHARED_BASE_CHECKSUM_CRC_H

#include <cstdint>

uint32_t Crc16(int32_t n, const void* bytes);

// The Crc16 loop continued from a given register, with a caller's table of 256 values
// for the bytes from 0x80 up in place of X (the binary store's file checksum has its
// own). Crc16(n, bytes) is Crc16Update(0, n, bytes, X).
uint32_t Crc16Update(uint32_t crc, int32_t n, const void* bytes, const uint16_t* highTable);

uint32_t Crc32(int32_t n, const void* bytes);

#endif  // SHARED_BASE_CHECKSUM_CRC_H
