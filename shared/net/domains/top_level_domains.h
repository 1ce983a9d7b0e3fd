// The list of top-level domains that tells a real domain ending from any other dotted
// text (the e-mail address checks ask it).
//
// Interface: kTopLevelDomains (273 texts in upper case: 21 generic domains, then 252
// two-letter codes, in the order of testing), IsTopLevelDomain and IsKnownTopLevelDomain.
//
// The list is data of the program; it is never read from a file and never changes.
#ifndef SHARED_NET_DOMAINS_TOP_LEVEL_DOMAINS_H
#define SHARED_NET_DOMAINS_TOP_LEVEL_DOMAINS_H

#include <cstdint>

inline constexpr int32_t kTopLevelDomainCount = 273;
// The generic domains (COM to TRAVEL) lead the list.
inline constexpr int32_t kGenericTopLevelDomainCount = 21;
extern const char* const kTopLevelDomains[kTopLevelDomainCount];

// True when text is "." followed by one of the top-level domains, compared without
// regard to case (ASCII letters; the code page is single-byte); false for a null text or
// one that does not begin with ".".
bool IsTopLevelDomain(const char* text);
// The same test over the generic domains only, or over the whole list when
// withCountryCodes is set.
bool IsKnownTopLevelDomain(const char* text, bool withCountryCodes);

#endif  // SHARED_NET_DOMAINS_TOP_LEVEL_DOMAINS_H
