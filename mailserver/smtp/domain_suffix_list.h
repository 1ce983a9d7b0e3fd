// CDomainSuffixList: domains that the DNS block-list callers never look up, because they
// are common enough (large mail providers, portals, Internet providers, advertising and
// content networks, software and media companies, academic second-level domains) that a
// listing would be a mistake and every lookup a waste.
//
// Interface:
//   CDomainSuffixList()      the built-in list;
//   Add(length, name)        one more domain;
//   MatchSuffix(length, name) -> true when a domain of the list, without regard to case,
//       is the whole name or its end after a '.' ("mail.example.com" and "example.com"
//       match "example.com"; "badexample.com" does not). Domains are tried in list order.
#ifndef MAILSERVER_SMTP_DOMAIN_SUFFIX_LIST_H
#define MAILSERVER_SMTP_DOMAIN_SUFFIX_LIST_H

#include <cstdint>

#include "shared/base/lists/fixed_array.h"
#include "shared/base/lists/sz_list.h"

class CDomainSuffixList {
 public:
  CDomainSuffixList();

  void Add(int32_t length, const char* name);
  bool MatchSuffix(int32_t length, const char* name) const;
  int32_t GetCount() const { return domains.GetCount(); }

 private:
  CSZList domains;
  CIntArray lengths{2};  // the length of each domain, in the same order
};

#endif  // MAILSERVER_SMTP_DOMAIN_SUFFIX_LIST_H
