// The second-level suffix table: the public endings of two or three labels ("co.uk",
// "com.au", "lkd.co.im") under which a registrable domain takes one label more than
// under a plain top-level domain.
//
// Interface: kSecondLevelSuffixes (the 1013 suffixes, lower case, without leading or
// trailing full stop, in the order they are added) and AddSecondLevelSuffixes, which
// fills a host-information object's suffix index with them as named items.
//
// The table is data of the program: it is never read from a file and never changes at
// run time. "id.au" appears twice, as it always has; a lookup finds it either way.
#ifndef SHARED_NET_DOMAINS_SECOND_LEVEL_SUFFIXES_H
#define SHARED_NET_DOMAINS_SECOND_LEVEL_SUFFIXES_H

#include <cstdint>

#include "shared/base/hash/hash_index.h"
#include "shared/base/hash/named_item.h"

inline constexpr int32_t kSecondLevelSuffixCount = 1013;
extern const char* const kSecondLevelSuffixes[kSecondLevelSuffixCount];

// Adds one CNamedItem per suffix (key = the suffix, no value) in table order; the index
// owns them. An item that cannot be allocated or stored is skipped (and freed). Answers
// the number of items stored, kSecondLevelSuffixCount when all went in.
int32_t AddSecondLevelSuffixes(CHashIndex<CNamedItem>& table);

#endif  // SHARED_NET_DOMAINS_SECOND_LEVEL_SUFFIXES_H
