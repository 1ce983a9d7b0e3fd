// Host names to IPv4 addresses through the system's resolver, in place of Winsock's
// getaddrinfo, gethostbyname and inet_addr.
//
// Interface:
//   HostLookupHints                 kIPv4Stream asks as the network layer connects (family
//                                   AF_INET, SOCK_STREAM, IPPROTO_TCP); kAnyFamily gives
//                                   no hints at all (any family answers);
//   LookupHostAddresses(name, service, hints, &addresses)
//                                   0 when the resolver answered, with the IPv4 addresses
//                                   of the answer in its order (network order; none when
//                                   it held other families only); else the Winsock code of
//                                   the failure: WSAHOST_NOT_FOUND (no such name, also for
//                                   a null or empty name), WSATRY_AGAIN (temporary),
//                                   WSANO_DATA (the name has no address of the family),
//                                   WSANO_RECOVERY, WSAENETDOWN and the like for a system
//                                   failure, WSAENOBUFS when memory ran out;
//   HostAddressLookup               the type of that function, so that a caller can be
//                                   handed a stand-in (tests);
//   ParseInetAddress(text, &address)
//                                   inet_addr's reading of a text (dotted decimal, octal,
//                                   hex and short forms such as "127.1"): true with the
//                                   address in network order, false when the text is not an
//                                   address or reads as 255.255.255.255 (inet_addr's
//                                   INADDR_NONE).
//
// getaddrinfo is thread-safe (gethostbyname's shared result buffer is not), so every
// thread may call LookupHostAddresses; it blocks its caller for the resolver's time,
// which resolv.conf's timeout and attempts bound.
//
// Security: names come from peers (mail hosts, URL hosts); they are handed to the
// resolver as they are and nothing of the answer but IPv4 addresses is passed on.
#ifndef SHARED_PLATFORM_HOST_ADDRESS_LOOKUP_H
#define SHARED_PLATFORM_HOST_ADDRESS_LOOKUP_H

#include <cstdint>
#include <vector>

enum class HostLookupHints { kIPv4Stream, kAnyFamily };

using HostAddressLookup = int32_t (*)(const char* name, const char* service,
                                      HostLookupHints hints, std::vector<uint32_t>* addresses);

int32_t LookupHostAddresses(const char* name, const char* service, HostLookupHints hints,
                            std::vector<uint32_t>* addresses);

bool ParseInetAddress(const char* text, uint32_t* networkAddress);

#endif  // SHARED_PLATFORM_HOST_ADDRESS_LOOKUP_H
