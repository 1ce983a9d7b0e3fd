// Turning the answer records of a reply into the result text of a lookup kind.
//
// Interface:
//   ParseDNSAnswer(reply, length, kind, out, &timeToLive) -> result code
//     response code 3 -> -13; 1 or 6-15 -> -6; 2, 4 or 5 -> -12; no answer records -> -7;
//     a malformed reply -> -6; otherwise 0, with out holding what the answer records of
//     the kind gave (possibly nothing) and *timeToLive the smallest TTL among them (left
//     as it was when none was taken):
//       MX (kind 1)         "preference:exchange." entries joined with ',';
//       DKIM key, TXT (2, 6) every TXT record's character-strings, all joined without
//                           separator;
//       SPF (5)             the same for TXT records that begin with "v=spf1 ";
//       PTR (3)             the names, each ending in '.', joined with ',';
//       A (4)               the addresses in dotted form, joined with ','.
//     Only records of class IN count; records of other types are skipped.
//
// Names come out in the printable form of dns_name.h, so no name adds a separator of its
// own to these joined texts.
#ifndef SHARED_NET_DNS_DNS_ANSWER_PARSER_H
#define SHARED_NET_DNS_DNS_ANSWER_PARSER_H

#include <cstdint>

class CStr;

int ParseDNSAnswer(const uint8_t* reply, int32_t length, int kind, CStr& out,
                   int32_t* timeToLive);

#endif  // SHARED_NET_DNS_DNS_ANSWER_PARSER_H
