// Whether an IPv4 address leads back to this machine, so that a peer cannot make the
// system connect to itself by naming it (an address literal of a path, an MX or A
// answer of its own domain).
//
// Interface:
//   AddressLeadsHere(text, interfaceAddresses) -> kAnotherHost for any other host and for
//       a text that is no dotted IPv4 address; kLoopback for 127.0.0.0/8; kThisMachine
//       for 0.0.0.0/8 (a connect to "this host" reaches the local host) and for an
//       address of one of interfaceAddresses (as ReadInterfaceAddresses gives them).
//       The text is read as the connect reads it (ParseDottedIPv4), so no spelling of an
//       address ("000.0.0.0") compares differently from the address it reaches.
//   LeadsHereWord(kind) -> "localhost" or "this machine", the end of the refusal texts.
//
// Security: texts come from peers (paths, DNS answers); they are only parsed.
#ifndef SHARED_NET_IP_THIS_MACHINE_H
#define SHARED_NET_IP_THIS_MACHINE_H

#include <string>
#include <vector>

enum class LeadsHere { kAnotherHost, kLoopback, kThisMachine };

LeadsHere AddressLeadsHere(const char* text, const std::vector<std::string>& interfaceAddresses);

const char* LeadsHereWord(LeadsHere kind);

#endif  // SHARED_NET_IP_THIS_MACHINE_H
