// The network of a peer's address, as one source of a pool's share.
#include "shared/net/ip/peer_network.h"

#include <cstdint>
#include <cstdio>

#include "shared/net/ip/ip_range_set.h"
#include "shared/platform/net_socket.h"

std::string PeerNetworkOf(const char* address, const CIPRangeSet* listed) {
  if (address == nullptr) return std::string();
  // The listed ranges are asked before the text is parsed, so an entry that matches takes
  // precedence over the loopback and /24 keys.
  if (listed != nullptr) {
    const int32_t entry = listed->Find(address);
    if (entry >= 0) return "listed:" + std::to_string(entry);
  }
  uint32_t networkAddress = 0;
  if (!ParseDottedIPv4(address, &networkAddress)) return address;
  const auto* octets = reinterpret_cast<const unsigned char*>(&networkAddress);
  if (octets[0] == 127) return "127.0.0.0/8";
  char text[24];
  std::snprintf(text, sizeof text, "%u.%u.%u.0/24", octets[0], octets[1], octets[2]);
  return text;
}
