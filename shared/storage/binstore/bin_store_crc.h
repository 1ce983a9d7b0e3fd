// The checksum that names the binary store's content files (with the size and the
// extension), so that equal contents meet in one folder.
//
// Interface:
//   ComputeFileCRC(path, &crc) -> 0, or -5 when the file cannot be opened or read.
//
// The file is read in blocks of up to 0xFFFF bytes, and of each block of n bytes only the
// first n - 1 count (reading ends after the first short block). Each counted byte b
// moves the 32-bit register as Crc16 does (shared/base/checksum/crc.h) from 0, with the
// store's own table for bytes from 0x80 up. Stored paths and keys depend on every detail
// of this, the left-out bytes included.
//
// Security: the checksum is weak and blind to the left-out bytes; it chooses a folder
// and proves nothing. The store compares the bytes themselves before two items share one
// content file.
#ifndef SHARED_STORAGE_BINSTORE_BIN_STORE_CRC_H
#define SHARED_STORAGE_BINSTORE_BIN_STORE_CRC_H

#include <cstdint>

inline constexpr int32_t kBinStoreCrcBlockSize = 0xFFFF;

int32_t ComputeFileCRC(const char* path, int32_t* crc);

#endif  // SHARED_STORAGE_BINSTORE_BIN_STORE_CRC_H
