// TraceEllipseQuadrant: the integer conic stepper the drawing surface draws its ellipses
// with (libgd's own ellipse calls are not used, so outline and fill share one shape).
//
// Interface: TraceEllipseQuadrant(a, b, visit) calls visit(x, y) for every pixel of the
// quarter of b^2 x^2 + a^2 y^2 = a^2 b^2 from (a, 0) to (0, b), both ends included. Each
// step moves one pixel down in x, up in y or both, to whichever of the three lies
// closest to the curve, so the pixels form an 8-connected line and the first pixel of
// each row is its outermost. Radii below 1 visit nothing.
//
// The error terms are computed in 128 bits: any 32-bit radii are safe.
#ifndef SHARED_WEB_IMAGES_ELLIPSE_STEPPER_H
#define SHARED_WEB_IMAGES_ELLIPSE_STEPPER_H

#include <cstdint>
#include <functional>

void TraceEllipseQuadrant(int32_t a, int32_t b,
                          const std::function<void(int32_t x, int32_t y)>& visit);

#endif  // SHARED_WEB_IMAGES_ELLIPSE_STEPPER_H
