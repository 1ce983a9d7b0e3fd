// ResizeImageFile: shrinks an image file into another file, keeping its proportions.
//
// Interface: ResizeImageFile(source, target, width, height) ->
//    0  the target was written;
//   -1  a path is missing or empty, neither width nor height is positive, the source
//       cannot be decoded (or claims more than kImageDecodeMaxPixels pixels), no
//       shrinking is needed, the size comes out as 0, or the encoder fails;
//   -2  the type of either file, taken from its name (image_file_type.h), is not GIF,
//       PNG, JPEG or bitmap;
//   -5  the source cannot be opened or the target cannot be written.
//
// The size never grows. A width or height of 0 or less follows from the other side's
// ratio (-1 when the given side is not below the source's); with both, the image fits
// the box. Transparent parts of the source become transparent white; JPEG targets are
// written at quality 50. The target appears complete or not at all (it is written under
// a temporary name and renamed).
//
// Security: only this function decodes pixels, and only for the command line's image
// resizing; the pixel-count limit is checked on the header before anything is decoded.
#ifndef SHARED_WEB_IMAGES_IMAGE_RESIZE_H
#define SHARED_WEB_IMAGES_IMAGE_RESIZE_H

#include <cstdint>

int32_t ResizeImageFile(const char* source, const char* target, int32_t width, int32_t height);

#endif  // SHARED_WEB_IMAGES_IMAGE_RESIZE_H
