// The registrable domain of a host or address (see spam_registrable_domain.h).
#include "mailserver/spam/spam_registrable_domain.h"

#include <cstring>

#include "mailserver/spam/spam_tests.h"
#include "shared/net/domains/registrable_domain.h"
#include "shared/net/domains/second_level_suffixes.h"
#include "shared/net/host/host_info.h"

namespace {

constexpr int32_t kDomainTextSize = 256;

// Filled once, then only read: the spam check and the retraining thread share it.
const CHashIndex<CNamedItem>& SuffixTable() {
  struct Table {
    Table() { AddSecondLevelSuffixes(index); }
    CHashIndex<CNamedItem> index{kSuffixTableBuckets};
  };
  static const Table table;
  return table.index;
}

}  // namespace

std::string RegistrableDomainOf(const char* text) {
  if (text == nullptr) return {};
  const char* at = std::strrchr(text, '@');
  const char* domain = at != nullptr ? at + 1 : text;
  char cut[kDomainTextSize];
  const bool cutDone = CutHostToRegistrableDomain(SuffixTable(), static_cast<int32_t>(std::strlen(domain)), domain,
                                                  sizeof cut, cut) == 0;
  return SpamLowerCopy(cutDone ? cut : domain);
}
