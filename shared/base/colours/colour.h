// CColour: an RGB colour with a set flag, as the statistics graphs, the image functions
// and the calendar keep it: read from and written as text, compared, brightened,
// darkened, greyed and blended, with a contrasting text colour.
//
// Interface:
//   SetFromText(text), AppendHex(out): the text forms "#RRGGBB" (and decimal 0xRRGGBB);
//   CopyFrom, Equals / NotEquals; ToHsv, ToHsl -> byte triples (colour_models.h);
//   AdjustBrightness(delta), ScaleBrightness(percent) -> the new value with its lowest
//     byte replaced by 1 when the colour changed, 0 when it did not (a changed flag);
//   AddLightness(delta), ScaleLightness(percent) -> 1 when the colour changed, else 0;
//   ToGrey -> the new value; GetContrast; BlendWith(other, percent), Blended.
//   ColourEqualsValue(value, colour).
//
// Fields (public): set (0 = no colour) and value (red in the lowest byte, then green,
// then blue; the top byte is 0 for every colour read from a text).
#ifndef SHARED_BASE_COLOURS_COLOUR_H
#define SHARED_BASE_COLOURS_COLOUR_H

#include <cstdint>

#include "shared/base/colours/colour_models.h"

class CStr;

class CColour {
 public:
  CColour() = default;
  // A set colour of this value.
  explicit CColour(uint32_t value) : set(1), value(value) {}
  virtual ~CColour() = default;
  CColour(const CColour&) = default;
  CColour& operator=(const CColour&) = default;

  // Null or empty: unset (value 0). "#..." (any number of leading '#'): up to 8
  // hexadecimal digits as 0xRRGGBB (none give black), set. Any other text shorter than 5
  // bytes leaves the colour as it was; a longer one is read as a decimal 0xRRGGBB, set.
  void SetFromText(const char* text);
  // "#" and 0xRRGGBB in upper-case hexadecimal without leading zeros: red "#FF0000",
  // blue "#FF", black "#". SetFromText reads it back to the same colour.
  void AppendHex(CStr& out) const;
  void CopyFrom(const CColour& other);
  bool Equals(const CColour& other) const { return set == other.set && value == other.value; }
  bool NotEquals(const CColour& other) const { return !Equals(other); }

  ByteTriple ToHsv() const;
  ByteTriple ToHsl() const;
  // The HSV value channel plus delta, clamped to 0 .. 255.
  uint32_t AdjustBrightness(int32_t delta);
  // The HSV value channel times (100 + percent) / 100, capped at 255; a percent below
  // -100 counts as -100.
  uint32_t ScaleBrightness(int32_t percent);
  int32_t AddLightness(int32_t delta);
  int32_t ScaleLightness(int32_t percent);
  // A set colour becomes the grey of its luma; an unset one stays and answers 0.
  uint32_t ToGrey();
  // White or black, whichever reads better on this colour (set).
  CColour GetContrast() const;
  // The blend towards other (BlendColours); the flag stays.
  void BlendWith(const CColour& other, float percent);
  CColour Blended(const CColour& other, float percent) const;

  int32_t set = 0;
  uint32_t value = 0;

 private:
  uint32_t ChangeValueChannel(int64_t newValue);
  int32_t ChangeLightness(int64_t newLightness);
};

bool ColourEqualsValue(uint32_t value, const CColour& colour);

#endif  // SHARED_BASE_COLOURS_COLOUR_H
