// libFuzzer target: the image header readers that see attached and uploaded images:
// DetectImageType, GetImageSize for every type, and the header check that DecodeImage
// makes before it lets libgd decode anything.
//
// Input: the image bytes, copied into a block of exactly their length so that the
// sanitizer sees any read past the end.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - a detected type is one whose signature the data carries;
//   - GetImageSize answers 0, -1 or -3 for the four readable types, never a negative size,
//     and zero sizes with -3;
//   - with a pixel limit of 0, DecodeImage never decodes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "shared/web/images/image_codecs.h"
#include "shared/web/images/image_size.h"
#include "shared/web/images/image_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const int64_t length = static_cast<int64_t>(size);

  int32_t detected = -1;
  if (DetectImageType(length, bytes.get(), &detected) == 0) {
    Check(ImageHasSignature(detected, length, bytes.get()), "a detected type has its signature");
  }
  for (int32_t type = kImageTypeGif; type <= kImageTypeBitmap; ++type) {
    int32_t width = -7;
    int32_t height = -7;
    const int32_t result = GetImageSize(type, length, bytes.get(), &width, &height);
    Check(result == 0 || result == -1 || result == -3, "a size result of the list");
    if (result == 0) Check(width >= 0 && height >= 0, "sizes are not negative");
    if (result == -3) Check(width == 0 && height == 0, "a refused PNG header sizes 0 x 0");
    Check(DecodeImage(type, length, bytes.get(), 0) == nullptr, "no decode past the limit");
  }
  return 0;
}
