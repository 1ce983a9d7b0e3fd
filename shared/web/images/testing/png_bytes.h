// Test helper: PNG files built byte by byte, for headers that no encoder writes (a wrong
// checksum, a chunk of the wrong length, sizes past any limit).
//
// Interface: PngBig32(value) (4 bytes, most significant first); PngChunk(type, data) (the
// length, the type, the data and the CRC-32 of type and data); kPngSignature;
// PngHeaderChunk(width, height) (IHDR: 8-bit RGB unless other bytes are given).
#ifndef SHARED_WEB_IMAGES_TESTING_PNG_BYTES_H
#define SHARED_WEB_IMAGES_TESTING_PNG_BYTES_H

#include <zlib.h>

#include <cstdint>
#include <string>

inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

inline std::string PngBig32(uint32_t value) {
  return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                     static_cast<char>(value >> 8), static_cast<char>(value)};
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return PngBig32(static_cast<uint32_t>(data.size())) + body + PngBig32(crc);
}

// Bit depth, colour type, compression, filter and interlace bytes.
inline std::string PngHeaderChunk(uint32_t width, uint32_t height,
                                  const std::string& format = std::string("\x08\x02\0\0\0", 5)) {
  return PngChunk("IHDR", PngBig32(width) + PngBig32(height) + format);
}

#endif  // SHARED_WEB_IMAGES_TESTING_PNG_BYTES_H
