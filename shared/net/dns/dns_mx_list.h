// Turning the MX text of an answer ("10:mx1.example.com.,5:mx2.example.com.") into the
// list of exchange hosts that mail is delivered to, best preference first.
//
// Interface:
//   AppendMXHosts(text, list) -> the number of hosts added
//     the text is cut at ','; each entry loses one trailing '.'; entries whose exchange
//     is empty (a "null MX", RFC 7505), begins with "127." or is "0.0.0.0" are dropped;
//     the rest are sorted by preference, ascending, hosts of equal preference in the
//     order of the answer, and appended to the list as bare host names (a new CSZList
//     when it has none and there is something to add).
#ifndef SHARED_NET_DNS_DNS_MX_LIST_H
#define SHARED_NET_DNS_DNS_MX_LIST_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"

int32_t AppendMXHosts(const char* text, std::unique_ptr<CSZList>& list);

#endif  // SHARED_NET_DNS_DNS_MX_LIST_H
