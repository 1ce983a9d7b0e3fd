// Colour model conversions (see colour_models.h). The integer HSV conversions work in
// 1/256 steps of a turn and round where they divide; the HSL conversions work in doubles
// and truncate their results to bytes.
#include "shared/base/colours/colour_models.h"

#include <algorithm>
#include <cmath>

namespace {

// A channel of 0 .. 1 as a byte, truncated.
uint8_t TruncatedByte(double channel) {
  return static_cast<uint8_t>(static_cast<int32_t>(channel * 255));
}

// A unit value (NaN and values outside 0 .. 1 clamped).
double ClampUnit(float value) {
  if (!(value > 0)) return 0;
  return value < 1 ? value : 1;
}

// The channels (red, green, blue) in one of the six sectors of the hue circle: in each,
// one channel is at the top, one at the bottom, and one rises or falls between them.
template <class Level>
std::array<Level, 3> SectorChannels(int32_t sector, Level top, Level rising, Level falling,
                                    Level bottom) {
  switch (sector) {
    case 0: return {top, rising, bottom};
    case 1: return {falling, top, bottom};
    case 2: return {bottom, top, rising};
    case 3: return {bottom, falling, top};
    case 4: return {rising, bottom, top};
    default: return {top, bottom, falling};
  }
}

// The hue of channels in 0 .. 1 that are not all equal, in sixths of a turn divided by 6:
// from -1/6 (just short of red, towards blue) to 5/6.
double HueTurn(double red, double green, double blue, double maximum, double difference) {
  if (red == maximum) return (green - blue) / difference / 6;
  if (green == maximum) return ((blue - red) / difference + 2) / 6;
  return ((red - green) / difference + 4) / 6;
}

ByteTriple HsvBytesOf(const ByteTriple& rgb) {
  const int32_t red = rgb[0];
  const int32_t green = rgb[1];
  const int32_t blue = rgb[2];
  const int32_t maximum = std::max({red, green, blue});
  const int32_t minimum = std::min({red, green, blue});
  if (maximum == 0) return {0, 0, 0};
  const int32_t difference = maximum - minimum;
  const int32_t saturation = (maximum / 2 + difference * 255) / maximum;
  if (saturation == 0) return {0, 0, static_cast<uint8_t>(maximum)};
  int32_t base;
  int32_t offset;
  if (red == maximum) {
    base = 1536;
    offset = green - blue;
  } else if (green == maximum) {
    base = 512;
    offset = blue - red;
  } else {
    base = 1024;
    offset = red - green;
  }
  const int32_t hue = (difference * (base + 3) + offset * 256) / (6 * difference);
  return {static_cast<uint8_t>(hue), static_cast<uint8_t>(saturation),
          static_cast<uint8_t>(maximum)};
}

ByteTriple RgbBytesOf(const ByteTriple& hsv) {
  const int32_t hue = hsv[0];
  const int32_t saturation = hsv[1];
  const uint8_t value = hsv[2];
  if (saturation == 0) return {value, value, value};
  const int32_t sector = (6 * hue) >> 8;
  const int32_t fraction = (6 * hue) & 255;
  const auto p = static_cast<uint8_t>(((255 - saturation) * value + 127) / 255);
  const auto q = static_cast<uint8_t>(((65280 - fraction * saturation) * value + 32640) / 65280);
  const auto t =
      static_cast<uint8_t>(((65280 - (256 - fraction) * saturation) * value + 32640) / 65280);
  return SectorChannels<uint8_t>(sector, value, t, q, p);
}

}  // namespace

void RgbToHsvBytes(const ByteTriple* source, ByteTriple* target, int32_t count) {
  for (int32_t index = 0; index < count; index++) target[index] = HsvBytesOf(source[index]);
}

void HsvToRgbBytes(const ByteTriple* source, ByteTriple* target, int32_t count) {
  for (int32_t index = 0; index < count; index++) target[index] = RgbBytesOf(source[index]);
}

