// Sending one DNS query to one server and receiving its reply: over UDP, over TCP, and
// the resolver's rule of UDP first with TCP when the UDP reply was truncated.
//
// Interface:
//   DNSTransport               how to reach servers: port (53), local bind address (none)
//                              and the thread whose stop request ends the exchange early
//                              (none);
//   SplitDNSServerEntry(entry, &host, &port)  a server entry "host" or "host:port" (the
//                              port 1..65535 in decimal, replacing the given one); false
//                              for an empty host or a port that is not one;
//   ResolveDNSServer(server, port, &address)  the entry's host: a dotted address as it
//                              is, any other name (one trailing '.' ignored) through the
//                              host-information object, synchronously; the entry's own
//                              port, when it has one, replaces `port`; false when it
//                              cannot be resolved;
//   DNSExchangeUDP(server, transport, query, length, seconds, &reply, &truncated)
//                              up to 3 tries, each sending the query and waiting up to
//                              the time-out; 0 with the reply, or -1 (truncated set when
//                              a truncated reply was seen);
//   DNSExchangeTCP(server, transport, query, length, seconds, &reply)
//                              the query with its 2-byte length over a new connection,
//                              the whole exchange within the time-out; 0 or -1;
//   DNSExchange(...)           UDP, then TCP only when UDP saw a truncated reply; 0 or -1.
// A reply counts only when CheckDNSReply (dns_reply_check.h) accepts it and it came from
// the server's address and port; RA is required when the query asked for recursion.
// Replies that do not count are dropped and the wait goes on until its time-out.
//
// Security: the sockets are connected to the server, so the kernel already discards
// datagrams from any other address or port, and the sender is checked again here. TCP
// replies are limited by their 2-byte length to 65,535 bytes and are read until that
// length is in, within the time-out; nothing waits without a limit.
#ifndef SHARED_NET_DNS_DNS_EXCHANGE_H
#define SHARED_NET_DNS_DNS_EXCHANGE_H

#include <cstdint>
#include <string>

#include "shared/net/dns/dns_wire.h"
#include "shared/platform/net_socket.h"

class CStr;
class CThread;

inline constexpr int kDNSUDPTries = 3;

struct DNSTransport {
  int port = kDNSPort;
  const char* bindAddress = nullptr;  // borrowed; null or empty: the system chooses
  CThread* stopOwner = nullptr;       // borrowed; null: never asked to stop

  bool IsStopRequested() const;
};

bool SplitDNSServerEntry(const char* entry, std::string* host, int* port);

bool ResolveDNSServer(const char* server, int port, SocketAddress* address);

int DNSExchangeUDP(const char* server, const DNSTransport& transport, const uint8_t* query,
                   int32_t queryLength, int timeoutSeconds, CStr* reply, bool* truncated);

int DNSExchangeTCP(const char* server, const DNSTransport& transport, const uint8_t* query,
                   int32_t queryLength, int timeoutSeconds, CStr* reply);

int DNSExchange(const char* server, const DNSTransport& transport, const uint8_t* query,
                int32_t queryLength, int timeoutSeconds, CStr* reply);

#endif  // SHARED_NET_DNS_DNS_EXCHANGE_H
