// CColour (see colour.h). Texts hold 0xRRGGBB, the value the other byte order, so every
// text conversion swaps red and blue.
#include "shared/base/colours/colour.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

namespace {

constexpr uint32_t kChannelsMask = 0xFFFFFF;
// Shorter texts that are not "#..." are no colour at all and change nothing.
constexpr size_t kShortestDecimalText = 5;

uint8_t ClampByte(int64_t level) {
  return static_cast<uint8_t>(std::clamp<int64_t>(level, 0, 255));
}

// level x (100 + percent) / 100 with percent not below -100.
int64_t Scaled(int64_t level, int32_t percent) {
  return level * (100 + std::max<int64_t>(percent, -100)) / 100;
}

}  // namespace

void CColour::SetFromText(const char* text) {
  if (text == nullptr || *text == 0) {
    set = 0;
    value = 0;
    return;
  }
  uint32_t rgb;
  if (*text == '#') {
    while (*text == '#') text++;
    rgb = ParseHex32(text);
  } else if (strnlen(text, kShortestDecimalText) < kShortestDecimalText) {
    return;
  } else {
    // atoi's reading: the long wraps to 32 bits as atoi's int does.
    rgb = static_cast<uint32_t>(std::strtol(text, nullptr, 10));
  }
  set = 1;
  value = SwapRedBlue(rgb) & kChannelsMask;
}

void CColour::AppendHex(CStr& out) const {
  out.AppendChar('#');
  out.AppendHex(SwapRedBlue(value));
}

void CColour::CopyFrom(const CColour& other) {
  set = other.set;
  value = other.value;
}

ByteTriple CColour::ToHsv() const {
  const ByteTriple channels = ColourChannels(value);
  ByteTriple hsv;
  RgbToHsvBytes(&channels, &hsv, 1);
  return hsv;
}

ByteTriple CColour::ToHsl() const {
  ByteTriple hsl;
  RgbToHsl(value, &hsl[0], &hsl[1], &hsl[2]);
  return hsl;
}

uint32_t CColour::ChangeValueChannel(int64_t newValue) {
  ByteTriple hsv = ToHsv();
  hsv[2] = ClampByte(newValue);
  ByteTriple channels;
  HsvToRgbBytes(&hsv, &channels, 1);
  const uint32_t old = value;
  value = ColourValue(channels[0], channels[1], channels[2]);
  return (value & ~uint32_t{0xFF}) | (value != old ? 1 : 0);
}

uint32_t CColour::AdjustBrightness(int32_t delta) {
  return ChangeValueChannel(int64_t{ToHsv()[2]} + delta);
}

uint32_t CColour::ScaleBrightness(int32_t percent) {
  return ChangeValueChannel(Scaled(ToHsv()[2], percent));
}

int32_t CColour::ChangeLightness(int64_t newLightness) {
  const ByteTriple hsl = ToHsl();
  const uint32_t old = value;
  value = HslToRgb(hsl[0], hsl[1], ClampByte(newLightness));
  return value != old ? 1 : 0;
}

int32_t CColour::AddLightness(int32_t delta) {
  return ChangeLightness(int64_t{ToHsl()[2]} + delta);
}

int32_t CColour::ScaleLightness(int32_t percent) {
  return ChangeLightness(Scaled(ToHsl()[2], percent));
}

uint32_t CColour::ToGrey() {
  if (set == 0) return 0;
  const ByteTriple channels = ColourChannels(value);
  // Each product truncated on its own, as 0.299 R + 0.587 G + 0.114 B would be.
  const uint32_t luma =
      (channels[0] * 299 / 1000 + channels[1] * 587 / 1000 + channels[2] * 114 / 1000) & 0xFF;
  value = luma * 0x010101;
  return value;
}

CColour CColour::GetContrast() const { return CColour(GetContrastColour(value)); }

void CColour::BlendWith(const CColour& other, float percent) {
  value = BlendColours(value, other.value, percent);
}

CColour CColour::Blended(const CColour& other, float percent) const {
  return CColour(BlendColours(value, other.value, percent));
}

bool ColourEqualsValue(uint32_t value, const CColour& colour) { return colour.value == value; }
