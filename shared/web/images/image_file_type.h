// ImageTypeFromFileName: the image type a file name's extension names.
//
// Interface: ImageTypeFromFileName(path) -> the code of image_type.h: 2 for an extension
// that holds "jpg" or "jpe", else 0 for "gif", 3 for "bmp", 1 for "png" (each found
// anywhere in the extension, ignoring case, tested in that order); 5 for anything else,
// a name without extension and null. TIFF (4) never results: no image function writes it.
#ifndef SHARED_WEB_IMAGES_IMAGE_FILE_TYPE_H
#define SHARED_WEB_IMAGES_IMAGE_FILE_TYPE_H

#include <cstdint>

int32_t ImageTypeFromFileName(const char* path);

#endif  // SHARED_WEB_IMAGES_IMAGE_FILE_TYPE_H
