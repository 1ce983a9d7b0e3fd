// GdImage: an owned libgd image, declared without the library's header so that the
// interfaces holding one stay narrow.
//
// Interface: GdImage (a std::unique_ptr that destroys the image with gdImageDestroy).
#ifndef SHARED_WEB_IMAGES_GD_IMAGE_OWNER_H
#define SHARED_WEB_IMAGES_GD_IMAGE_OWNER_H

#include <memory>

struct gdImageStruct;

struct GdImageFree {
  void operator()(gdImageStruct* image) const;
};
using GdImage = std::unique_ptr<gdImageStruct, GdImageFree>;

#endif  // SHARED_WEB_IMAGES_GD_IMAGE_OWNER_H