void RgbToHsl(uint32_t value, uint8_t* hue, uint8_t* saturation, uint8_t* lightness) {
  const ByteTriple channels = ColourChannels(value);
  const double red = channels[0] / 255.0;
  const double green = channels[1] / 255.0;
  const double blue = channels[2] / 255.0;
  const double maximum = std::max({red, green, blue});
  const double minimum = std::min({red, green, blue});
  const double light = (maximum + minimum) / 2;
  *hue = 0;
  *saturation = 0;
  *lightness = TruncatedByte(light);
  if (light == 0 || maximum == minimum) return;
  const double difference = maximum - minimum;
  const double saturationLevel =
      light < 0.5 ? difference / (maximum + minimum) : difference / (2 - maximum - minimum);
  *hue = TruncatedByte(HueTurn(red, green, blue, maximum, difference));
  *saturation = TruncatedByte(saturationLevel);
}

uint32_t HslToRgb(uint8_t hue, uint8_t saturation, uint8_t lightness) {
  const double hueTurn = hue / 255.0;
  const double saturationLevel = saturation / 255.0;
  const double light = lightness / 255.0;
  const double top = light <= 0.5 ? light * (1 + saturationLevel)
                                  : light + saturationLevel - light * saturationLevel;
  if (!(top > 0)) return ColourValue(lightness, lightness, lightness);
  const double bottom = 2 * light - top;
  const double spread = (top - bottom) / top;
  double sixths = hueTurn * 6;
  // Hue 255 is the full turn, red again (RgbToHsl gives it to reds just short of the
  // turn): taken as a seventh sector it would turn such a red grey.
  if (sixths >= 6) sixths -= 6;
  const int32_t sector = static_cast<int32_t>(sixths);
  const double rise = top * spread * (sixths - sector);
  const auto channels = SectorChannels(sector, top, bottom + rise, top - rise, bottom);
  return ColourValue(TruncatedByte(channels[0]), TruncatedByte(channels[1]),
                     TruncatedByte(channels[2]));
}

void RgbToHsvFloat(uint32_t rgb, float* hue, float* saturation, float* value) {
  const double red = (rgb >> 16 & 0xFF) / 255.0;
  const double green = (rgb >> 8 & 0xFF) / 255.0;
  const double blue = (rgb & 0xFF) / 255.0;
  const double maximum = std::max({red, green, blue});
  const double minimum = std::min({red, green, blue});
  const double difference = maximum - minimum;
  *value = static_cast<float>(maximum);
  *saturation = maximum > 0 ? static_cast<float>(difference / maximum) : 0.0f;
  if (difference == 0) {
    *hue = -1;
    return;
  }
  double hueTurn = HueTurn(red, green, blue, maximum, difference);
  if (hueTurn < 0) hueTurn += 1;
  *hue = static_cast<float>(hueTurn);
}

uint32_t HsvToRgbFloat(float hue, float saturation, float value) {
  double degrees = hue;
  if (!(degrees >= 0 && degrees < 360)) degrees = 0;
  const double level = ClampUnit(saturation);
  const double top = ClampUnit(value);
  const auto byte = [](double channel) {
    return static_cast<uint32_t>(std::lround(channel * 255));
  };
  if (level == 0) return byte(top) * 0x010101;
  const double sixths = degrees / 60;
  const int32_t sector = std::min(static_cast<int32_t>(sixths), 5);
  const double fraction = sixths - sector;
  const double p = top * (1 - level);
  const double q = top * (1 - level * fraction);
  const double t = top * (1 - level * (1 - fraction));
  const auto channels = SectorChannels(sector, top, t, q, p);
  return byte(channels[0]) << 16 | byte(channels[1]) << 8 | byte(channels[2]);
}

uint32_t BlendColours(uint32_t a, uint32_t b, float percent) {
  const ByteTriple from = ColourChannels(a);
  const ByteTriple to = ColourChannels(b);
  ByteTriple blend;
  for (size_t channel = 0; channel < 3; channel++) {
    double mixed =
        from[channel] + (to[channel] - from[channel]) * static_cast<double>(percent) / 100;
    if (!(mixed > 0)) mixed = 0;
    if (mixed > 255) mixed = 255;
    blend[channel] = static_cast<uint8_t>(mixed);
  }
  return ColourValue(blend[0], blend[1], blend[2]);
}

uint32_t GetContrastColour(uint32_t value) {
  const ByteTriple channels = ColourChannels(value);
  return 2 * channels[0] + 5 * channels[1] + channels[2] < 1025 ? kColourWhite : kColourBlack;
}
