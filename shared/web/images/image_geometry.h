// Points of the drawing surface and the angle convention of its pies.
//
// Interface:
//   ImagePoint                                  x, y in pixels (top-left origin, y down);
//   PointOnCircle(cx, cy, radius, degrees, out) the point at that angle on the circle:
//       0 degrees straight up, angles growing clockwise (the convention of CImage::Pie);
//       any angle counts modulo whole turns; coordinates truncated towards zero.
#ifndef SHARED_WEB_IMAGES_IMAGE_GEOMETRY_H
#define SHARED_WEB_IMAGES_IMAGE_GEOMETRY_H

#include <cstdint>

struct ImagePoint {
  int32_t x = 0;
  int32_t y = 0;
};

void PointOnCircle(int32_t cx, int32_t cy, int32_t radius, int32_t degrees, ImagePoint* out);

#endif  // SHARED_WEB_IMAGES_IMAGE_GEOMETRY_H
