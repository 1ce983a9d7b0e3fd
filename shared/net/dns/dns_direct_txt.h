// The direct TXT query: the self-contained path by which TXT lookups of kind 6 (the DKIM
// verifier's key records) ask every configured server by address, over UDP and then
// over TCP.
//
// Interface:
//   QueryTXTDirect(servers, transport, name, out) -> result code
//     0   out holds the character-strings of the first TXT record of the answer, joined
//         without separator (possibly empty);
//     -3  no server answered and the last socket error was WSATRY_AGAIN;
//     -4  the name was refused (see BuildDirectTXTQuery), no server answered, the
//         response code was neither 0 nor 3, or the record does not fit the 1,024-byte
//         text area;
//     -5  name error (response code 3);
//     -7  the answer holds no TXT record.
//   Only servers whose host is a dotted IPv4 address ("ip" or "ip:port") are asked.
//   UDP: the query goes to every such server at once and the first reply that counts,
//   within 30 s, is taken; a truncated reply, or none, leads to TCP: one server after the
//   other, each given 3 s, replies of at most 2,048 bytes.
//
// Security: the query carries a random ID; a reply counts only when it comes from the
// address and port the query was sent to and CheckDNSReply (dns_reply_check.h) accepts
// it. Every other datagram is dropped and the wait goes on, so the first datagram to
// arrive cannot decide the answer.
#ifndef SHARED_NET_DNS_DNS_DIRECT_TXT_H
#define SHARED_NET_DNS_DNS_DIRECT_TXT_H

#include <cstdint>

#include "shared/net/dns/dns_exchange.h"

class CStr;
class CXSZList;

inline constexpr int kDirectTXTUDPSeconds = 30;
inline constexpr int kDirectTXTTCPSeconds = 3;
inline constexpr int32_t kDirectTXTMaxReply = 2048;
inline constexpr int32_t kDirectTXTTextArea = 1024;

int QueryTXTDirect(const CXSZList* servers, const DNSTransport& transport, const char* name,
                   CStr& out);

#endif  // SHARED_NET_DNS_DNS_DIRECT_TXT_H
