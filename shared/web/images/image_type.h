// Image types: the codes every image function uses, their names, and recognition of a
// type from the first bytes of the data.
//
// Interface:
//   ImageTypeName(code)                  "gif", "png", "jpg", "bmp", "tif"; "???" for
//       every other code;
//   DetectImageType(length, data, type)  0 with *type set when the data opens with the
//       header of a known type, -1 otherwise (type untouched);
//   ImageHasSignature(type, length, data) whether the data opens with the header that
//       type is recognised by (the test DetectImageType makes for that type).
//
// Recognition looks at header bytes only and never reads at or past the last byte of the
// data: a header must be followed by at least one more byte to count. A JPEG is
// recognised by its JFIF marker (FF D8 FF E0) alone; other JPEG openings (Exif, FF D8
// FF E1) are not, and callers that store attached images depend on that answer.
#ifndef SHARED_WEB_IMAGES_IMAGE_TYPE_H
#define SHARED_WEB_IMAGES_IMAGE_TYPE_H

#include <cstdint>

constexpr int32_t kImageTypeGif = 0;
constexpr int32_t kImageTypePng = 1;
constexpr int32_t kImageTypeJpeg = 2;
constexpr int32_t kImageTypeBitmap = 3;
constexpr int32_t kImageTypeTiff = 4;
constexpr int32_t kImageTypeUnknown = 5;

const char* ImageTypeName(int32_t type);

int32_t DetectImageType(int64_t length, const char* data, int32_t* type);

bool ImageHasSignature(int32_t type, int64_t length, const char* data);

#endif  // SHARED_WEB_IMAGES_IMAGE_TYPE_H
