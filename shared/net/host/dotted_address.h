// Whether a text is an IPv4 address in the forms inet_addr reads.
//
// Interface:
//   IsDottedAddress(text, &address) -> 1 with the address (network order) stored when the
//       text reads as an IPv4 address (dotted decimal, and the octal, hex and short forms
//       inet_addr also takes: "127.1" is 127.0.0.1), else 0 and the address untouched.
//       "255.255.255.255" gives 0: it is inet_addr's failure value.
#ifndef SHARED_NET_HOST_DOTTED_ADDRESS_H
#define SHARED_NET_HOST_DOTTED_ADDRESS_H

#include <cstdint>

int32_t IsDottedAddress(const char* text, uint32_t* networkAddress);

#endif  // SHARED_NET_HOST_DOTTED_ADDRESS_H
