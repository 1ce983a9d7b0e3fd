// The loopback test of peer addresses (see loopback_peer.h).
#include "shared/web/admin/loopback_peer.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"

namespace {

// True when text is exactly a dotted IPv4 address whose first octet is 127.
bool IsLoopbackIPv4(const char* text) {
  int octets = 0;
  int first = -1;
  const char* position = text;
  while (true) {
    int value = 0;
    int digits = 0;
    while (*position >= '0' && *position <= '9' && digits < 4) {
      value = value * 10 + (*position - '0');
      digits++;
      position++;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (octets == 0) first = value;
    octets++;
    if (*position == 0) break;
    if (*position != '.' || octets == 4) return false;
    position++;
  }
  return octets == 4 && first == 127;
}

}  // namespace

bool IsLoopbackPeer(const char* address) {
  if (address == nullptr || *address == 0) return false;
  if (std::strcmp(address, "::1") == 0) return true;
  static constexpr char kMappedPrefix[] = "::ffff:";
  constexpr size_t kMappedLength = sizeof(kMappedPrefix) - 1;
  if (std::strlen(address) > kMappedLength &&
      AsciiMemEqualNoCase(address, kMappedPrefix, static_cast<int32_t>(kMappedLength))) {
    return IsLoopbackIPv4(address + kMappedLength);
  }
  return IsLoopbackIPv4(address);
}
