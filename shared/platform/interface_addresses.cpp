// The addresses of this machine's interfaces (see interface_addresses.h).
#include "shared/platform/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

namespace {

// Lists the addresses of the interfaces that are up, each text once, and brings a given address
// into the same spelling. Both directions end in inet_ntop, so a canonical text can be compared
// with a listed one as a plain string.
struct InterfaceListFreer {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// The text of an AF_INET or AF_INET6 socket address; empty for other families.
std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = nullptr;
  if (address->sa_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  if (address->sa_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (bytes == nullptr || inet_ntop(address->sa_family, bytes, text, sizeof text) == nullptr) return std::string();
  return text;
}

}  // namespace

bool ReadInterfaceAddresses(std::vector<std::string>* addresses) {
  addresses->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::unique_ptr<ifaddrs, InterfaceListFreer> owner(list);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, which AddressText would dereference.
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    const std::string text = AddressText(entry->ifa_addr);
    if (!text.empty() && std::find(addresses->begin(), addresses->end(), text) == addresses->end()) {
      addresses->push_back(text);
    }
  }
  return true;
}

// Tries IPv4, then IPv6, and writes the result only on success: "0:0:0:0:0:0:0:1" becomes "::1",
// while a host name matches neither family and answers false.
bool CanonicalAddressText(const char* text, std::string* canonical) {
  if (text == nullptr) return false;
  for (const int family : {AF_INET, AF_INET6}) {
    in6_addr bytes{};  // large enough for either family
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(family, text, &bytes) == 1 && inet_ntop(family, &bytes, out, sizeof out) != nullptr) {
      canonical->assign(out);
      return true;
    }
  }
  return false;
}
