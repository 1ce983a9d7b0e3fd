// This computer's host name and its logon domain, as new C-heap texts.
//
// Interface:
//   GetHostNameAlloc(&text) -> 0 with a new zero-filled 2048-byte buffer holding the host
//       name (the caller frees it); -1 and null when the name cannot be read or memory
//       ran out;
//   GetUserDomain(&text) -> 0 with a copy of the environment variable "USERDOMAIN" (the
//       caller frees it); where that is not set, the machine's local domain of the
//       resolver configuration (/etc/resolv.conf "domain" or "search"), which is what a
//       Windows domain member's logon domain stands for here; null when neither exists.
#ifndef SHARED_NET_HOST_HOST_NAMES_H
#define SHARED_NET_HOST_HOST_NAMES_H

#include <cstdint>

#include "shared/platform/resolver_config.h"

inline constexpr int32_t kHostNameBufferSize = 2048;

int32_t GetHostNameAlloc(char** text);

// resolverConfigPath: the resolver configuration to fall back on (tests give their own).
int32_t GetUserDomain(char** text, const char* resolverConfigPath = kResolverConfigPath);

#endif  // SHARED_NET_HOST_HOST_NAMES_H
