// UTF-8 as RFC 3629 defines it, for text from peers: the length of a well-formed
// sequence, the control and bidirectional formatting characters among it, and whether a text is plain (well-formed,
// with no control character), as an address or a name must be.
//
// Interface:
//   WellFormedUtf8Length(text, available) -> 1 for a byte below 0x80; 2 to 4 for a
//       well-formed sequence (no overlong form, no surrogate, nothing past U+10FFFF)
//       whose bytes all lie within `available`; 0 for a byte that starts none.
//   ControlCharacterLength(text, available) -> the bytes of the control character at
//       text: 1 for C0 (0x00 to 0x1F) and DEL (0x7F), 2 for a C1 control (U+0080 to
//       U+009F, NEL among them) in its UTF-8 form; 0 for anything else.
//   BidiControlLength(text, available) -> the bytes of the bidirectional formatting
//       character at text (Unicode's Bidi_Control: the marks, embeddings, overrides and
//       isolates, U+202E among them), which reorder how the text around them shows; 0
//       for anything else.
//   IsWellFormedUtf8(text, length) -> true when the bytes are well-formed UTF-8;
//   IsPlainUtf8Text(text, length) -> true when the bytes are well-formed UTF-8 without a
//       control character.
//
// Security: never reads beyond `available` (or `length`) bytes.
#ifndef SHARED_BASE_STRINGS_UTF8_TEXT_H
#define SHARED_BASE_STRINGS_UTF8_TEXT_H

#include <cstdint>

int32_t WellFormedUtf8Length(const unsigned char* text, int32_t available);
int32_t ControlCharacterLength(const unsigned char* text, int32_t available);
int32_t BidiControlLength(const unsigned char* text, int32_t available);
bool IsWellFormedUtf8(const char* text, int32_t length);
bool IsPlainUtf8Text(const char* text, int32_t length);

#endif  // SHARED_BASE_STRINGS_UTF8_TEXT_H
