// Cutting a host name down to its registrable domain: the last two labels, or the last
// three when the last two form a listed second-level suffix ("mail.example.co.uk" ->
// "example.co.uk", "www.example.com" -> "example.com").
//
// Interface: CutHostToRegistrableDomain, the work behind the host-information object's
// domain lookup, given the suffix index that object fills with AddSecondLevelSuffixes
// (second_level_suffixes.h).
//
// Security: the host comes from peers (HELO names, reverse lookups, mail headers); it is
// read only within the given length, and the output is written only when the whole
// domain and its closing zero fit.
#ifndef SHARED_NET_DOMAINS_REGISTRABLE_DOMAIN_H
#define SHARED_NET_DOMAINS_REGISTRABLE_DOMAIN_H

#include <cstdint>

#include "shared/base/hash/hash_index.h"
#include "shared/base/hash/named_item.h"

inline constexpr int32_t kDomainCutImpossible = -1;      // no domain in this host
inline constexpr int32_t kDomainCutNoRoom = -15;         // no or too small output buffer

// Copies the registrable domain of the `length` bytes of host, with a closing zero, to
// output (outputSize bytes) and answers 0; the output stays untouched on failure.
//   - no output buffer -> kDomainCutNoRoom; null or empty host -> kDomainCutImpossible;
//   - a host without a full stop, or whose domain would begin with an empty label
//     (".com", ".co.uk", "a..com") -> kDomainCutImpossible;
//   - a host of two labels is its own domain, even when it is a listed suffix;
//   - when the last two labels are in `suffixes` (any case), one more label is taken,
//     reaching back to the start of the host at most;
//   - outputSize not larger than the domain's length -> kDomainCutNoRoom.
int32_t CutHostToRegistrableDomain(const CHashIndex<CNamedItem>& suffixes, int32_t length,
                                   const char* host, int32_t outputSize, char* output);

#endif  // SHARED_NET_DOMAINS_REGISTRABLE_DOMAIN_H
