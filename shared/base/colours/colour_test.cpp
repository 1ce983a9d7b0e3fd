// Tests of CColour and the colour models: the text forms, brightness, lightness, grey,
// contrast and blends on a table of cases, and the colour-model conversions over 100,000
// random colours against Python: a transcription of the integer and floating-point
// formulas (exact agreement) and the colorsys module (within a step of the byte scale).
#include "shared/base/colours/colour.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "shared/base/colours/colour_models.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The interpreter that sees Debian's python3-* packages.
constexpr char kColourPython[] = "/usr/bin/python3";

// Returns a std::string rather than a pointer, since the CStr that AppendHex fills is a local and
// ends with the call.
std::string HexOf(const CColour& colour) {
  CStr text;
  colour.AppendHex(text);
  return text.GetTextOrEmpty();
}

// Starts from a default CColour, which is unset, so a text that gives no colour comes back with
// set 0 and not as black.
CColour FromText(const char* text) {
  CColour colour;
  colour.SetFromText(text);
  return colour;
}

// Each row is checked in both directions: SetFromText fills a colour, AppendHex writes it out, and
// the written text is read again. The texts hold red in the high digits while value holds it in
// the lowest byte, so both directions swap red and blue. Leading zeros are not written: "#0000FF"
// comes back as "#FF", and black as a bare "#".
TEST(ColourTest, TextFormsReadAndWriteBack) {
  const struct {
    const char* text;
    // 1 when the text gives a colour, malformed digits after '#' included ("#zz" is black); 0 for
    // null and the empty text.
    int32_t set;
    // For "#12345678" the eight digits read as 0x12345678, the top byte 0x12 is dropped, and
    // 0x345678 with red and blue swapped is 0x785634.
    uint32_t value;   // red in the lowest byte
    const char* hex;  // AppendHex of the result
  } cases[] = {
      {"#FF0000", 1, 0x0000FF, "#FF0000"},
      {"#0000FF", 1, 0xFF0000, "#FF"},
      {"#FF", 1, 0xFF0000, "#FF"},
      {"##12ab3C", 1, 0x3CAB12, "#12AB3C"},
      {"#", 1, 0, "#"},
      {"#zz", 1, 0, "#"},
      {"#12345678", 1, 0x785634, "#345678"},  // 8 digits at most, the channels kept
      {"#123456789abc", 1, 0x785634, "#345678"},
      {"16711680", 1, 0x0000FF, "#FF0000"},  // decimal 0xFF0000
      {"00255", 1, 0xFF0000, "#FF"},
      {nullptr, 0, 0, "#"},
      {"", 0, 0, "#"},
  };
  for (const auto& row : cases) {
    const char* label = row.text != nullptr ? row.text : "(null)";
    // Begins with a colour that no row expects, so the null and empty rows prove that SetFromText
    // clears both value and flag, unlike the short texts further down, which leave the colour as
    // it was.
    CColour colour(0x123456);
    colour.SetFromText(row.text);
    EXPECT_EQ(colour.set, row.set) << label;
    EXPECT_EQ(colour.value, row.value) << label;
    EXPECT_EQ(HexOf(colour), row.hex) << label;
    // An unset colour writes "#", and "#" reads back as set black. The flag is therefore lost on
    // the way through text, and the rows with set 0 are compared with CColour(0) instead of with
    // the colour itself.
    EXPECT_TRUE(FromText(row.hex).Equals(row.set ? colour : CColour(0))) << label;
  }
  // A short text that is not "#..." is no colour: the old one stays.
  for (const char* text : {"1234", "red", "x"}) {
    CColour colour(0x123456);
    colour.SetFromText(text);
    EXPECT_TRUE(colour.Equals(CColour(0x123456))) << text;
  }
  // CopyFrom has to carry the flag as well as the value: the copy equals a set blue and differs
  // from a default colour.
  CColour copy;
  copy.CopyFrom(FromText("#FF"));
  EXPECT_TRUE(copy.Equals(FromText("#0000FF")));
  EXPECT_TRUE(copy.NotEquals(CColour()));
  EXPECT_TRUE(CColour().NotEquals(CColour(0)));  // unset black is not set black
  // The plain number is in the value order, so 0xFF0000 is blue here, the same colour as "#FF".
  EXPECT_TRUE(ColourEqualsValue(0xFF0000, copy));
}

