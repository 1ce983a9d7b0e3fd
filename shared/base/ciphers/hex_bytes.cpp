// Strict hexadecimal coding of binary data (see hex_bytes.h).
#include "shared/base/ciphers/hex_bytes.h"

#include "shared/base/strings/hex_digits.h"

// Turns bytes into pairs of hexadecimal digits, high half first, and back. The encoders accept any
// bytes, while the decoder rejects its input at the first pair that is malformed.
void HexEncodeUpper(int32_t count, const unsigned char* bytes, char* out) {
  for (int32_t i = 0; i < count; ++i) {
    out[2 * i] = UpperHexDigit(bytes[i] >> 4);
    out[2 * i + 1] = UpperHexDigit(bytes[i] & 15);
  }
}

void HexEncodeLower(int32_t count, const unsigned char* bytes, char* out) {
  static constexpr char kLowerDigits[] = "0123456789abcdef";
  for (int32_t i = 0; i < count; ++i) {
    out[2 * i] = kLowerDigits[bytes[i] >> 4];
    out[2 * i + 1] = kLowerDigits[bytes[i] & 15];
  }
}

int32_t HexDecodeStrict(int32_t count, const char* text, unsigned char* out, HexCase caseMode) {
  // Null pointers are allowed only with a count of 0, which decodes to 0 bytes.
  if (count < 0 || count % 2 != 0 || (count > 0 && (text == nullptr || out == nullptr))) {
    return -1;
  }
  auto digit = [caseMode](char c) {
    return caseMode == HexCase::kUpperOnly ? UpperHexDigitValue(c) : HexDigitValue(c);
  };
  for (int32_t i = 0; i < count; i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return -1;
    // "A5" gives 10 << 4 | 5 = 165.
    out[i / 2] = static_cast<unsigned char>(high << 4 | low);
  }
  return count / 2;
}
