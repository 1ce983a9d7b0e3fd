// Test double of CLocalDomains: a fixed list of domains, plain ones compared without
// regard to case and ones with '*' or '?' matched as wildcards, as the processor's list
// does.
#ifndef SHARED_EMAIL_MESSAGE_TESTING_FIXED_LOCAL_DOMAINS_H
#define SHARED_EMAIL_MESSAGE_TESTING_FIXED_LOCAL_DOMAINS_H

#include <strings.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "shared/base/strings/str_search.h"
#include "shared/email/message/local_domains.h"

class CFixedLocalDomains : public CLocalDomains {
 public:
  CFixedLocalDomains(std::initializer_list<const char*> list) : domains(list.begin(), list.end()) {}

  int32_t IsLocalDomain(const char* domain) const override {
    if (domain == nullptr) return 0;
    for (const std::string& entry : domains) {
      bool wildcard = entry.find_first_of("*?") != std::string::npos;
      if (wildcard ? WildcardMatchAll(entry.c_str(), domain, false)
                   : strcasecmp(entry.c_str(), domain) == 0) {
        return 1;
      }
    }
    return 0;
  }

 private:
  std::vector<std::string> domains;
};

#endif  // SHARED_EMAIL_MESSAGE_TESTING_FIXED_LOCAL_DOMAINS_H
