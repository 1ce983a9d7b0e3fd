// Reading domain names out of DNS messages (see dns_name.h).
#include "shared/net/dns/dns_name.h"

#include <cstring>

#include "shared/base/strings/str.h"
#include "shared/net/dns/dns_wire.h"

namespace {

// Walks the labels of a name in a loop, following compression pointers, and appends each label to
// the caller's string in escaped form. The wire length is carried across jumps, so the size limit
// covers the whole expanded name, while the offset behind the name is fixed at the first pointer.
constexpr uint8_t kPointerBits = 0xC0;

// strchr also matches the NUL that ends its search string, so byte 0 has to be excluded first.
bool NeedsBackslash(uint8_t byte) { return byte != 0 && strchr("\"$.;@\\", byte) != nullptr; }

bool NeedsDecimalEscape(uint8_t byte) { return byte <= ' ' || byte >= 0x7F || byte == ','; }

// Appends one label in printable form; false when the string cannot grow.
bool AppendPrintableLabel(CStr& out, const uint8_t* label, int32_t length) {
  const int32_t before = out.GetLength();
  int32_t expected = before;
  for (int32_t index = 0; index < length; index++) {
    const uint8_t byte = label[index];
    if (NeedsDecimalEscape(byte)) {
      // Byte 233 becomes \233: 233 / 100 is 2, 23 % 10 is 3 and 233 % 10 is 3.
      char escape[5] = {'\\', static_cast<char>('0' + byte / 100),
                        static_cast<char>('0' + byte / 10 % 10),
                        static_cast<char>('0' + byte % 10), 0};
      expected += 4;
      out.AppendBytes(4, escape);
    } else if (NeedsBackslash(byte)) {
      const char escape[2] = {'\\', static_cast<char>(byte)};
      expected += 2;
      out.AppendBytes(2, escape);
    } else {
      expected += 1;
      out.AppendChar(static_cast<char>(byte));
    }
  }
  expected += 1;
  out.AppendChar('.');
  // The appends are not checked one by one; a total shorter than expected reveals one that failed.
  return out.GetLength() == expected;
}

}  // namespace

bool ReadDNSName(const uint8_t* message, int32_t length, int32_t offset, CStr* out,
                 int32_t* next) {
  if (message == nullptr || offset < 0 || offset >= length) return false;
  int32_t ignored = 0;
  if (next == nullptr) next = &ignored;
  int32_t position = offset;
  // Every pointer must land before the start of the stretch that holds it.
  int32_t stretchStart = offset;
  int32_t wireLength = 0;
  bool jumped = false;
  for (;;) {
    if (position >= length) return false;
    const uint8_t lengthByte = message[position];
    if ((lengthByte & kPointerBits) == kPointerBits) {
      if (position + 1 >= length) return false;
      // The low six bits and the next byte form a 14-bit offset: C0 0D gives 13.
      const int32_t target = ((lengthByte & 0x3F) << 8) | message[position + 1];
      if (target >= stretchStart) return false;
      if (!jumped) *next = position + 2;
      jumped = true;
      stretchStart = target;
      position = target;
      continue;
    }
    if ((lengthByte & kPointerBits) != 0) return false;  // reserved label types
    if (lengthByte == 0) {
      if (!jumped) *next = position + 1;
      return wireLength + 1 <= kDNSMaxNameWireLength;
    }
    const int32_t labelLength = lengthByte;
    wireLength += 1 + labelLength;
    // The extra 1 is the closing zero: three 63-byte labels take 192 bytes, and a fourth would
    // make 256 + 1.
    if (wireLength + 1 > kDNSMaxNameWireLength) return false;
    if (position + 1 + labelLength >= length) return false;  // the label and a byte behind
    if (out != nullptr && !AppendPrintableLabel(*out, message + position + 1, labelLength)) {
      return false;
    }
    position += 1 + labelLength;
  }
}
