// The list of two-letter country-code domains that the spam filter tests senders'
// domains against.
//
// Interface: kCountryCodes (246 codes in lower case, in list order) and
// CountryCodeTLDList, which hands out a new CSZList of them; the filter asks it with
// CSZList::ContainsExact, so the test is case-sensitive.
//
// The list is data of the program and differs from the top-level-domain list on purpose
// (it lacks bl, bq, cw, mf, nz, pt, ss, sx, uk and us and has am, pm, tz and yu); the
// filter's results depend on exactly these codes.
#ifndef SHARED_NET_DOMAINS_COUNTRY_CODES_H
#define SHARED_NET_DOMAINS_COUNTRY_CODES_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"

inline constexpr int32_t kCountryCodeCount = 246;
extern const char* const kCountryCodes[kCountryCodeCount];

// A new list holding copies of the 246 codes in order; null when memory ran out (never a
// partial list).
std::unique_ptr<CSZList> CountryCodeTLDList();

#endif  // SHARED_NET_DOMAINS_COUNTRY_CODES_H
