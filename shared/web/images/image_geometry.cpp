// Points on a circle in the clockwise-from-twelve convention of pies.
#include "shared/web/images/image_geometry.h"

#include <cmath>

void PointOnCircle(int32_t cx, int32_t cy, int32_t radius, int32_t degrees, ImagePoint* out) {
  int32_t angle = degrees % 360;
  if (angle < 0) angle += 360;
  const double radians = angle * 3.1415926535 * (1.0 / 180);
  out->x = static_cast<int32_t>(cx + radius * std::sin(radians));
  out->y = static_cast<int32_t>(cy - radius * std::cos(radians));
}
