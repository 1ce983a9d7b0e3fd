// The loopback test of peer addresses (see loopback_peer.h).
#include "shared/web/admin/loopback_peer.h"

#include <cstdint>
#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/platform/net_socket.h"

namespace {

// True when text is exactly a dotted IPv4 address whose first octet is 127.
bool IsLoopbackIPv4(const char* text) {
  uint32_t networkAddress = 0;
  if (!ParseDottedIPv4(text, &networkAddress)) return false;
  // Network order: the first octet is the first byte in memory.
  unsigned char octets[4];
  std::memcpy(octets, &networkAddress, sizeof octets);
  return octets[0] == 127;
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
