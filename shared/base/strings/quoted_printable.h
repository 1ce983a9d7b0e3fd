// The quoted-printable transfer encoding of MIME bodies (RFC 2045, section 6.7) and the
// in-place decoder that mail headers and bodies use.
//
// Interface:
//   CQuotedPrintable::Encode / Decode append the encoding or decoding of a byte range to a
//   CStr; g_quotedPrintable is the program's one coder (it has no state, so any number of
//   threads may use it at once).
//   QuotedPrintableDecode decodes a buffer in place, tolerantly (see below);
//   CStr::QuotedPrintableEncode (declared in str.h) encodes a string's content.
//   LineEndLength and TextsEqualIgnoringLineEnds are the line-end helpers of the coder.
//
// Encoding: bytes 0x21-0x7E other than "=" stay; a blank or tab stays unless it ends the
// input or a line; everything else becomes "=XX" (upper-case hexadecimal). Line ends of any
// kind (CR LF, lone LF, lone CR) become CR LF, except one that is the last byte of the
// input, which is encoded. No output line is longer than 76 characters: a soft break
// "=" CR LF is put in before a byte that would make it longer.
//
// Security: the decoders never read past the counted input; a "=" at its end is kept
// (Decode) or dropped (QuotedPrintableDecode), never completed from bytes beyond it.
#ifndef SHARED_BASE_STRINGS_QUOTED_PRINTABLE_H
#define SHARED_BASE_STRINGS_QUOTED_PRINTABLE_H

#include <cstdint>

class CStr;

class CQuotedPrintable {
 public:
  constexpr CQuotedPrintable() = default;
  virtual ~CQuotedPrintable() = default;

  // Appends the encoding of `count` bytes to out; returns the length of the last output
  // line.
  int32_t Encode(int32_t count, const char* bytes, CStr& out) const;

  // Appends the decoding of `count` bytes to out: "=XX" (either case) yields the byte,
  // a soft break (SoftBreakLength) yields nothing; any other "=" sequence is copied as it
  // stands with the two bytes behind it, and a "=" among the last two bytes is copied
  // alone.
  // Returns 1 when every "=" sequence was valid, else 0.
  int Decode(int32_t count, const char* bytes, CStr& out) const;
};

extern CQuotedPrintable g_quotedPrintable;

// The length of the soft line break at position: "=", any blanks and tabs (padding a
// transport may have added), then CR LF or a lone LF (files stored with LF line ends);
// 0 when there is none before end.
int32_t SoftBreakLength(const char* position, const char* end);

// How many bytes at the end of `count` bytes may begin an escape or a soft break that
// more input completes ("=", "=" and a byte, "=" with blanks and a CR): a decoder that
// gets its input in pieces keeps them for the next piece.
int32_t QuotedPrintableOpenTail(const char* bytes, int32_t count);

// 2 for CR LF, 1 for a lone CR or LF, 0 for any other byte or when position >= end. A CR
// reads the byte behind it only when that byte lies before end.
int LineEndLength(const char* position, const char* end);

// True when the zero-terminated texts are equal once every line end of either kind counts
// as equal to every other line end. Two null texts are equal; a null and a text are not.
bool TextsEqualIgnoringLineEnds(const char* a, const char* b);

// Decodes `count` bytes in place and returns the new length; a zero is written behind the
// result when it is shorter than the input. At "=": the next two bytes (upper-cased first
// unless keepCase; with keepCase lower-case letters are no digits; bytes past the end are
// no digits) that are both hexadecimal digits yield their byte. Otherwise a soft break
// (SoftBreakLength) is dropped whole; else the "=" is dropped, and with it a byte and a
// CR behind it when a CR LF follows that byte; the other bytes are then read as usual.
int32_t QuotedPrintableDecode(int32_t count, char* buffer, bool keepCase);

#endif  // SHARED_BASE_STRINGS_QUOTED_PRINTABLE_H
