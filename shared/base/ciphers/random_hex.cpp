// Random tokens as hex text (see random_hex.h).
#include "shared/base/ciphers/random_hex.h"

#include "shared/base/ciphers/hex_bytes.h"
#include "shared/platform/os_random.h"

// Draws the bytes into a fixed stack buffer and writes two digits for each, so 16 bytes give 32
// characters; out is filled only after both steps.
bool RandomHexText(int32_t byteCount, CStr& out) {
  out.Empty();
  if (byteCount < 1 || byteCount > kMaxRandomHexBytes) return false;
  unsigned char bytes[kMaxRandomHexBytes];
  if (!FillRandomBytes(bytes, static_cast<size_t>(byteCount))) return false;
  char text[kMaxRandomHexBytes * 2];
  HexEncodeLower(byteCount, bytes, text);
  out.SetBytes(byteCount * 2, text);
  return true;
}
