// Colour models: conversions between RGB and the HSV and HSL models, blends and the
// contrasting text colour, on packed 32-bit colour values and on byte triples.
//
// Interface:
//   ByteTriple: three bytes, (red, green, blue) or (hue, saturation, value/lightness).
//   RgbToHsvBytes / HsvToRgbBytes (source, target, count): integer conversions of arrays.
//   RgbToHsl (value, &hue, &saturation, &lightness) / HslToRgb (hue, saturation,
//     lightness) -> value: floating-point conversions with byte inputs and outputs.
//   RgbToHsvFloat (rgb, &hue, &saturation, &value) / HsvToRgbFloat (hue, saturation,
//     value) -> rgb: the floating-point HSV model.
//   BlendColours (a, b, percent) -> value; GetContrastColour (value) -> white or black.
//   SwapRedBlue (value): between the two orders below.
//
// Two orders of packed colours meet here. A "value" is the order CColour keeps: red in
// the lowest byte, then green, then blue (the Windows COLORREF layout). An "rgb" is the
// order of texts and the name table, 0xRRGGBB. Only RgbToHsvFloat and HsvToRgbFloat take
// the rgb order.
//
// Byte models measure the hue as a full turn of 256 steps in HSV (0 red, 85 green, 171
// blue) and of 255 steps in HSL (where a negative hue wraps round through the byte);
// saturation, value and lightness run from 0 to 255.
#ifndef SHARED_BASE_COLOURS_COLOUR_MODELS_H
#define SHARED_BASE_COLOURS_COLOUR_MODELS_H

#include <array>
#include <cstdint>

using ByteTriple = std::array<uint8_t, 3>;

inline constexpr uint32_t kColourWhite = 0xFFFFFF;
inline constexpr uint32_t kColourBlack = 0;

constexpr uint32_t ColourValue(uint32_t red, uint32_t green, uint32_t blue) {
  return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16;
}
constexpr ByteTriple ColourChannels(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16)};
}
// Swaps the lowest and the third byte; the top byte stays.
constexpr uint32_t SwapRedBlue(uint32_t value) {
  return (value & 0xFF00FF00u) | (value & 0xFF) << 16 | (value >> 16 & 0xFF);
}

void RgbToHsvBytes(const ByteTriple* source, ByteTriple* target, int32_t count);
void HsvToRgbBytes(const ByteTriple* source, ByteTriple* target, int32_t count);

void RgbToHsl(uint32_t value, uint8_t* hue, uint8_t* saturation, uint8_t* lightness);
uint32_t HslToRgb(uint8_t hue, uint8_t saturation, uint8_t lightness);

// Hue as a fraction of a full turn in [0, 1), or -1 for a grey (saturation 0);
// saturation and value in [0, 1].
void RgbToHsvFloat(uint32_t rgb, float* hue, float* saturation, float* value);
// Hue in degrees [0, 360) (anything outside, NaN included, counts as 0), saturation and
// value in [0, 1] (clamped); channels rounded to the nearest byte.
uint32_t HsvToRgbFloat(float hue, float saturation, float value);

// Per channel a + (b - a) x percent / 100, truncated, kept within 0 .. 255 (a percent
// outside 0 .. 100 extrapolates and must not spill into the next channel).
uint32_t BlendColours(uint32_t a, uint32_t b, float percent);
// White when 2 R + 5 G + B < 1025 (a dark background), else black.
uint32_t GetContrastColour(uint32_t value);

#endif  // SHARED_BASE_COLOURS_COLOUR_MODELS_H
