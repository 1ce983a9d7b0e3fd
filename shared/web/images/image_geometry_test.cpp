// Points on a circle: clockwise from twelve o'clock, angles taken modulo whole turns,
// coordinates truncated (so 90 degrees lands a hair above the centre row).
#include "shared/web/images/image_geometry.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageGeometryTest, PointOnCircle) {
  struct Case {
    int32_t degrees;
    int32_t x;
    int32_t y;
  } cases[] = {
      {0, 100, 50},   {90, 150, 99},  {180, 100, 150}, {270, 50, 100}, {45, 135, 64},
      {-90, 50, 100}, {450, 150, 99}, {-720, 100, 50}, {359, 99, 50},
  };
  for (const Case& c : cases) {
    ImagePoint point;
    PointOnCircle(100, 100, 50, c.degrees, &point);
    EXPECT_EQ(c.x, point.x) << c.degrees;
    EXPECT_EQ(c.y, point.y) << c.degrees;
  }
}

}  // namespace
