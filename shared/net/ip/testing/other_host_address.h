// Test helper: an IPv4 address of another host, for tests that send mail to a host by its
// address (an address literal, an MX or A answer). The mail server never delivers to an
// address of this machine, and some machines number their own interfaces from the
// documentation networks (RFC 5737), so the network is the first of those three that
// holds no address of this machine's interfaces.
//
// Interface:
//   OtherHostAddress(host) -> "<network>.<host>" for host 1-254, the same network on
//       every call of a run;
//   OwnInterfaceAddress() -> an IPv4 address of one of this machine's interfaces other
//       than loopback; empty on a machine that has none.
#ifndef SHARED_NET_IP_TESTING_OTHER_HOST_ADDRESS_H
#define SHARED_NET_IP_TESTING_OTHER_HOST_ADDRESS_H

#include <string>
#include <vector>

#include "shared/platform/interface_addresses.h"

inline const std::string& OtherHostNetwork() {
  static const std::string network = [] {
    std::vector<std::string> own;
    ReadInterfaceAddresses(&own);
    for (const char* candidate : {"192.0.2.", "198.51.100.", "203.0.113."}) {
      bool used = false;
      for (const std::string& address : own) used = used || address.rfind(candidate, 0) == 0;
      if (!used) return std::string(candidate);
    }
    return std::string("192.0.2.");
  }();
  return network;
}

inline std::string OtherHostAddress(int host) { return OtherHostNetwork() + std::to_string(host); }

inline std::string OwnInterfaceAddress() {
  std::vector<std::string> addresses;
  ReadInterfaceAddresses(&addresses);
  for (const std::string& address : addresses) {
    if (address.find('.') != std::string::npos && address.rfind("127.", 0) != 0) return address;
  }
  return "";
}

#endif  // SHARED_NET_IP_TESTING_OTHER_HOST_ADDRESS_H
