// The verification-code picture, drawn on a CImage.
#include "shared/web/images/verify_image_drawer.h"

#include <algorithm>

#include "shared/base/colours/colour.h"
#include "shared/platform/os_random.h"
#include "shared/web/images/image.h"
#include "shared/web/images/image_type.h"

namespace {

// A number from 0 to bound - 1 (bound > 0).
int32_t RandomBelow(int32_t bound) { return static_cast<int32_t>(NonSecretRandom() % bound); }

// Only the low byte of level counts, so negative levels wrap round: NoiseGrey passes -48 to -17,
// which become 208 to 239 (0xD0 to 0xEF). The same byte goes into all three channels.
CColour Grey(int32_t level) {
  const uint32_t byte = static_cast<uint32_t>(level) & 0xFF;
  return CColour(byte | (byte << 8) | (byte << 16));
}

// A light grey from #d0d0d0 to #efefef.
CColour NoiseGrey() { return Grey(RandomBelow(32) - 48); }

}  // namespace

// Paints from back to front: white ground, frame, noise lines, then the characters, so that no
// line covers a character. characters must hold at least count bytes, as the loop doesn't stop at
// a terminator.
int32_t CVerifyImageDrawer::Draw(int32_t count, const char* characters, int32_t width,
                                 int32_t height, CStr& out) const {
  CImage image;
  if (image.Create(width, height) != 0) return -1;
  image.SetPen(CColour(0xFFFFFF), 0);
  image.FillRect(0, 0, width, height);
  image.SetPen(CColour(0xD0D0D0), 0);
  image.Rectangle(0, 0, width - 1, height - 1);

  const int32_t columns = RandomBelow(10) + 20;
  for (int32_t k = 0; k < columns; ++k) {
    image.SetPen(NoiseGrey(), 0);
    // Multiplying before dividing spreads the rounding: width 120 with 20 columns gives 0, 5, 11
    // and so on up to 113. As k stays below columns, no column line falls on the right edge of the
    // frame.
    const int32_t x = k * (width - 1) / columns;
    image.MoveTo(x, 0);
    image.LineTo(x, height - 1);
  }
  const int32_t rows = RandomBelow(2) + 5;
  for (int32_t k = 0; k < rows; ++k) {
    image.SetPen(NoiseGrey(), 0);
    const int32_t y = k * (height - 1) / rows;
    image.MoveTo(0, y);
    image.LineTo(width - 1, y);
  }

  // A picture lower than the 13-pixel font still gets its characters, at the top.
  const int32_t verticalRoom = std::max(height - 14, 1);
  for (int32_t i = 0; i < count && characters != nullptr; ++i) {
    image.SetPen(Grey(RandomBelow(192)), 0);
    // Each character gets an equal share of width - 20 plus a shift of 8 to 21. With 6 characters
    // on 120 pixels the step is 16.7, so the first starts at 8 to 21 and the last at 91 to 104.
    const int32_t x = static_cast<int32_t>(RandomBelow(14) +
                                           static_cast<double>(i) * (width - 20) / count + 15 - 7);
    const int32_t y = RandomBelow(verticalRoom) + 2;
    const char character[2] = {characters[i], 0};
    image.TextOut(x, y, character);
  }
  return image.Encode(kImageTypePng, out) == 0 ? 0 : -1;
}
