// Image sizes from header bytes: GIF and bitmap fixed headers, the PNG header through
// libpng, and a JPEG marker scan.
#include "shared/web/images/image_size.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/web/images/image_header_cursor.h"
#include "shared/web/images/image_type.h"

namespace {

const char kJfifStart[4] = {'\xFF', '\xD8', '\xFF', '\xE0'};
constexpr int64_t kGifScreenOffset = 6;
// "BM", then the rest of the 14-byte file header and the info header's size field.
constexpr int64_t kBitmapSizeSkip = 16;

int32_t Saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX));
}

int32_t ReadGifSize(int64_t length, const char* data, int32_t* width, int32_t* height) {
  CImageHeaderCursor cursor(length, data, kGifScreenOffset);
  uint32_t screenWidth = 0;
  uint32_t screenHeight = 0;
  if (!cursor.ReadLittle16(&screenWidth) || !cursor.ReadLittle16(&screenHeight)) return -1;
  *width = static_cast<int32_t>(screenWidth);
  *height = static_cast<int32_t>(screenHeight);
  return 0;
}

int32_t ReadBitmapSize(int64_t length, const char* data, int32_t* width, int32_t* height) {
  CImageHeaderCursor cursor(length, data, 2);
  uint32_t rawWidth = 0;
  uint32_t rawHeight = 0;
  if (!cursor.Skip(kBitmapSizeSkip) || !cursor.ReadLittle32(&rawWidth) ||
      !cursor.ReadLittle32(&rawHeight)) {
    return -1;
  }
  // A negative height marks rows stored top-down; the picture is as high either way.
  *width = Saturated(std::llabs(static_cast<int32_t>(rawWidth)));
  *height = Saturated(std::llabs(static_cast<int32_t>(rawHeight)));
  return 0;
}

// --- PNG ------------------------------------------------------------------------------
// libpng reports errors (and, here, warnings) by calling back; both leave through the
// jump buffer set in ReadPngHeader. No object with a destructor lives in the frames the
// jump crosses.

[[noreturn]] void OnPngProblem(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void ReadPngBytes(png_structp png, png_bytep out, size_t count) {
  auto* cursor = static_cast<CImageHeaderCursor*>(png_get_io_ptr(png));
  if (!cursor->Read(out, static_cast<int64_t>(count))) png_error(png, "past the end of the data");
}

int32_t ReadPngHeader(CImageHeaderCursor* cursor, png_uint_32* width, png_uint_32* height) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngProblem, OnPngProblem);
  if (png == nullptr) return -3;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -3;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -3;
  }
  png_set_read_fn(png, cursor, ReadPngBytes);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

int32_t ReadPngSize(int64_t length, const char* data, int32_t* width, int32_t* height) {
  CImageHeaderCursor cursor(length, data);
  png_uint_32 pngWidth = 0;
  png_uint_32 pngHeight = 0;
  if (ReadPngHeader(&cursor, &pngWidth, &pngHeight) != 0) {
    *width = 0;
    *height = 0;
    return -3;
  }
  *width = Saturated(pngWidth);
  *height = Saturated(pngHeight);
  return 0;
}

// --- JPEG -----------------------------------------------------------------------------

bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// One marker scan from start: adds the first frame header's sizes and answers true, or
// answers false when the scan ends (end of image, start of scan, end of data) first.
bool ScanJpegFrame(int64_t length, const char* data, int64_t start, int64_t* widthSum,
                   int64_t* heightSum) {
  CImageHeaderCursor cursor(length, data, start);
  for (;;) {
    uint8_t byte = 0;
    do {
      if (!cursor.ReadByte(&byte)) return false;
    } while (byte != 0xFF);
    do {
      if (!cursor.ReadByte(&byte)) return false;
    } while (byte == 0xFF);
    if (IsStartOfFrame(byte)) {
      uint32_t frameHeight = 0;
      uint32_t frameWidth = 0;
      // The segment length and the sample precision come first.
      if (!cursor.Skip(3) || !cursor.ReadBig16(&frameHeight) || !cursor.ReadBig16(&frameWidth)) {
        return false;
      }
      // Saturating sums: a crafted file may hold any number of frames.
      *heightSum = std::min<int64_t>(*heightSum + frameHeight, INT32_MAX);
      *widthSum = std::min<int64_t>(*widthSum + frameWidth, INT32_MAX);
      return true;
    }
    if (byte == 0xD9 || byte == 0xDA) return false;
    uint32_t segmentLength = 0;
    // The length counts its own two bytes; anything shorter is corrupt.
    if (!cursor.ReadBig16(&segmentLength) || segmentLength < 2 || !cursor.Skip(segmentLength - 2)) {
      return false;
    }
  }
}

int32_t ReadJpegSize(int64_t length, const char* data, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  int64_t widthSum = 0;
  int64_t heightSum = 0;
  bool found = false;
  // Each further scan starts two bytes after the next JFIF start, always further on.
  for (int64_t start = 2;;) {
    found = ScanJpegFrame(length, data, start, &widthSum, &heightSum) || found;
    const void* next =
        memmem(data + start, static_cast<size_t>(length - start), kJfifStart, sizeof kJfifStart);
    if (next == nullptr) break;
    start = static_cast<const char*>(next) - data + 2;
  }
  if (!found) return -1;
  *width = static_cast<int32_t>(widthSum);
  *height = static_cast<int32_t>(heightSum);
  return 0;
}

}  // namespace

int32_t GetImageSize(int32_t type, int64_t length, const char* data, int32_t* width,
                     int32_t* height) {
  if (data == nullptr || length <= 0) return -1;
  if (type < kImageTypeGif || type > kImageTypeBitmap) return -4;
  if (!ImageHasSignature(type, length, data)) return -1;
  switch (type) {
    case kImageTypeGif:
      return ReadGifSize(length, data, width, height);
    case kImageTypePng:
      return ReadPngSize(length, data, width, height);
    case kImageTypeJpeg:
      return ReadJpegSize(length, data, width, height);
    default:
      return ReadBitmapSize(length, data, width, height);
  }
}
