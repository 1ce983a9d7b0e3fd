// This machine's own network addresses, in place of the IP Helper's adapter list
// (GetAdaptersAddresses): what getifaddrs reports for each interface, as text, and the
// one text form of an address, so that two spellings of an address compare equal.
//
// Interface:
//   ReadInterfaceAddresses(&addresses) -> false when the system cannot list them; else
//       true with the address of every interface that is up, each once: IPv4 dotted,
//       IPv6 in its canonical text (RFC 5952, lower case, no zone);
//   CanonicalAddressText(text, &canonical) -> true when text is a dotted IPv4 address or
//       an IPv6 address (without brackets and zone), with the form that
//       ReadInterfaceAddresses gives; false (canonical untouched) for anything else.
#ifndef SHARED_PLATFORM_INTERFACE_ADDRESSES_H
#define SHARED_PLATFORM_INTERFACE_ADDRESSES_H

#include <string>
#include <vector>

bool ReadInterfaceAddresses(std::vector<std::string>* addresses);

bool CanonicalAddressText(const char* text, std::string* canonical);

#endif  // SHARED_PLATFORM_INTERFACE_ADDRESSES_H