// The hues follow from the formula that hsv_bytes transcribes below. Green has base 512 and no
// offset, so (512 + 3) / 6 = 85.8 is cut to 85; blue gives 1027 / 6 = 171.2, so 171; red gives
// 1539 / 6 = 256.5, and 256 wraps to 0 in the byte. Black and grey have saturation 0 and get hue
// 0.
TEST(ColourTest, IntegerHsvOfThePrimaries) {
  const ByteTriple rgb[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}, {90, 90, 90}};
  const ByteTriple expected[] = {
      {0, 255, 255}, {85, 255, 255}, {171, 255, 255}, {0, 0, 0}, {0, 0, 90}};
  ByteTriple hsv[5];
  RgbToHsvBytes(rgb, hsv, 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(hsv[i], expected[i]) << i;
  // Hue 85 is a little short of a third of the turn, 171 a little past two thirds.
  const ByteTriple back[] = {{255, 0, 0}, {2, 255, 0}, {2, 0, 255}, {0, 0, 0}, {90, 90, 90}};
  ByteTriple rgbAgain[5];
  // The way back is not exact. Hue 85 x 6 = 510 lies in sector 1 with fraction 254 of 256, so red
  // is still fading out: ((65280 - 254 x 255) x 255 + 32640) / 65280 = 2.
  HsvToRgbBytes(hsv, rgbAgain, 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(rgbAgain[i], back[i]) << i;
  EXPECT_EQ(CColour(ColourValue(0, 255, 0)).ToHsv(), (ByteTriple{85, 255, 255}));
}

// AdjustBrightness and ScaleBrightness return the new colour with its red byte replaced by a
// changed flag, so the result is not itself a colour to draw with; the new colour is in value.
// AddLightness and ScaleLightness return just the flag.
TEST(ColourTest, BrightnessAndLightnessAnswerWhetherTheColourChanged) {
  CColour white(kColourWhite);
  EXPECT_EQ(white.AdjustBrightness(40), 0xFFFF00u);  // nothing changes: lowest byte 0
  EXPECT_EQ(white.value, kColourWhite);
  CColour black(kColourBlack);
  EXPECT_EQ(black.AdjustBrightness(10), ColourValue(1, 10, 10));  // (10, 10, 10), flag 1
  EXPECT_EQ(black.value, ColourValue(10, 10, 10));
  // All channels stop at 0 rather than wrapping, which leaves the flag as the sole non-zero part
  // of the result.
  EXPECT_EQ(black.AdjustBrightness(-1000), 1u);
  EXPECT_EQ(black.value, kColourBlack);

  CColour red(ColourValue(200, 0, 0));
  // The mask keeps the flag and drops the green and blue bytes. The percentage is relative to the
  // present channel: 200 + 25% = 250.
  EXPECT_EQ(red.ScaleBrightness(25) & 0xFF, 1u);
  EXPECT_EQ(red.value, ColourValue(250, 0, 0));
  red.ScaleBrightness(1000);
  EXPECT_EQ(red.value, ColourValue(255, 0, 0));  // capped
  red.ScaleBrightness(-500);                     // counts as -100
  EXPECT_EQ(red.value, kColourBlack);

  CColour grey(ColourValue(100, 100, 100));
  // The amount is in steps of the lightness byte, 100 + 50 = 150, while ScaleLightness takes a
  // percentage of the current lightness, so -50 halves 150 to 75.
  EXPECT_EQ(grey.AddLightness(50), 1);
  EXPECT_EQ(grey.value, ColourValue(150, 150, 150));
  EXPECT_EQ(grey.ScaleLightness(-50), 1);
  EXPECT_EQ(grey.value, ColourValue(75, 75, 75));
  CColour unset;
  EXPECT_EQ(unset.AddLightness(0), 0);
  EXPECT_EQ(unset.set, 0);  // the flag is never touched

  // A red a little towards blue has the HSL hue byte 255, the full turn: lightening it
  // keeps it red instead of turning it grey.
  CColour nearlyRed(ColourValue(255, 0, 6));
  // The hue is (0 - 6) / 255 / 6 of a turn, which times 255 is -1 and wraps to 255 in the byte. On
  // the way back 255 / 255 x 6 is 6, one past the last sector, and has to be folded to sector 0.
  EXPECT_EQ(nearlyRed.ToHsl()[0], 255);
  EXPECT_EQ(nearlyRed.AddLightness(-20), 1);
  const ByteTriple channels = ColourChannels(nearlyRed.value);
  // Bounds instead of exact bytes: lightness 127 - 20 = 107 at full saturation gives a red of
  // about 2 x 107 = 214, with green and blue near 0.
  EXPECT_GT(channels[0], 200);
  EXPECT_LT(channels[1], 10);
  EXPECT_LT(channels[2], 20);
}

TEST(ColourTest, GreyContrastAndBlends) {
  CColour colour(ColourValue(200, 100, 50));
  // trunc(59.8) + trunc(58.7) + trunc(5.7) = 59 + 58 + 5
  EXPECT_EQ(colour.ToGrey(), ColourValue(122, 122, 122));
  EXPECT_EQ(colour.value, ColourValue(122, 122, 122));
  CColour unset;
  // Gives the unset colour a value, so the checks can tell that ToGrey returns 0 and leaves value
  // alone when set is 0, and does not merely convert black.
  unset.value = 0x123456;
  EXPECT_EQ(unset.ToGrey(), 0u);
  EXPECT_EQ(unset.value, 0x123456u);

  EXPECT_EQ(GetContrastColour(kColourBlack), kColourWhite);
  EXPECT_EQ(GetContrastColour(kColourWhite), kColourBlack);
  EXPECT_EQ(GetContrastColour(ColourValue(255, 0, 0)), kColourWhite);  // 510 < 1025
  EXPECT_EQ(GetContrastColour(ColourValue(0, 205, 0)), kColourBlack);  // 1025
  EXPECT_EQ(GetContrastColour(ColourValue(0, 204, 4)), kColourWhite);  // 1024
  const CColour contrast = CColour(kColourWhite).GetContrast();
  EXPECT_EQ(contrast.set, 1);
  EXPECT_EQ(contrast.value, kColourBlack);

  const CColour black(kColourBlack);
  const CColour white(kColourWhite);
  // Half of 255 is 127.5, and the fraction is cut off, not rounded.
  EXPECT_EQ(black.Blended(white, 50).value, ColourValue(127, 127, 127));
  EXPECT_EQ(white.Blended(black, 10).value, ColourValue(229, 229, 229));  // 255 - 25.5
  EXPECT_EQ(BlendColours(ColourValue(10, 20, 30), ColourValue(20, 40, 60), 100),
            ColourValue(20, 40, 60));
  // Outside 0 .. 100 the channels stay bytes instead of spilling into their neighbours.
  EXPECT_EQ(BlendColours(ColourValue(0, 128, 255), ColourValue(255, 128, 0), 150),
            ColourValue(255, 128, 0));
  // The mirror of the case above: red 0 - 127.5 stops at 0, blue 255 + 127.5 stops at 255, and
  // green stays 128 because both colours share it.
  EXPECT_EQ(BlendColours(ColourValue(0, 128, 255), ColourValue(255, 128, 0), -50),
            ColourValue(0, 128, 255));
  CColour blend(ColourValue(0, 0, 200));
  blend.set = 0;
  // BlendWith changes value in place even on an unset colour and leaves the flag at 0: blue
  // becomes 200 + 55 / 2 = 227.5, cut to 227.
  blend.BlendWith(white, 50);
  EXPECT_EQ(blend.value, ColourValue(127, 127, 227));
  EXPECT_EQ(blend.set, 0);
}

// The two functions use different units for hue: RgbToHsvFloat gives a fraction of a turn,
// HsvToRgbFloat takes degrees. A hue passed from one to the other must be multiplied by 360 first.
TEST(ColourTest, FloatingPointHsvEdges) {
  float hue;
  float saturation;
  float value;
  RgbToHsvFloat(0x808080, &hue, &saturation, &value);
  EXPECT_EQ(hue, -1.0f);
  EXPECT_EQ(saturation, 0.0f);
  EXPECT_FLOAT_EQ(value, 128 / 255.0f);
  // Black has a maximum of 0, so saturation cannot be computed as difference / maximum and is
  // defined as 0.
  RgbToHsvFloat(0, &hue, &saturation, &value);
  EXPECT_EQ(hue, -1.0f);
  EXPECT_EQ(saturation, 0.0f);
  // Red and blue tie for the maximum and red is tested first, so the hue is (0 - 1) / 6 = -1/6,
  // and a full turn is added to reach 5/6.
  RgbToHsvFloat(0xFF00FF, &hue, &saturation, &value);
  EXPECT_FLOAT_EQ(hue, 5.0f / 6);

  EXPECT_EQ(HsvToRgbFloat(0, 1, 1), 0xFF0000u);
  EXPECT_EQ(HsvToRgbFloat(120, 1, 1), 0x00FF00u);
  // 0.5 x 255 = 127.5 rounds up to 128 (0x80), unlike the truncating HSL conversion and blends.
  EXPECT_EQ(HsvToRgbFloat(240, 1, 0.5f), 0x000080u);
  EXPECT_EQ(HsvToRgbFloat(360, 1, 1), 0xFF0000u);  // a full turn and more count as 0
  EXPECT_EQ(HsvToRgbFloat(-30, 1, 1), 0xFF0000u);
  EXPECT_EQ(HsvToRgbFloat(77, 0, 0.5f), 0x808080u);
  EXPECT_EQ(HsvToRgbFloat(60, 2, 7), 0xFFFF00u);  // clamped to 1
}

// What the Python side checks; it prints "ok <lines>" or the first disagreements.
constexpr char kConversionChecks[] = R"py(
import colorsys, math, sys

def hsv_bytes(r, g, b):
    mx, mn = max(r, g, b), min(r, g, b)
    if mx == 0:
        return (0, 0, 0)
    s = (mx // 2 + (mx - mn) * 255) // mx
    if s == 0:
        return (0, 0, mx)
    d = mx - mn
    if r == mx:
        base, h = 1536, g - b
    elif g == mx:
        base, h = 512, b - r
    else:
        base, h = 1024, r - g
    return (int((d * (base + 3) + h * 256) / (6 * d)) & 255, s, mx)

def rgb_bytes(h, s, v):
    if s == 0:
        return (v, v, v)
    sector, f = (6 * h) >> 8, (6 * h) & 255
    p = ((255 - s) * v + 127) // 255
    q = ((65280 - f * s) * v + 32640) // 65280
    t = ((65280 - (256 - f) * s) * v + 32640) // 65280
    return [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][sector]

def hue_sixths(r, g, b, mx, d):
    if r == mx:
        return (g - b) / d
    if g == mx:
        return (b - r) / d + 2
    return (r - g) / d + 4

def trunc_byte(x):
    return int(x * 255) & 255

def hsl_bytes(r, g, b):
    r, g, b = r / 255.0, g / 255.0, b / 255.0
    mx, mn = max(r, g, b), min(r, g, b)
    l = (mx + mn) / 2
    if l == 0 or mx == mn:
        return (0, 0, trunc_byte(l))
    d = mx - mn
    s = d / (mx + mn) if l < 0.5 else d / (2 - mx - mn)
    return (trunc_byte(hue_sixths(r, g, b, mx, d) / 6), trunc_byte(s), trunc_byte(l))

def hsl_to_rgb(hb, sb, lb):
    h, s, l = hb / 255.0, sb / 255.0, lb / 255.0
    v = l * (1 + s) if l <= 0.5 else l + s - l * s
    if not v > 0:
        return (lb, lb, lb)
    m = 2 * l - v
    sv = (v - m) / v
    h6 = h * 6
    if h6 >= 6:
        h6 -= 6
    sector = int(h6)
    vsf = v * sv * (h6 - sector)
    mid1, mid2 = m + vsf, v - vsf
    rows = [(v, mid1, m), (mid2, v, m), (m, v, mid1), (m, mid2, v), (mid1, m, v), (v, m, mid2)]
    return tuple(trunc_byte(x) for x in rows[sector])

def hsv_float(r, g, b):
    r, g, b = r / 255.0, g / 255.0, b / 255.0
    mx, mn = max(r, g, b), min(r, g, b)
    d = mx - mn
    s = d / mx if mx > 0 else 0.0
    if d == 0:
        return (-1.0, s, mx)
    h = hue_sixths(r, g, b, mx, d) / 6
    if h < 0:
        h += 1
    return (h, s, mx)

def rgb_float(deg, s, v):
    if not (0 <= deg < 360):
        deg = 0.0
    s, v = min(max(s, 0.0), 1.0), min(max(v, 0.0), 1.0)
    byte = lambda x: int(math.floor(x * 255 + 0.5))
    if s == 0:
        return byte(v) * 0x010101
    h6 = deg / 60
    sector = min(int(h6), 5)
    f = h6 - sector
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    r, g, b = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][sector]
    return byte(r) << 16 | byte(g) << 8 | byte(b)

def circular(a, b, turn):
    d = abs(a - b) % turn
    return min(d, turn - d)

# One step of the byte scale, and the rounding of the floating-point side.
STEP = 1 + 1e-9

def near(got, want, step=STEP):
    return all(abs(x - y) <= step for x, y in zip(got, want))

failures = []
lines = 0
for line in open(sys.argv[1]):
    lines += 1
    f = line.split()
    n = [int(x) for x in f[:21]]
    rgb, hsv, hsv_in, rgb_out, hsl, hsl_in, rgb_hsl = (
        n[0:3], n[3:6], n[6:9], n[9:12], n[12:15], n[15:18], n[18:21])
    fh, fs, fv = (float(x) for x in f[21:24])
    deg, sat, val = (float(x) for x in f[24:27])
    rgb_f = int(f[27])
    problems = []
    r, g, b = rgb
    # Transcriptions of the formulas: exact.
    if tuple(hsv) != hsv_bytes(*rgb): problems.append(('hsv bytes', hsv_bytes(*rgb)))
    if tuple(rgb_out) != rgb_bytes(*hsv_in): problems.append(('rgb bytes', rgb_bytes(*hsv_in)))
    if tuple(hsl) != hsl_bytes(*rgb): problems.append(('hsl', hsl_bytes(*rgb)))
    if tuple(rgb_hsl) != hsl_to_rgb(*hsl_in): problems.append(('hsl to rgb', hsl_to_rgb(*hsl_in)))
    want = hsv_float(*rgb)
    if not near((fh, fs, fv), want, 1e-6): problems.append(('hsv float', want))
    if rgb_f != rgb_float(deg, sat, val): problems.append(('rgb float', rgb_float(deg, sat, val)))
    # colorsys: within a step of the byte scale.
    vh, vs, vv = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
    if hsv[1] and circular(hsv[0], vh * 256, 256) > STEP or abs(hsv[1] - vs * 255) > STEP \
            or hsv[2] != max(rgb):
        problems.append(('colorsys hsv', (vh * 256, vs * 255, vv * 255)))
    if fs > 0 and circular(fh, vh, 1) > 1e-6 or abs(fs - vs) > 1e-6 or abs(fv - vv) > 1e-6:
        problems.append(('colorsys hsv float', (vh, vs, vv)))
    want = [x * 255 for x in colorsys.hsv_to_rgb(hsv_in[0] / 256, hsv_in[1] / 255, hsv_in[2] / 255)]
    if not near(rgb_out, want): problems.append(('colorsys rgb', want))
    lh, ll, ls = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
    # The byte wraps a hue below red at 256 while a turn has 255 steps: up to two steps.
    if circular(hsl[0], lh * 255, 256) > 2 * STEP or abs(hsl[1] - ls * 255) > STEP \
            or abs(hsl[2] - ll * 255) > STEP:
        problems.append(('colorsys hls', (lh * 255, ls * 255, ll * 255)))
    want = [x * 255 for x in colorsys.hls_to_rgb(hsl_in[0] / 255, hsl_in[2] / 255, hsl_in[1] / 255)]
    if not near(rgb_hsl, want): problems.append(('colorsys hls to rgb', want))
    in_range = lambda x: min(max(x, 0.0), 1.0)
    turn = deg / 360 if 0 <= deg < 360 else 0.0
    want = [x * 255 for x in colorsys.hsv_to_rgb(turn, in_range(sat), in_range(val))]
    got = [rgb_f >> 16, rgb_f >> 8 & 255, rgb_f & 255]
    if not near(got, want): problems.append(('colorsys rgb float', want))
    if problems and len(failures) < 10:
        failures.append(line.strip() + ' -> ' + repr(problems))
    elif problems:
        failures.append(None)
if failures:
    print('%d of %d lines disagree' % (len(failures), lines))
    print('\n'.join(x for x in failures if x))
else:
    print('ok %d' % lines)
)py";

