// Image type names and header recognition.
#include "shared/web/images/image_type.h"

#include <cstring>

namespace {

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const unsigned char kJfifStart[4] = {0xFF, 0xD8, 0xFF, 0xE0};
// The logical screen descriptor that follows "GIF87a" / "GIF89a" ends at byte 13.
constexpr int64_t kGifHeaderLength = 13;

// A header of count bytes at the start is readable only when at least one byte follows
// it, the rule every header reader of the image functions keeps.
bool Readable(int64_t length, int64_t count) { return count < length; }

bool StartsWith(const char* data, const void* prefix, size_t count) {
  return std::memcmp(data, prefix, count) == 0;
}

}  // namespace

const char* ImageTypeName(int32_t type) {
  static const char* const kNames[] = {"gif", "png", "jpg", "bmp", "tif"};
  if (type < 0 || type >= kImageTypeUnknown) return "???";
  return kNames[type];
}

bool ImageHasSignature(int32_t type, int64_t length, const char* data) {
  if (data == nullptr || length <= 0) return false;
  switch (type) {
    case kImageTypePng:
      return Readable(length, sizeof kPngSignature) &&
             StartsWith(data, kPngSignature, sizeof kPngSignature);
    case kImageTypeBitmap:
      return Readable(length, 2) && StartsWith(data, "BM", 2);
    case kImageTypeGif:
      return Readable(length, kGifHeaderLength) && StartsWith(data, "GIF8", 4);
    case kImageTypeJpeg:
      return length > 3 && StartsWith(data, kJfifStart, sizeof kJfifStart);
    case kImageTypeTiff:
      return length > 2 && StartsWith(data, "MM", 2);
    default:
      return false;
  }
}

int32_t DetectImageType(int64_t length, const char* data, int32_t* type) {
  static const int32_t kOrder[] = {kImageTypePng, kImageTypeBitmap, kImageTypeGif, kImageTypeJpeg,
                                   kImageTypeTiff};
  for (int32_t candidate : kOrder) {
    if (ImageHasSignature(candidate, length, data)) {
      *type = candidate;
      return 0;
    }
  }
  return -1;
}
