// Fixed-width fields of a statistics ring file image: 32-bit signed little-endian
// integers read from and stored into an in-memory byte image, one field at a time.
//
// Interface:
//   LoadImageInt32(image, offset, &value)  false (value untouched) when the four bytes do
//                                          not lie wholly inside the image;
//   StoreImageInt32(image, offset, value)  false (nothing written) in the same case.
//
// The byte order is spelled out here rather than taken from the machine, and every
// access is checked against the image's length, so a block offset that came from a
// damaged index file can never reach past the image.
#ifndef SHARED_APP_STATS_RING_IMAGE_FIELDS_H
#define SHARED_APP_STATS_RING_IMAGE_FIELDS_H

#include <cstdint>

#include "shared/base/strings/str.h"

inline bool IsImageFieldInside(const CStr& image, int64_t offset) {
  return image.GetData() != nullptr && offset >= 0 && offset + 4 <= image.GetLength();
}

inline bool LoadImageInt32(const CStr& image, int64_t offset, int32_t* value) {
  if (!IsImageFieldInside(image, offset)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.GetData() + offset);
  const uint32_t word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                        (static_cast<uint32_t>(bytes[2]) << 16) |
                        (static_cast<uint32_t>(bytes[3]) << 24);
  *value = static_cast<int32_t>(word);
  return true;
}

inline bool StoreImageInt32(CStr& image, int64_t offset, int32_t value) {
  if (!IsImageFieldInside(image, offset)) return false;
  auto* bytes = reinterpret_cast<unsigned char*>(image.GetData() + offset);
  const auto word = static_cast<uint32_t>(value);
  bytes[0] = static_cast<unsigned char>(word);
  bytes[1] = static_cast<unsigned char>(word >> 8);
  bytes[2] = static_cast<unsigned char>(word >> 16);
  bytes[3] = static_cast<unsigned char>(word >> 24);
  return true;
}

#endif  // SHARED_APP_STATS_RING_IMAGE_FIELDS_H
