// URL percent-encoding and decoding (see url_encode.h) and CStr::UrlEncode.
#include "shared/base/strings/url_encode.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/hex_digits.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_search.h"

namespace {

// Decodes bytes [0, count) into the same buffer; returns the decoded length.
int32_t DecodePercent(char* buffer, int32_t count, bool plusAsSpace) {
  // Each pass writes one byte and reads one or three, so written never passes read and no byte is
  // overwritten before it is read.
  int32_t written = 0;
  for (int32_t read = 0; read < count; ++read) {
    char c = buffer[read];
    // Both digits must lie before count, so a cut-off "%4" at the end stays as it is. A decoded
    // byte is not looked at again: "%2541" gives "%41", and "%2B" gives a "+" even with
    // plusAsSpace.
    if (c == '%' && read + 2 < count && IsHexDigit(buffer[read + 1]) &&
        IsHexDigit(buffer[read + 2])) {
      c = static_cast<char>(HexPairValue(buffer[read + 1], buffer[read + 2]));
      read += 2;
    } else if (c == '+' && plusAsSpace) {
      c = ' ';
    }
    buffer[written++] = c;
  }
  return written;
}

}  // namespace

int32_t UrlDecodeInPlace(char* text, bool plusAsSpace) {
  if (text == nullptr) return 0;
  size_t length = strlen(text);
  if (length > INT32_MAX) return 0;
  int32_t written = DecodePercent(text, static_cast<int32_t>(length), plusAsSpace);
  text[written] = 0;
  return written;
}

int32_t UrlDecodeBytes(int32_t count, char* buffer, bool plusAsSpace) {
  if (buffer == nullptr || count <= 0) return 0;
  int32_t written = DecodePercent(buffer, count, plusAsSpace);
  if (written < count) buffer[written] = 0;
  return written;
}

char* UrlEncodeAlloc(int32_t count, const char* bytes) {
  // A negative count or null bytes encode as an empty text, which is still a block the caller has
  // to free.
  if (count < 0 || bytes == nullptr) count = 0;
  // Computed in 64 bits, because three output bytes per input byte can overflow 32: 715827871 is
  // the largest count that passes the next check.
  int64_t size = 3 * static_cast<int64_t>(count) + 32;
  if (size > INT32_MAX) return nullptr;
  char* output = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (output == nullptr) return nullptr;
  char* cursor = output;
  for (int32_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (IsAsciiAlnum(c)) {
      *cursor++ = static_cast<char>(c);
    } else {
      *cursor++ = '%';
      *cursor++ = UpperHexDigit(c >> 4);
      *cursor++ = UpperHexDigit(c);
    }
  }
  *cursor = 0;
  return output;
}

int32_t CStr::UrlEncode() {
  char* encoded = UrlEncodeAlloc(length, data);
  // On failure the string keeps its old content and length.
  if (encoded == nullptr) return length;
  // Every byte, a zero byte too, is written as letters, digits or "%XX": strlen is exact.
  int32_t encodedLength = static_cast<int32_t>(strlen(encoded));
  // The first argument counts the terminator: 7 encoded bytes are passed as 8, although the block
  // itself is larger.
  Adopt(encodedLength + 1, encodedLength, &encoded);
  return length;
}
