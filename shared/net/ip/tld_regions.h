// Top-level-domain classes that the spam filter weighs a sender's domain by: the
// European Union's country codes, the United Kingdom's, the generic domains, and the
// registrable pseudo-domains ("uk.com", "eu.net" ...) that look like a country's.
//
// Interface: IsEUCountryCode, IsUKDomain, IsSpecialTLD, IsUKPseudoDomain,
//   IsEUPseudoDomain (text) -> 1 when the whole text is one of the class's names, else
//   0. Texts are compared case-sensitively (callers pass lower-case labels); a null text
//   is in no class.
#ifndef SHARED_NET_IP_TLD_REGIONS_H
#define SHARED_NET_IP_TLD_REGIONS_H

#include <cstdint>

int32_t IsEUCountryCode(const char* text);
int32_t IsUKDomain(const char* text);
int32_t IsSpecialTLD(const char* text);
int32_t IsUKPseudoDomain(const char* text);
int32_t IsEUPseudoDomain(const char* text);

#endif  // SHARED_NET_IP_TLD_REGIONS_H