// Writes one line of inputs and results per random colour, then has a single Python process check
// the whole file, which avoids starting an interpreter for each colour.
TEST(ColourTest, ConversionsMatchPythonsTranscriptionAndColorsys) {
  // Has to live until RunProgram returns, as Python reads the file from this folder.
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string path = folder.Join("conversions.txt");
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // The seed is fixed and the standard defines the generator's sequence, so a disagreement shows
  // up again on the next run.
  std::mt19937 random(2024);
  constexpr int kColours = 100000;
  for (int i = 0; i < kColours; i++) {
    const uint32_t bits = random();
    const ByteTriple rgb = ColourChannels(bits);
    // An independent triple feeds the reverse conversions, as HSV and again as HSL. Feeding them
    // the forward results would reach only the triples that those can produce.
    const ByteTriple other = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                              static_cast<uint8_t>(random())};
    ByteTriple hsv;
    ByteTriple rgbOut;
    RgbToHsvBytes(&rgb, &hsv, 1);
    HsvToRgbBytes(&other, &rgbOut, 1);
    ByteTriple hsl;
    RgbToHsl(ColourValue(rgb[0], rgb[1], rgb[2]), &hsl[0], &hsl[1], &hsl[2]);
    const ByteTriple rgbHsl = ColourChannels(HslToRgb(other[0], other[1], other[2]));
    float hue;
    float saturation;
    float value;
    // This function takes the rgb order, red in the high byte, whereas RgbToHsl above takes the
    // value order built by ColourValue.
    RgbToHsvFloat(uint32_t{rgb[0]} << 16 | rgb[1] << 8 | rgb[2], &hue, &saturation, &value);
    // Some inputs outside the ranges, to check the clamping too.
    const float degrees = static_cast<float>(random() % 4000) / 10.0f - 20.0f;
    // Runs from 0 to 1.099, so about one in eleven is above 1 and must be clamped; the degrees run
    // from -20 to 379.9 and pass both ends of the turn.
    const float level = static_cast<float>(random() % 1100) / 1000.0f;
    const float top = static_cast<float>(random() % 1100) / 1000.0f;
    const uint32_t rgbFloat = HsvToRgbFloat(degrees, level, top);
    // The order of the fields is a contract with the slices in the Python loop: 21 integers, three
    // HSV floats, three float inputs and the packed result. The triple other is written twice
    // because each reverse conversion has its own input slot. Nine significant digits restore a
    // float exactly, so Python computes from the same inputs.
    std::fprintf(out,
                 "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d "
                 "%.9g %.9g %.9g %.9g %.9g %.9g %u\n",
                 rgb[0], rgb[1], rgb[2], hsv[0], hsv[1], hsv[2], other[0], other[1], other[2],
                 rgbOut[0], rgbOut[1], rgbOut[2], hsl[0], hsl[1], hsl[2], other[0], other[1],
                 other[2], rgbHsl[0], rgbHsl[1], rgbHsl[2], hue, saturation, value, degrees, level,
                 top, rgbFloat);
  }
  // Closing flushes the buffered lines before Python opens the file, and a write that failed at
  // that point is reported here.
  ASSERT_EQ(std::fclose(out), 0);
  const ProgramRun run = RunProgram({kColourPython, "-c", kConversionChecks, path}, 120000);
  // The script also exits with 0 when it finds disagreements, so this catches only a script that
  // could not run to its end, such as one stopped by an exception.
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  // Disagreements appear in the output instead of "ok", and the count proves that Python read
  // every line written.
  EXPECT_EQ(run.output, "ok " + std::to_string(kColours) + "\n") << run.output;
}

}  // namespace
