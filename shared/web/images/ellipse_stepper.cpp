// A minimum-error integer ellipse stepper.
#include "shared/web/images/ellipse_stepper.h"

namespace {

using Wide = __int128;

struct Conic {
  Wide aa;  // a^2
  Wide bb;  // b^2
  Wide aabb;
  // |b^2 x^2 + a^2 y^2 - a^2 b^2|: how far (x, y) lies off the curve.
  Wide Error(int64_t x, int64_t y) const {
    const Wide value = bb * x * x + aa * y * y - aabb;
    return value < 0 ? -value : value;
  }
};

}  // namespace

void TraceEllipseQuadrant(int32_t a, int32_t b,
                          const std::function<void(int32_t x, int32_t y)>& visit) {
  if (a < 1 || b < 1) return;
  const Conic conic{Wide(a) * a, Wide(b) * b, Wide(a) * a * b * b};
  int64_t x = a;
  int64_t y = 0;
  visit(a, 0);
  while (x > 0 || y < b) {
    if (x == 0) {
      ++y;
    } else if (y == b) {
      --x;
    } else {
      const Wide inward = conic.Error(x - 1, y);
      const Wide upward = conic.Error(x, y + 1);
      const Wide diagonal = conic.Error(x - 1, y + 1);
      if (diagonal <= inward && diagonal <= upward) {
        --x;
        ++y;
      } else if (inward < upward) {
        --x;
      } else {
        ++y;
      }
    }
    visit(static_cast<int32_t>(x), static_cast<int32_t>(y));
  }
}
