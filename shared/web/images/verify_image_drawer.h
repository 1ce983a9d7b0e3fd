// CVerifyImageDrawer: the picture of a verification code that a web login shows: the
// characters in random greys and places over a grid of light random grey lines.
//
// Interface: Draw(count, characters, width, height, out) -> 0 with out := the PNG bytes,
// -1 when the image cannot be made or encoded (also for a size of 0 or less).
//
// The noise and the placement come from the system's non-secret random numbers: they
// only make the picture harder to read by machine, the code itself is chosen elsewhere.
// Stateless; one drawer can serve every request.
#ifndef SHARED_WEB_IMAGES_VERIFY_IMAGE_DRAWER_H
#define SHARED_WEB_IMAGES_VERIFY_IMAGE_DRAWER_H

#include <cstdint>

class CStr;

class CVerifyImageDrawer {
 public:
  int32_t Draw(int32_t count, const char* characters, int32_t width, int32_t height,
               CStr& out) const;
};

#endif  // SHARED_WEB_IMAGES_VERIFY_IMAGE_DRAWER_H
