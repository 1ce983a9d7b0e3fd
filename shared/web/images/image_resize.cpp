// Shrinking an image file with libgd's resampling copy.
#include "shared/web/images/image_resize.h"

#include <gd.h>

#include <memory>

#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/platform/file_system.h"
#include "shared/web/images/image_codecs.h"
#include "shared/web/images/image_file_type.h"
#include "shared/web/images/image_type.h"

namespace {

bool IsResizableType(int32_t type) { return type >= kImageTypeGif && type <= kImageTypeBitmap; }

// The target size for a source of sourceWidth x sourceHeight; false when the image would
// not shrink or a side comes out as 0.
bool ComputeTargetSize(int64_t sourceWidth, int64_t sourceHeight, int32_t* width, int32_t* height) {
  if (*width <= 0) {
    if (*height >= sourceHeight) return false;
    *width = static_cast<int32_t>(*height * sourceWidth / sourceHeight);
  } else if (*height <= 0) {
    if (*width >= sourceWidth) return false;
    *height = static_cast<int32_t>(*width * sourceHeight / sourceWidth);
  } else {
    const double widthFactor = static_cast<double>(sourceWidth) / *width;
    const double heightFactor = static_cast<double>(sourceHeight) / *height;
    if (widthFactor <= 1 && heightFactor <= 1) return false;
    if (widthFactor > heightFactor) {
      *height = static_cast<int32_t>(sourceHeight / widthFactor);
    } else {
      *width = static_cast<int32_t>(sourceWidth / heightFactor);
    }
  }
  return *width > 0 && *height > 0;
}

// A palette image's transparent entry turns white, so that the resampled edge pixels
// blend towards white rather than towards whatever colour the entry held.
void WhitenTransparentEntry(gdImagePtr image) {
  const int transparent = gdImageGetTransparent(image);
  if (gdImageTrueColor(image) || transparent < 0 || transparent >= gdMaxColors) return;
  image->red[transparent] = 255;
  image->green[transparent] = 255;
  image->blue[transparent] = 255;
}

// The transparent white every thumbnail starts from.
constexpr int kClearWhite = gdTrueColorAlpha(255, 255, 255, gdAlphaTransparent);

GdImage MakeTransparentCanvas(int32_t width, int32_t height) {
  GdImage canvas(gdImageCreateTrueColor(width, height));
  if (canvas == nullptr) return nullptr;
  gdImageAlphaBlending(canvas.get(), 0);
  gdImageSaveAlpha(canvas.get(), 1);
  gdImageFilledRectangle(canvas.get(), 0, 0, width - 1, height - 1, kClearWhite);
  gdImageColorTransparent(canvas.get(), kClearWhite);
  return canvas;
}

// The resampling copy averages colours weighted by opacity, so where every source pixel
// was transparent it leaves transparent black; such pixels become the canvas's
// transparent white again, which formats without alpha (JPEG, bitmap) show as white.
void RestoreClearWhite(gdImagePtr image) {
  for (int y = 0; y < gdImageSY(image); ++y) {
    for (int x = 0; x < gdImageSX(image); ++x) {
      if (gdTrueColorGetAlpha(gdImageTrueColorPixel(image, x, y)) == gdAlphaTransparent) {
        gdImageTrueColorPixel(image, x, y) = kClearWhite;
      }
    }
  }
}

}  // namespace

int32_t ResizeImageFile(const char* source, const char* target, int32_t width, int32_t height) {
  if (source == nullptr || *source == 0 || target == nullptr || *target == 0 ||
      (width <= 0 && height <= 0)) {
    return -1;
  }
  const int32_t sourceType = ImageTypeFromFileName(source);
  const int32_t targetType = ImageTypeFromFileName(target);
  if (!IsResizableType(sourceType) || !IsResizableType(targetType)) return -2;
  if (!FsCanRead(source)) return -5;
  std::unique_ptr<CStr> bytes = ReadFileToStr(source, nullptr, nullptr, "rb");
  if (bytes == nullptr) return -1;
  GdImage image = DecodeImage(sourceType, bytes->GetLength(), bytes->GetData());
  bytes.reset();
  if (image == nullptr) return -1;
  if (!ComputeTargetSize(gdImageSX(image.get()), gdImageSY(image.get()), &width, &height)) {
    return -1;
  }
  WhitenTransparentEntry(image.get());
  GdImage resized = MakeTransparentCanvas(width, height);
  if (resized == nullptr) return -1;
  gdImageCopyResampled(resized.get(), image.get(), 0, 0, 0, 0, width, height,
                       gdImageSX(image.get()), gdImageSY(image.get()));
  image.reset();
  RestoreClearWhite(resized.get());
  CStr encoded;
  if (!EncodeImage(targetType, resized.get(), encoded)) return -1;
  if (WriteFileData(target, encoded.GetLength(), encoded.GetData(), "wb", 1, 0) !=
      encoded.GetLength()) {
    return -5;
  }
  return 0;
}
