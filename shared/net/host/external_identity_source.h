// The road to the outside web service that tells this host its public IPv4 address and
// public host name. The HTTP client lives above the network layer, so the
// host-information object asks through this interface and the web layer supplies it.
//
// Interface (CExternalIdentitySource):
//   Fetch(useWinInet, connectSeconds, receiveSeconds, &status, &body) -> the blocking
//       HTTP client's result: 0 when a response came (status and body filled), -2 when
//       the chosen transport (the system's HTTP stack rather than the client's own
//       socket) is not available, another negative code for other failures. The source
//       holds the service's URL; the service answers a GET with one line: the caller's
//       public address, a blank and its public host name.
//
// Security: the body comes from outside; the host-information object checks it before
// anything of it is used.
#ifndef SHARED_NET_HOST_EXTERNAL_IDENTITY_SOURCE_H
#define SHARED_NET_HOST_EXTERNAL_IDENTITY_SOURCE_H

#include <cstdint>

class CStr;

// The client's answer when the chosen transport cannot be used.
inline constexpr int32_t kIdentityTransportUnavailable = -2;

class CExternalIdentitySource {
 public:
  virtual ~CExternalIdentitySource() = default;
  virtual int32_t Fetch(int32_t useWinInet, int32_t connectSeconds, int32_t receiveSeconds,
                        int32_t* status, CStr* body) = 0;
};

#endif  // SHARED_NET_HOST_EXTERNAL_IDENTITY_SOURCE_H
