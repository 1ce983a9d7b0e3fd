// UTF-8 sequences and control characters (see utf8_text.h).
#include "shared/base/strings/utf8_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

int32_t WellFormedUtf8Length(const unsigned char* text, int32_t available) {
  if (available <= 0) return 0;
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  int32_t length = 0;
  // The second byte's range: narrower after the leads that could start an overlong
  // form, a surrogate or a code point past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 9F BF would spell U+07FF, which fits in two bytes, so the second byte starts at A0. After
    // ED it ends at 9F, since ED A0 80 would be the surrogate U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 90 80 80 is U+10000, the first code point that needs four bytes; F4 8F BF BF is U+10FFFF,
    // the last one there is.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes (80 to BF), C0 and C1 (overlong forms only) and F5 upwards end here.
    return 0;
  }
  // The length test comes first, so text[1] is not read when the sequence is cut off.
  if (length > available || text[1] < low || text[1] > high) return 0;
  for (int32_t next = 2; next < length; ++next) {
    if ((text[next] & 0xC0) != 0x80) return 0;
  }
  return length;
}

int32_t ControlCharacterLength(const unsigned char* text, int32_t available) {
  if (available <= 0) return 0;
  if (text[0] < 0x20 || text[0] == 0x7F) return 1;
  return available >= 2 && text[0] == 0xC2 && text[1] >= 0x80 && text[1] <= 0x9F ? 2 : 0;
}

int32_t BidiControlLength(const unsigned char* text, int32_t available) {
  const int32_t length = WellFormedUtf8Length(text, available);
  // Malformed bytes and ASCII leave here; no ASCII character is a bidirectional control. U8_NEXT
  // below therefore reads a complete sequence.
  if (length < 2) return 0;
  int32_t at = 0;
  UChar32 character = 0;
  U8_NEXT(text, at, length, character);
  return character >= 0 && u_hasBinaryProperty(character, UCHAR_BIDI_CONTROL) ? length : 0;
}

bool IsWellFormedUtf8(const char* text, int32_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // An accepted sequence is at least one byte long, so the loop always advances; an empty text is
  // well-formed.
  for (int32_t at = 0; at < length;) {
    const int32_t sequence = WellFormedUtf8Length(bytes + at, length - at);
    if (sequence == 0) return false;
    at += sequence;
  }
  return true;
}

bool IsPlainUtf8Text(const char* text, int32_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (int32_t at = 0; at < length;) {
    const int32_t sequence = WellFormedUtf8Length(bytes + at, length - at);
    // Being well-formed is not enough: C2 85 is a valid sequence but also a C1 control.
    if (sequence == 0 || ControlCharacterLength(bytes + at, length - at) > 0) return false;
    at += sequence;
  }
  return true;
}
