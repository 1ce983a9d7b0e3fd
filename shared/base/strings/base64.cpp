// Base64 in lines and the tolerant decoder (see base64.h), and the CStr members that
// replace a string's content by its encoding or decoding.
#include "shared/base/strings/base64.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/str.h"

namespace {

// Encodes bytes to base64 text and back, working on counted buffers at the core. The encoder walks
// the input line by line and turns each group of three bytes into four characters through
// EncodeGroup. Both allocating decoders end in Base64DecodeBytes, which classifies characters with
// Base64CharValue. The CStr members build the result in a fresh buffer and hand it to Adopt, so
// the old content remains readable until the coding is finished.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// This must stay a multiple of 3: 17 whole groups fill a line, so padding can occur only at the
// very end of the text. Padding inside it would make the decoder stop early.
constexpr int32_t kBytesPerLine = 51;  // 68 characters
constexpr int kPadding = -1;

// Writes the four characters of up to three bytes (padded with "=").
char* EncodeGroup(const unsigned char* in, int32_t count, char* out) {
  // The bytes fill 24 bits from the top and missing ones stay zero. For "f" (0x66) the first two
  // sextets are 25 and 32, giving "Zg==".
  uint32_t bits = static_cast<uint32_t>(in[0]) << 16;
  if (count > 1) bits |= static_cast<uint32_t>(in[1]) << 8;
  if (count > 2) bits |= in[2];
  *out++ = kAlphabet[bits >> 18 & 63];
  *out++ = kAlphabet[bits >> 12 & 63];
  *out++ = count > 1 ? kAlphabet[bits >> 6 & 63] : '=';
  *out++ = count > 2 ? kAlphabet[bits & 63] : '=';
  return out;
}

}  // namespace

int Base64CharValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPadding;
  // The "-" and "_" of the URL alphabet land here too, so the decoder drops them and does not
  // translate them.
  return -2;
}

int32_t Base64EncodeLines(const char* bytes, int32_t count, char** output, bool crlf) {
  *output = nullptr;
  if (count < 0 || bytes == nullptr) count = 0;
  // Computed in 64 bits because four times a large count would overflow int32_t; the largest count
  // accepted is 536870655. The size far exceeds the need, leaving room for line breaks and a final
  // zero.
  int64_t size = 4 * static_cast<int64_t>(count) + 1024;
  if (size > INT32_MAX) return 0;
  char* buffer = static_cast<char*>(calloc(static_cast<size_t>(size), 1));
  if (buffer == nullptr) return 0;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  char* out = buffer;
  for (int32_t lineStart = 0; lineStart < count; lineStart += kBytesPerLine) {
    int32_t lineEnd = lineStart + kBytesPerLine < count ? lineStart + kBytesPerLine : count;
    for (int32_t i = lineStart; i < lineEnd; i += 3) {
      out = EncodeGroup(in + i, lineEnd - i < 3 ? lineEnd - i : 3, out);
    }
    if (crlf) {
      *out++ = '\r';
      *out++ = '\n';
    }
  }
  *output = buffer;
  return static_cast<int32_t>(out - buffer);
}

int32_t Base64DecodeBytes(int32_t count, const char* text, char* output, int32_t* stopPosition) {
  if (stopPosition != nullptr) *stopPosition = 0;
  if (text == nullptr || count <= 0) return 0;
  int32_t written = 0;
  int group[4];
  int filled = 0;
  for (int32_t read = 0; read < count; ++read) {
    int value = Base64CharValue(text[read]);
    if (value == -2) continue;
    // Padding takes a place in the group like a digit; only bytes outside the alphabet are passed
    // over.
    group[filled++] = value;
    if (filled < 4) continue;
    filled = 0;
    // Set before the padding checks, so the group that ends the data is included: "QQ==QUJD" gives
    // 4.
    if (stopPosition != nullptr) *stopPosition = read + 1;
    // Padding in the first two places completes no byte: the data has ended.
    if (group[0] == kPadding || group[1] == kPadding) break;
    // "QUJD" has the values 16, 20, 9, 3: 64|1 is "A", 64|2 is "B" and 64|3 is "C".
    output[written++] = static_cast<char>(group[0] << 2 | group[1] >> 4);
    if (group[2] == kPadding) break;
    output[written++] = static_cast<char>((group[1] & 15) << 4 | group[2] >> 2);
    if (group[3] == kPadding) break;
    output[written++] = static_cast<char>((group[2] & 3) << 6 | group[3]);
  }
  return written;
}

int32_t Base64DecodeEx(const char* text, char** output, int32_t* stopPosition) {
  *output = nullptr;
  if (stopPosition != nullptr) *stopPosition = 0;
  if (text == nullptr) return 0;
  size_t length = strlen(text);
  if (length > INT32_MAX) return 0;
  char* buffer = static_cast<char*>(calloc(length * 3 / 4 + 100, 1));
  if (buffer == nullptr) return 0;
  *output = buffer;
  return Base64DecodeBytes(static_cast<int32_t>(length), text, buffer, stopPosition);
}

int32_t Base64DecodeAlloc(const char* text, char** output) {
  return Base64DecodeEx(text, output, nullptr);
}

int32_t CStr::Base64Encode(bool crlf) {
  if (data == nullptr) return 0;
  char* encoded = nullptr;
  int32_t encodedLength = Base64EncodeLines(data, length, &encoded, crlf);
  // On failure the string keeps its content and its old length is returned.
  if (encoded == nullptr) return length;
  // The zero-filled block is larger than the text, so it stays terminated.
  Adopt(encodedLength, encodedLength, &encoded);
  return length;
}

int32_t CStr::ToBase64(bool crlf) { return Base64Encode(crlf); }

int32_t CStr::Base64Decode(int32_t* stopPosition) {
  if (stopPosition != nullptr) *stopPosition = 0;
  if (data == nullptr) return 0;
  char* decoded = nullptr;
  // The text is read up to its first zero byte, whatever the string's length says.
  int32_t decodedLength = Base64DecodeEx(data, &decoded, stopPosition);
  if (decoded == nullptr) return length;
  Adopt(decodedLength, decodedLength, &decoded);
  return length;
}

int32_t CStr::FromBase64() { return Base64Decode(nullptr); }
