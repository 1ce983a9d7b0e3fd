// libgd's decoders and encoders chosen by image type code, behind a pixel-count check.
#include "shared/web/images/image_codecs.h"

#include <gd.h>
#include <setjmp.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

#include "shared/base/strings/str.h"
#include "shared/web/images/image_header_cursor.h"
#include "shared/web/images/image_size.h"
#include "shared/web/images/image_type.h"

namespace {

// --- Pixel counts as the decoders will see them ---------------------------------------

// libjpeg reports a fatal error through error_exit, which must not return: it leaves
// through the jump buffer. No object with a destructor lives in the frames it crosses.
struct JpegErrorJump {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}
void OnJpegMessage(j_common_ptr) {}

bool ReadJpegDimensions(int64_t length, const char* data, int64_t* width, int64_t* height) {
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  JpegErrorJump error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  error.manager.output_message = OnJpegMessage;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data),
               static_cast<unsigned long>(length));
  const bool read = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
  *width = info.image_width;
  *height = info.image_height;
  jpeg_destroy_decompress(&info);
  return read;
}

bool ReadPngDimensions(int64_t length, const char* data, int64_t* width, int64_t* height) {
  // The signature, then IHDR, which must be the first chunk.
  CImageHeaderCursor cursor(length, data, 8);
  uint32_t chunkLength = 0;
  char tag[4];
  uint32_t pngWidth = 0;
  uint32_t pngHeight = 0;
  if (!ImageHasSignature(kImageTypePng, length, data) || !cursor.ReadBig32(&chunkLength) ||
      !cursor.Read(tag, 4) || std::memcmp(tag, "IHDR", 4) != 0 || !cursor.ReadBig32(&pngWidth) ||
      !cursor.ReadBig32(&pngHeight)) {
    return false;
  }
  *width = pngWidth;
  *height = pngHeight;
  return true;
}

bool ReadBitmapDimensions(int64_t length, const char* data, int64_t* width, int64_t* height) {
  constexpr uint32_t kCoreHeaderSize = 12;  // OS/2 1.x: 16-bit sizes
  CImageHeaderCursor cursor(length, data, 14);
  uint32_t headerSize = 0;
  uint32_t rawWidth = 0;
  uint32_t rawHeight = 0;
  if (!ImageHasSignature(kImageTypeBitmap, length, data) || !cursor.ReadLittle32(&headerSize)) {
    return false;
  }
  if (headerSize == kCoreHeaderSize) {
    if (!cursor.ReadLittle16(&rawWidth) || !cursor.ReadLittle16(&rawHeight)) return false;
    *width = rawWidth;
    *height = rawHeight;
    return true;
  }
  if (!cursor.ReadLittle32(&rawWidth) || !cursor.ReadLittle32(&rawHeight)) return false;
  *width = std::llabs(static_cast<int32_t>(rawWidth));
  *height = std::llabs(static_cast<int32_t>(rawHeight));
  return true;
}

bool ReadDimensions(int32_t type, int64_t length, const char* data, int64_t* width,
                    int64_t* height) {
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
  switch (type) {
    case kImageTypeGif:
      if (GetImageSize(kImageTypeGif, length, data, &screenWidth, &screenHeight) != 0) {
        return false;
      }
      *width = screenWidth;
      *height = screenHeight;
      return true;
    case kImageTypePng:
      return ReadPngDimensions(length, data, width, height);
    case kImageTypeJpeg:
      return ReadJpegDimensions(length, data, width, height);
    case kImageTypeBitmap:
      return ReadBitmapDimensions(length, data, width, height);
    default:
      return false;
  }
}

// libgd's bitmap writer leaves the row padding out of the file size in the file header
// and of the image size in the info header; readers that check them (ImageMagick)
// refuse such files. Both are set from the bytes actually written.
void CorrectBitmapSizes(unsigned char* bytes, int size) {
  constexpr int kInfoEnd = 14 + 40;
  if (size < kInfoEnd || bytes[0] != 'B' || bytes[1] != 'M') return;
  auto store = [bytes](int offset, uint32_t value) {
    for (int index = 0; index < 4; ++index) bytes[offset + index] = (value >> (8 * index)) & 0xFF;
  };
  const uint32_t pixelOffset =
      bytes[10] | (bytes[11] << 8) | (bytes[12] << 16) | (static_cast<uint32_t>(bytes[13]) << 24);
  store(2, static_cast<uint32_t>(size));
  if (pixelOffset <= static_cast<uint32_t>(size)) {
    store(34, static_cast<uint32_t>(size) - pixelOffset);
  }
}

}  // namespace

void GdImageFree::operator()(gdImageStruct* image) const { gdImageDestroy(image); }

GdImage DecodeImage(int32_t type, int64_t length, const char* data, int64_t maxPixels) {
  if (data == nullptr || length <= 0 || length > INT_MAX) return nullptr;
  int64_t width = 0;
  int64_t height = 0;
  if (!ReadDimensions(type, length, data, &width, &height) || width <= 0 || height <= 0 ||
      width > maxPixels / height) {
    return nullptr;
  }
  const int size = static_cast<int>(length);
  void* bytes = const_cast<char*>(data);  // the library's interface is not const-correct
  switch (type) {
    case kImageTypeGif:
      return GdImage(gdImageCreateFromGifPtr(size, bytes));
    case kImageTypePng:
      return GdImage(gdImageCreateFromPngPtr(size, bytes));
    case kImageTypeJpeg:
      return GdImage(gdImageCreateFromJpegPtr(size, bytes));
    default:
      return GdImage(gdImageCreateFromBmpPtr(size, bytes));
  }
}

bool EncodeImage(int32_t type, gdImageStruct* image, CStr& out) {
  if (image == nullptr) return false;
  int size = 0;
  void* bytes = nullptr;
  switch (type) {
    case kImageTypeGif:
      bytes = gdImageGifPtr(image, &size);
      break;
    case kImageTypePng:
      bytes = gdImagePngPtr(image, &size);
      break;
    case kImageTypeJpeg:
      bytes = gdImageJpegPtr(image, &size, kImageJpegQuality);
      break;
    case kImageTypeBitmap:
      bytes = gdImageBmpPtr(image, &size, 0);
      if (bytes != nullptr) CorrectBitmapSizes(static_cast<unsigned char*>(bytes), size);
      break;
    default:
      return false;
  }
  const bool encoded = bytes != nullptr && size > 0 && out.SetBytes(size, bytes) == size;
  gdFree(bytes);
  return encoded;
}
