// Addresses that lead back to this machine (see this_machine.h).
#include "shared/net/ip/this_machine.h"

#include <cstdint>

#include "shared/platform/net_socket.h"

namespace {

// The first octet of an address in network order.
uint8_t FirstOctet(uint32_t networkAddress) { return reinterpret_cast<const uint8_t*>(&networkAddress)[0]; }

}  // namespace

LeadsHere AddressLeadsHere(const char* text, const std::vector<std::string>& interfaceAddresses) {
  uint32_t address = 0;
  if (!ParseDottedIPv4(text, &address)) return LeadsHere::kAnotherHost;
  if (FirstOctet(address) == 127) return LeadsHere::kLoopback;
  if (FirstOctet(address) == 0) return LeadsHere::kThisMachine;
  for (const std::string& own : interfaceAddresses) {
    uint32_t ownAddress = 0;
    if (ParseDottedIPv4(own.c_str(), &ownAddress) && ownAddress == address) return LeadsHere::kThisMachine;
  }
  return LeadsHere::kAnotherHost;
}

const char* LeadsHereWord(LeadsHere kind) { return kind == LeadsHere::kLoopback ? "localhost" : "this machine"; }
