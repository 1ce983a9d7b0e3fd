// UTF-8 character classes (see utf8_classes.h).
#include "shared/email/text/utf8_classes.h"

#include <algorithm>
#include <iterator>

namespace {

// Both ends are inclusive; a single character has first equal to last.
struct Range {
  uint32_t first;
  uint32_t last;
};

// Scans the whole table, so the ranges need no particular order.
template <size_t N>
bool InRanges(uint32_t codePoint, const Range (&ranges)[N]) {
  return std::any_of(std::begin(ranges), std::end(ranges), [codePoint](const Range& range) {
    return codePoint >= range.first && codePoint <= range.last;
  });
}

// Where capitals and small letters alternate, each capital is listed singly. A multi-byte letter
// left out here counts as lower case: U+0100 is listed, U+0101 is not.
constexpr Range kUpper[] = {
    {0x0041, 0x005A}, {0x00C0, 0x00D6}, {0x00D8, 0x00DF}, {0x0100, 0x0100}, {0x0102, 0x0102},
    {0x0104, 0x0104}, {0x0106, 0x0106}, {0x010C, 0x010C}, {0x010E, 0x010E}, {0x0110, 0x0110},
    {0x0112, 0x0112}, {0x0116, 0x0116}, {0x0118, 0x0118}, {0x011A, 0x011A}, {0x011E, 0x011E},
    {0x0122, 0x0122}, {0x012A, 0x012A}, {0x012E, 0x012E}, {0x0130, 0x0130}, {0x0136, 0x0136},
    {0x0139, 0x0139}, {0x013B, 0x013B}, {0x013D, 0x013D}, {0x0141, 0x0141}, {0x0143, 0x0143},
    {0x0145, 0x0145}, {0x0147, 0x0147}, {0x014C, 0x014C}, {0x0150, 0x0150}, {0x0152, 0x0152},
    {0x0154, 0x0154}, {0x0158, 0x0158}, {0x015A, 0x015A}, {0x015E, 0x015E}, {0x0160, 0x0160},
    {0x0162, 0x0162}, {0x0164, 0x0164}, {0x016A, 0x016A}, {0x016E, 0x016E}, {0x0170, 0x0170},
    {0x0172, 0x0172}, {0x0178, 0x0179}, {0x017B, 0x017B}, {0x017D, 0x017D}, {0x01A0, 0x01A0},
    {0x01AF, 0x01AF}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x038F},
    {0x0391, 0x03A1}, {0x03A3, 0x03A9}, {0x0410, 0x042F}, {0xFF21, 0xFF3A},
};

// Two-byte characters that are no letters.
constexpr Range kTwoByteNotLower[] = {
    {0x0081, 0x0081}, {0x008D, 0x008D}, {0x008F, 0x0090}, {0x009D, 0x009D}, {0x00A0, 0x00A1},
    {0x00A4, 0x00A4}, {0x00A6, 0x00A6}, {0x00AC, 0x00BF}, {0x00D7, 0x00D7}, {0x0192, 0x0192},
    {0x02C6, 0x02C6},
};

// Three-byte characters that are no letters: punctuation, symbols, CJK punctuation and
// the like.
constexpr Range kThreeByteNotLower[] = {
    {0x2010, 0x266F}, {0x3000, 0x303F}, {0x309B, 0x309E}, {0x30FB, 0x30FB}, {0x30FD, 0x30FE},
    {0x3220, 0x33D5}, {0xE525, 0xE80F}, {0xFE30, 0xFE6B}, {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20},
    {0xFF3B, 0xFF3F}, {0xFF5B, 0xFF5E}, {0xFFE0, 0xFFE5},
};

}  // namespace

// Decides by the lead byte alone, so a character cut by the end of the text still reports its full
// length. The terminator itself has length 1.
int32_t Utf8CharLength(const char* character) {
  const uint8_t lead = static_cast<uint8_t>(*character);
  if (lead < 0xC0) return 1;
  return lead < 0xE0 ? 2 : 3;
}

uint32_t Utf8CodePoint(const char* character) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(character);
  const int32_t length = Utf8CharLength(character);
  if (length == 1) return p[0];
  // The lead byte gives its low 5 or 4 bits, each later byte 6 more. For E4 B8 AD: 4, then 0x138,
  // then 0x4E2D.
  uint32_t codePoint = length == 2 ? (p[0] & 0x1Fu) : (p[0] & 0x0Fu);
  bool ended = false;
  for (int32_t i = 1; i < length; ++i) {
    // Once a zero byte is met, the flag stays set and the short circuit keeps later bytes from
    // being read. The shift still happens, so a lone E4 gives 0x4000.
    ended = ended || p[i] == 0;
    codePoint = (codePoint << 6) | (ended ? 0 : (p[i] & 0x3Fu));
  }
  return codePoint;
}

bool Utf8IsUpper(const char* character) { return InRanges(Utf8CodePoint(character), kUpper); }

bool Utf8IsLower(const char* character) {
  // Must come first: the exclusion lists below do not contain the capitals.
  if (Utf8IsUpper(character)) return false;
  const uint32_t codePoint = Utf8CodePoint(character);
  switch (Utf8CharLength(character)) {
    case 1: return codePoint >= 'a' && codePoint <= 'z';
    // Multi-byte characters are lower case unless excluded, so scripts without case, such as
    // U+4E2D, count as lower.
    case 2: return !InRanges(codePoint, kTwoByteNotLower);
    default: return !InRanges(codePoint, kThreeByteNotLower);
  }
}

bool Utf8IsAlpha(const char* character) {
  return Utf8IsUpper(character) || Utf8IsLower(character);
}

// The full-width digits U+FF10 to U+FF19 are in no exclusion list, so Utf8IsLower and Utf8IsAlpha
// accept them too.
bool Utf8IsDigit(const char* character) {
  const uint32_t codePoint = Utf8CodePoint(character);
  return (codePoint >= '0' && codePoint <= '9') || (codePoint >= 0xFF10 && codePoint <= 0xFF19);
}

bool Utf8IsAlnum(const char* character) {
  return Utf8IsDigit(character) || Utf8IsAlpha(character);
}
