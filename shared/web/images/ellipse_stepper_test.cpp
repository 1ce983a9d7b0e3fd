// The ellipse stepper: an unbroken chain of pixels from (a, 0) to (0, b), each within a
// pixel of the true curve.
#include "shared/web/images/ellipse_stepper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<int32_t, int32_t>> Trace(int32_t a, int32_t b) {
  std::vector<std::pair<int32_t, int32_t>> points;
  TraceEllipseQuadrant(a, b, [&](int32_t x, int32_t y) { points.emplace_back(x, y); });
  return points;
}

// Whether the curve passes through the 3 x 3 pixel square around (x, y): some point
// (a cos t, b sin t) of the quarter lies within one pixel in both directions.
bool NearCurve(int32_t a, int32_t b, int32_t x, int32_t y) {
  const int samples = 20 * (a + b);
  for (int step = 0; step <= samples; ++step) {
    const double t = 1.5707963267948966 * step / samples;
    if (std::fabs(a * std::cos(t) - x) <= 1 && std::fabs(b * std::sin(t) - y) <= 1) return true;
  }
  return false;
}

TEST(EllipseStepperTest, UnbrokenChainOnTheCurve) {
  const std::pair<int32_t, int32_t> radii[] = {{1, 1},  {5, 3},  {3, 5},   {80, 50},
                                               {1, 40}, {40, 1}, {200, 7}, {1000, 999}};
  for (const auto& [a, b] : radii) {
    SCOPED_TRACE(std::to_string(a) + " x " + std::to_string(b));
    const auto points = Trace(a, b);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(std::make_pair(a, 0), points.front());
    EXPECT_EQ(std::make_pair(0, b), points.back());
    for (size_t index = 0; index < points.size(); ++index) {
      const auto [x, y] = points[index];
      if (index > 0) {
        const int32_t dx = points[index - 1].first - x;
        const int32_t dy = y - points[index - 1].second;
        EXPECT_TRUE((dx == 0 || dx == 1) && (dy == 0 || dy == 1) && dx + dy > 0)
            << "step to " << x << "," << y;
      }
      EXPECT_TRUE(NearCurve(a, b, x, y)) << "pixel " << x << "," << y << " off the curve";
    }
  }
}

TEST(EllipseStepperTest, NoRadiusNoPixels) {
  EXPECT_TRUE(Trace(0, 5).empty());
  EXPECT_TRUE(Trace(5, 0).empty());
  EXPECT_TRUE(Trace(-3, -3).empty());
}

}  // namespace
