// CHostPort: the endpoint record of client connections, jobs and the blocking clients:
// host, port, TLS flag and the local address to bind before connecting, with a changed
// flag that the owner clears once it has acted on a change.
//
// Interface: CHostPort(), CHostPort(host, port, ssl); Set(host, port, ssl) and
// SetBindHost(host) answer whether something changed; SetAllowUnverifiedPeer(allow);
// CopyFrom(other). Host texts compare byte for byte.
//
// Security: a TLS endpoint verifies the server's certificate chain and host name unless
// allowUnverifiedPeer is set, which only endpoints whose protocol takes any peer
// (opportunistic TLS) or an administrator's explicit choice may do.
#ifndef SHARED_NET_MULTIPLEXER_HOST_PORT_H
#define SHARED_NET_MULTIPLEXER_HOST_PORT_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CHostPort {
 public:
  CHostPort() = default;
  CHostPort(const char* newHost, int32_t newPort, int32_t newSsl) { Set(newHost, newPort, newSsl); }

  // 1 when the host (a null host clears a non-empty one), the port or the SSL flag
  // differed; the changed flag is then set. 0 leaves the flag as it was.
  int32_t Set(const char* newHost, int32_t newPort, int32_t newSsl);
  // The changed flag after the call (set when the text differed).
  int32_t SetBindHost(const char* newBindHost);
  // Set with other's host, port and SSL flag, then SetBindHost with its bind host (and
  // its verification choice); 1 when the changed flag is set afterwards, else the result
  // of Set.
  int32_t CopyFrom(const CHostPort& other);
  // The changed flag after the call (set when the value differed).
  int32_t SetAllowUnverifiedPeer(int32_t allow);

  CStr host;
  int32_t port = -1;
  int32_t ssl = 0;
  int32_t changed = 0;
  CStr bindHost;
  // 1: the TLS session accepts a server whose certificate does not verify.
  int32_t allowUnverifiedPeer = 0;
};

#endif  // SHARED_NET_MULTIPLEXER_HOST_PORT_H
