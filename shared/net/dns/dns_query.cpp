// Building DNS query messages (see dns_query.h).
#include "shared/net/dns/dns_query.h"

#include <cstring>

#include "shared/net/dns/dns_wire.h"
#include "shared/platform/os_random.h"

namespace {

// Writes header and question around an already encoded name of nameLength bytes at
// buffer + kDNSHeaderSize. Answers the message length, or -1 when it does not fit.
int32_t FinishQuery(uint16_t id, bool recursionDesired, int32_t nameLength, uint16_t type,
                    uint8_t* buffer, int32_t size) {
  const int32_t total = kDNSHeaderSize + nameLength + 4;
  if (total > size) return -1;
  memset(buffer, 0, kDNSHeaderSize);
  buffer[0] = static_cast<uint8_t>(id >> 8);
  buffer[1] = static_cast<uint8_t>(id);
  buffer[2] = recursionDesired ? kDNSFlagRecursionDesired : 0;
  buffer[5] = 1;  // QDCOUNT
  uint8_t* tail = buffer + kDNSHeaderSize + nameLength;
  tail[0] = static_cast<uint8_t>(type >> 8);
  tail[1] = static_cast<uint8_t>(type);
  tail[2] = 0;
  tail[3] = kDNSClassIN;
  return total;
}

// Collects labels into a wire-form name, checking the limits as it goes.
class CWireNameWriter {
 public:
  CWireNameWriter(uint8_t* area, int32_t areaSize) : out(area), capacity(areaSize) {}

  bool AddLabel(const uint8_t* bytes, int32_t length) {
    if (length < 1 || length > kDNSMaxLabelLength) return false;
    // The label, its length byte and the closing zero must stay within both limits.
    if (used + 1 + length + 1 > kDNSMaxNameWireLength || used + 1 + length + 1 > capacity) {
      return false;
    }
    out[used++] = static_cast<uint8_t>(length);
    memcpy(out + used, bytes, static_cast<size_t>(length));
    used += length;
    return true;
  }

  // Writes the closing zero; answers the name's wire length, or -1.
  int32_t Close() {
    if (used + 1 > capacity) return -1;
    out[used++] = 0;
    return used;
  }

 private:
  uint8_t* out;
  int32_t capacity;
  int32_t used = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one escape behind a backslash at text[0]; *consumed gets the bytes read.
bool ReadEscape(const char* text, uint8_t* byte, int32_t* consumed) {
  if (text[1] == 0) return false;
  if (!IsDigit(text[1])) {
    *byte = static_cast<uint8_t>(text[1]);
    *consumed = 2;
    return true;
  }
  if (!IsDigit(text[2]) || !IsDigit(text[3])) return false;
  const int value = (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  if (value > 255) return false;
  *byte = static_cast<uint8_t>(value);
  *consumed = 4;
  return true;
}

}  // namespace

uint16_t NewDNSQueryId() {
  uint16_t id = 0;
  if (!FillRandomBytes(&id, sizeof id)) {
    // The kernel's source failing is not expected; an ID of 0 still only makes a
    // forged reply easier to place, it never breaks the exchange.
    id = 0;
  }
  return id;
}

int32_t BuildDNSQuery(const char* name, uint16_t type, bool recursionDesired, uint16_t id,
                      uint8_t* buffer, int32_t size) {
  if (name == nullptr || buffer == nullptr || size < kDNSHeaderSize) return -1;
  CWireNameWriter writer(buffer + kDNSHeaderSize, size - kDNSHeaderSize);
  const char* label = name;
  for (;;) {
    const char* end = strchr(label, '.');
    const int32_t length =
        static_cast<int32_t>(end != nullptr ? end - label : static_cast<ptrdiff_t>(strlen(label)));
    if (length > 0 &&
        !writer.AddLabel(reinterpret_cast<const uint8_t*>(label), length)) {
      return -1;
    }
    if (end == nullptr) break;
    label = end + 1;
  }
  const int32_t nameLength = writer.Close();
  if (nameLength < 0) return -1;
  return FinishQuery(id, recursionDesired, nameLength, type, buffer, size);
}

int32_t BuildDirectTXTQuery(const char* name, uint16_t id, uint8_t* buffer, int32_t size) {
  if (name == nullptr || buffer == nullptr || size < kDNSHeaderSize) return -1;
  CWireNameWriter writer(buffer + kDNSHeaderSize, size - kDNSHeaderSize);
  // The root itself is the only name that may consist of a lone dot.
  if (strcmp(name, ".") != 0) {
    uint8_t label[kDNSMaxLabelLength];
    int32_t labelLength = 0;
    const char* position = name;
    for (;;) {
      const char c = *position;
      if (c == 0 || c == '.') {
        // An empty label inside the name would end it early on the wire.
        if (labelLength == 0 && !(c == 0 && position != name && position[-1] == '.')) {
          return -1;
        }
        if (labelLength > 0 && !writer.AddLabel(label, labelLength)) return -1;
        labelLength = 0;
        if (c == 0 || position[1] == 0) break;
        position++;
        continue;
      }
      uint8_t byte = static_cast<uint8_t>(c);
      int32_t consumed = 1;
      if (c == '\\' && !ReadEscape(position, &byte, &consumed)) return -1;
      if (labelLength == kDNSMaxLabelLength) return -1;
      label[labelLength++] = byte;
      position += consumed;
    }
  }
  const int32_t nameLength = writer.Close();
  if (nameLength < 0) return -1;
  return FinishQuery(id, true, nameLength, kDNSTypeTXT, buffer, size);
}
