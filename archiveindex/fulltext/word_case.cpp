// UTF-8 lengths, cuts and simple case mapping of index terms (see word_case.h).
#include "archiveindex/fulltext/word_case.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

// The length is read from the lead byte alone, without looking at the bytes that follow: 0xC3
// answers 2 and 0xE2 answers 3. The cut, count and offset functions step through a text by it,
// while the two case functions decode with ICU and so notice ill-formed bytes.
int32_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;  // ASCII, or a stray continuation byte standing alone
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

int32_t Utf8CutLength(const char* text, int32_t maxBytes) {
  int32_t length = 0;
  while (length < maxBytes && text[length] != 0) {
    const int32_t next = length + Utf8SequenceLength(static_cast<unsigned char>(text[length]));
    // With "aé" (1 + 2 bytes) and maxBytes 2, the second step would reach 3, so the cut stays at
    // 1.
    if (next > maxBytes) break;
    length = next;
  }
  return length;
}

int32_t Utf8CharCount(const char* text, int32_t length) {
  int32_t count = 0;
  for (int32_t at = 0; at < length; count++) {
    at += Utf8SequenceLength(static_cast<unsigned char>(text[at]));
  }
  return count;
}

int32_t Utf8CharOffset(const char* text, int32_t length, int32_t n) {
  int32_t at = 0;
  for (int32_t i = 0; i < n && at < length; i++) {
    at += Utf8SequenceLength(static_cast<unsigned char>(text[at]));
  }
  // The last step can pass the end when a lead byte promises more bytes than are left, hence the
  // clamp.
  return at < length ? at : length;
}

bool Utf8StartsUpper(const char* text, int32_t length) {
  if (length <= 0) return false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  int32_t at = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, at, length, c);
  return c >= 0 && u_isupper(c);
}

int32_t Utf8LowerSimple(const char* text, int32_t length, char* out, int32_t capacity) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  uint8_t* target = reinterpret_cast<uint8_t*>(out);
  int32_t at = 0;
  int32_t written = 0;
  while (at < length) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {  // not well-formed: the bytes stay as they are
      if (written + (at - start) > capacity) break;
      for (int32_t i = start; i < at; i++) target[written++] = bytes[i];
      continue;
    }
    const UChar32 lower = u_tolower(c);
    // The mapped character may be longer than the original (U+023A takes 2 bytes, its lower case
    // 3), so room is checked by the mapped length.
    if (written + U8_LENGTH(lower) > capacity) break;
    UBool failed = false;
    U8_APPEND(target, written, capacity, lower, failed);
    if (failed) break;
  }
  return written;
}
