// Base64 (RFC 4648 alphabet, "=" padding) in the fixed-width lines of MIME bodies, and a
// tolerant decoder for what mail and HTTP headers bring in.
//
// Interface: Base64CharValue, Base64EncodeLines, Base64DecodeEx, Base64DecodeAlloc and the
// counted core Base64DecodeBytes; the CStr members Base64Encode/ToBase64 and
// Base64Decode/FromBase64 (declared in str.h) replace a string's content.
//
// Lines: every block of up to 51 input bytes becomes one line of up to 68 characters,
// each followed by CR LF when asked (the last one too).
//
// Decoding skips every byte outside the alphabet (line breaks, blanks, junk) and collects
// the rest in groups of four; padding ends the data: a "=" in the third or fourth place
// of a group stops after the bytes it completes, and an incomplete last group is ignored.
//
// Security: the decoders never write more than three bytes per four bytes read, so their
// buffers (sized from the input) cannot overflow whatever the input holds.
#ifndef SHARED_BASE_STRINGS_BASE64_H
#define SHARED_BASE_STRINGS_BASE64_H

#include <cstdint>

// 0-63 for the alphabet A-Z, a-z, 0-9, "+", "/"; -1 for "="; -2 for every other byte.
int Base64CharValue(char c);

// Encodes `count` bytes into a new zero-filled malloc'ed buffer of 4*count+1024 bytes
// (*output; the caller frees it) and returns the output length. count <= 0 gives 0 and an
// empty buffer; when the buffer cannot be had, *output is null and the result 0.
int32_t Base64EncodeLines(const char* bytes, int32_t count, char** output, bool crlf);

// Decodes a zero-terminated text into a new zero-filled malloc'ed buffer of
// strlen*3/4+100 bytes (*output; the caller frees it) and returns the byte count. When
// stopPosition is given it receives the offset just behind the last complete group (0
// when there is none). A null text gives 0 and a null *output; an empty text 0 and an
// empty buffer; a failed allocation 0 and a null *output.
int32_t Base64DecodeEx(const char* text, char** output, int32_t* stopPosition);
int32_t Base64DecodeAlloc(const char* text, char** output);

// The decoder over `count` bytes of text into output, which needs count/4*3 bytes. output
// may be the text itself (or lie before it in the same buffer): every group is written
// only after it has been read. Returns the byte count; stopPosition as above.
int32_t Base64DecodeBytes(int32_t count, const char* text, char* output, int32_t* stopPosition);

#endif  // SHARED_BASE_STRINGS_BASE64_H
