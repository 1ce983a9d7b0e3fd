// The address check of link downloads: see link_fetch_guard.h.
#include "mailserver/spam/link_fetch_guard.h"

#include <cstdint>
#include <cstdio>

#include "shared/base/lists/sz_list.h"

namespace {

// Decides whether a link download may connect to an address. The filter first applies the public
// rule, port 80 or 443 and no match in the table of refused blocks, and only on refusal looks for
// the exact endpoint in the optional allow list. Both steps work on the address in host order.
struct Block {
  uint32_t first;  // host order
  int prefix;
};

// Ranges that are not the public Internet.
constexpr Block kRefused[] = {
    {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8}, {0xA9FE0000, 16},
    {0xAC100000, 12}, {0xC0A80000, 16}, {0xE0000000, 4},  {0xF0000000, 4},
};

uint32_t HostOrder(const SocketAddress& address) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address.address);
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

}  // namespace

bool IsFetchableLinkAddress(const SocketAddress& address) {
  const int port = SocketAddressPort(address);
  if (port != 80 && port != 443) return false;
  const uint32_t host = HostOrder(address);
  for (const Block& block : kRefused) {
    const uint32_t mask = ~0u << (32 - block.prefix);
    if ((host & mask) == block.first) return false;
  }
  return true;
}

bool LinkFetchAddressFilter(void* context, const SocketAddress& address) {
  if (IsFetchableLinkAddress(address)) return true;
  const auto* allowed = static_cast<const CSZList*>(context);
  if (allowed == nullptr) return false;
  const uint32_t host = HostOrder(address);
  char endpoint[32];
  std::snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%d", host >> 24, (host >> 16) & 255, (host >> 8) & 255,
                host & 255, SocketAddressPort(address));
  return allowed->ContainsExact(endpoint);
}
