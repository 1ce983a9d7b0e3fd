// Whole images in and out of libgd by image type code: the one place that picks the
// library's decoder and encoder for GIF, PNG, JPEG and bitmap.
//
// Interface:
//   DecodeImage(type, length, data, maxPixels) the decoded image, or null: a type without
//       a decoder, a header that cannot be read, a header that claims more than maxPixels
//       pixels, or data the decoder refuses;
//   EncodeImage(type, image, out)             out := the encoded file bytes; false for a
//       type without an encoder, an encoder failure or an empty result. JPEG is written
//       at quality kImageJpegQuality, bitmaps uncompressed.
//
// Security: the data is untrusted. The pixel count is read from the header the way the
// library's decoder will read it (libjpeg's own header reader for JPEG, the IHDR chunk
// for PNG, the logical screen for GIF, whose frames libgd keeps inside it, the info
// header for bitmaps) and checked before the decoder allocates anything.
#ifndef SHARED_WEB_IMAGES_IMAGE_CODECS_H
#define SHARED_WEB_IMAGES_IMAGE_CODECS_H

#include <cstdint>

#include "shared/web/images/gd_image_owner.h"

class CStr;

// Thumbnails and saved pictures trade detail for size.
inline constexpr int kImageJpegQuality = 50;
// No decode for more pixels than this (400 MB as true colour).
inline constexpr int64_t kImageDecodeMaxPixels = 100000000;

GdImage DecodeImage(int32_t type, int64_t length, const char* data,
                    int64_t maxPixels = kImageDecodeMaxPixels);
bool EncodeImage(int32_t type, gdImageStruct* image, CStr& out);

#endif  // SHARED_WEB_IMAGES_IMAGE_CODECS_H
