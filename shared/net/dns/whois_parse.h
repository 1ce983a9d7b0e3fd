// Reading a whois reply: the registrar, the registrant with their address and the
// registration dates, from the reply formats of several registries.
//
// Interface:
//   CWhoisRecord                   what a reply says about a domain;
//   WhoisParse(reply, record)      the organisation type becomes "Organization", then the
//                                  first format whose leading label begins a line of the
//                                  reply fills the record; a reply of no known format
//                                  leaves the rest of the record as it was;
//   WhoisFindValue(reply, label, target, toBlankLine) -> 1 with target set, or 0 with
//                                  target unchanged: the value behind the label (found
//                                  without regard to case; CR, LF, tabs and blanks behind
//                                  it skipped) up to the next blank line (CR LF CR LF or
//                                  LF LF) or, without toBlankLine, the next line feed;
//                                  trimmed of blanks, tabs, CR and LF.
//
// Security: replies come from outside servers; they are only searched and copied, and
// dates go through the bounded free-form date parser.
#ifndef SHARED_NET_DNS_WHOIS_PARSE_H
#define SHARED_NET_DNS_WHOIS_PARSE_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

inline constexpr char kWhoisOrganisation[] = "Organization";
inline constexpr char kWhoisGovernmentEducational[] = "Government/Educational";

struct CWhoisRecord {
  TimeValue created = 0;   // 0 when the reply gives none
  TimeValue expires = 0;   // 0 when the reply gives none
  CStr registrar;
  CStr address;            // the registrant's address
  CStr organisationType;
  CStr registrant;         // the registrant's name or organisation
  CStr domain;             // as the registry writes it
};

void WhoisParse(const CStr& reply, CWhoisRecord& record);

int32_t WhoisFindValue(const CStr& reply, const char* label, CStr& target, bool toBlankLine);

#endif  // SHARED_NET_DNS_WHOIS_PARSE_H
